// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include "settings/settings_key_table.h"

// The keys of the settings file, as Qt strings; the table itself is in
// settings_key_table.h, which needs no Qt.
namespace ostrel {

// The section and the key name of key, as the file writes them.
QString settings_section(SettingsKey key);
QString settings_key_name(SettingsKey key);

}  // namespace ostrel
