// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/block_processor.h"

#include <string>

namespace ostrel {

// The diagnostic line (without newline) naming every PortAudio status flag set,
// with the number of blocks when more than one was flagged; empty when no known
// flag is set. Allocates: not for the audio thread.
std::string status_line(const BlockStatus& status);

}  // namespace ostrel
