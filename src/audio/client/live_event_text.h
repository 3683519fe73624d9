// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "audio/client/live_stream.h"

// The diagnostic line (without newline) that a front end writes on standard
// error for one event of the live stream; empty for an event that needs none.
// Allocates: not for the audio thread.
namespace ostrel {

std::string event_line(const LiveEvent& event);

}  // namespace ostrel
