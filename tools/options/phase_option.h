// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>

// --phase, which ostrel-render and ostrel-live share: the filter's phase on
// SoX's scale, by name or number.
namespace ostrel::tools {

// "linear" (50), "minimum" (0), or a number from 0 to 50 in decimal digits with
// an optional fraction ("25", "12.5"); nullopt otherwise.
std::optional<double> phase_value(std::string_view value);

// The phase for a line the user reads: "minimum phase", "linear phase", or
// "phase 25".
std::string phase_text(double phase);

// The refusal of a value that phase_value does not take.
std::string phase_refusal(std::string_view value);

}  // namespace ostrel::tools
