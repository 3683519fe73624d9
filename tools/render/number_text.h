// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// Numbers as the renderer's messages, files and pictures write them: with a
// full stop, whatever the locale (std::to_chars ignores it). Any thread.
namespace ostrel::render {

// value with `digits` digits after the full stop: "11025.0", "+3.52".
std::string fixed_text(double value, int digits);

// The shortest text that reads back as value: "200", "1999.5".
std::string shortest_text(double value);

// value with `digits` significant digits, as printf's %.17g writes it: 17
// give every double back exactly.
std::string significant_text(double value, int digits);

}  // namespace ostrel::render
