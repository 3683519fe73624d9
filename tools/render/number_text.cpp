// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/number_text.h"

#include <array>
#include <charconv>

namespace ostrel::render {
namespace {

// Room for the largest double in fixed notation (309 digits) with the few
// digits after the full stop that our texts ask for.
template <typename... Format>
std::string chars(double value, Format... format) {
  std::array<char, 400> text{};
  const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value, format...);
  return error == std::errc() ? std::string(text.data(), end) : std::string();
}

}  // namespace

std::string fixed_text(double value, int digits) { return chars(value, std::chars_format::fixed, digits); }

std::string shortest_text(double value) { return chars(value); }

std::string significant_text(double value, int digits) {
  return chars(value, std::chars_format::general, digits);
}

}  // namespace ostrel::render
