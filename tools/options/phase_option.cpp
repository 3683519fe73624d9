// SPDX-License-Identifier: GPL-3.0-or-later
#include "options/phase_option.h"

#include "dsp/phase_design.h"

#include <array>
#include <charconv>
#include <system_error>

namespace ostrel::tools {

// Turns the text of --phase into a number and a number back into words, with the two names
// standing for the ends of the scale. phase_value answers refused text with nullopt, and
// phase_refusal words the message for it.
std::optional<double> phase_value(std::string_view value) {
  if (value == "linear") return linear_phase;
  if (value == "minimum") return minimum_phase;
  // Digits first: from_chars would also read "inf", "nan" and a sign.
  if (value.empty() || value.front() < '0' || value.front() > '9') return std::nullopt;
  double phase = 0.0;
  const char* const end = value.data() + value.size();
  const auto [stop, error] = std::from_chars(value.data(), end, phase, std::chars_format::fixed);
  // Stopping short of the end refuses "25x" and, in fixed format, "1e1". Zero needs no check,
  // since a leading digit rules out negatives.
  if (error != std::errc() || stop != end || phase > linear_phase) return std::nullopt;
  return phase;
}

std::string phase_text(double phase) {
  if (phase <= minimum_phase) return "minimum phase";
  if (phase >= linear_phase) return "linear phase";
  std::array<char, 32> digits{};
  // Shortest form, so 25.0 prints as "25"; no terminator is written, hence result.ptr.
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), phase);
  return "phase " + std::string(digits.data(), result.ptr);
}

std::string phase_refusal(std::string_view value) {
  return "option '--phase' needs linear, minimum or a number from 0 (minimum) to 50 (linear), not '" +
         std::string(value) + "'";
}

}  // namespace ostrel::tools
