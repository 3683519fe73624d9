// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace ostrel {

// Where a user's own settings file lives, shared by every program that reads
// the window's settings: $XDG_CONFIG_HOME/ostrel-bandpass/FIRcfg.ini, with
// ~/.config in place of $XDG_CONFIG_HOME when that is unset, empty or not an
// absolute path (the XDG base directory rules). The folder may not exist yet:
// the window makes it when it first saves. Any thread; reads the environment.
QString user_settings_path();

}  // namespace ostrel
