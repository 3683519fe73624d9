// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/unicode_number_reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

namespace ostrel {
namespace {

// The digit zero of every run of decimal digits (Unicode 14, as Qt 6.4 has
// it): each run is the ten digits 0 to 9 in order. The test of these readers
// checks every code point against Qt's own tables.
constexpr std::array<char32_t, 66> digit_zeros{
    0x30,    0x660,   0x6F0,   0x7C0,   0x966,   0x9E6,   0xA66,   0xAE6,   0xB66,   0xBE6,
    0xC66,   0xCE6,   0xD66,   0xDE6,   0xE50,   0xED0,   0xF20,   0x1040,  0x1090,  0x17E0,
    0x1810,  0x1946,  0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,
    0xA8D0,  0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066,
    0x110F0, 0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0,
    0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8, 0x1D7E2,
    0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E950, 0x1FBF0};

// Replaces every byte that is no part of a valid sequence: never a digit,
// a blank or a sign, so such a text reads as no number.
constexpr char32_t replacement_character = 0xFFFD;

// The code points of UTF-8 text, strictly decoded.
std::u32string utf8_code_points(std::string_view text) {
  std::u32string points;
  points.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t code = 0;
    char32_t smallest = 0;
    if (lead < 0x80) {
      points.push_back(lead);
      ++i;
      continue;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, code = lead & 0x1Fu, smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, code = lead & 0x0Fu, smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, code = lead & 0x07u, smallest = 0x10000;
    }
    bool valid = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0u) == 0x80u;
      code = (code << 6) | (next & 0x3Fu);
    }
    valid = valid && code >= smallest && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    if (valid) {
      points.push_back(code);
      i += length;
    } else {
      points.push_back(replacement_character);
      ++i;
    }
  }
  return points;
}

// The value 0..9 of a decimal digit of any script, or -1.
int digit_value(char32_t c) { return decimal_digit_value(c); }

// The code points between the surrounding white space.
struct Trimmed {
  std::size_t begin = 0;
  std::size_t end = 0;
};

Trimmed trim(std::u32string_view points) {
  Trimmed t{0, points.size()};
  while (t.begin < t.end && is_unicode_space(points[t.begin])) {
    ++t.begin;
  }
  while (t.end > t.begin && is_unicode_space(points[t.end - 1])) {
    --t.end;
  }
  return t;
}

char32_t ascii_lower(char32_t c) { return (c >= U'A' && c <= U'Z') ? c + (U'a' - U'A') : c; }

bool equals_word(std::u32string_view points, std::size_t begin, std::size_t end,
                 std::u32string_view word) {
  if (end - begin != word.size()) {
    return false;
  }
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (ascii_lower(points[begin + i]) != word[i]) {
      return false;
    }
  }
  return true;
}

// Appends the ASCII digits of a run of digits with single underscores between
// digits, starting at pos; returns the number of digits read (0 when the run is
// empty) or -1 when an underscore is misplaced. pos ends after the run.
long read_digit_run(std::u32string_view points, std::size_t& pos, std::size_t end,
                    std::string& ascii) {
  long digits = 0;
  bool after_underscore = false;
  while (pos < end) {
    const char32_t c = points[pos];
    if (c == U'_') {
      // An underscore must follow a digit and be followed by one.
      if (digits == 0 || after_underscore) {
        return -1;
      }
      after_underscore = true;
      ++pos;
      continue;
    }
    const int value = digit_value(c);
    if (value < 0) {
      break;
    }
    ascii.push_back(static_cast<char>('0' + value));
    ++digits;
    after_underscore = false;
    ++pos;
  }
  return after_underscore ? -1 : digits;
}

// Decimal exponent of the leading non-zero digit of a numeral that from_chars
// found out of range: positive means too large (infinity), otherwise too small.
long long magnitude(const std::string& int_digits, const std::string& frac_digits,
                    long long exponent) {
  for (std::size_t i = 0; i < int_digits.size(); ++i) {
    if (int_digits[i] != '0') {
      return exponent + static_cast<long long>(int_digits.size() - i - 1);
    }
  }
  for (std::size_t j = 0; j < frac_digits.size(); ++j) {
    if (frac_digits[j] != '0') {
      return exponent - static_cast<long long>(j + 1);
    }
  }
  return std::numeric_limits<long long>::min();
}

}  // namespace

int decimal_digit_value(char32_t c) {
  // The last zero at or below c.
  const auto after = std::upper_bound(digit_zeros.begin(), digit_zeros.end(), c);
  if (after == digit_zeros.begin()) {
    return -1;
  }
  const char32_t zero = *(after - 1);
  return c - zero < 10 ? static_cast<int>(c - zero) : -1;
}

bool is_unicode_space(char32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680) {
    return true;
  }
  return (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::optional<double> read_real(std::u32string_view points) {
  const Trimmed t = trim(points);
  std::size_t pos = t.begin;
  bool negative = false;
  if (pos < t.end && (points[pos] == U'+' || points[pos] == U'-')) {
    negative = points[pos] == U'-';
    ++pos;
  }
  if (pos == t.end) {
    return std::nullopt;
  }
  if (equals_word(points, pos, t.end, U"inf") || equals_word(points, pos, t.end, U"infinity")) {
    const double inf = std::numeric_limits<double>::infinity();
    return negative ? -inf : inf;
  }

  std::string int_digits;
  std::string frac_digits;
  if (read_digit_run(points, pos, t.end, int_digits) < 0) {
    return std::nullopt;
  }
  if (pos < t.end && points[pos] == U'.') {
    ++pos;
    if (read_digit_run(points, pos, t.end, frac_digits) < 0) {
      return std::nullopt;
    }
  }
  if (int_digits.empty() && frac_digits.empty()) {
    return std::nullopt;
  }
  std::string exponent_digits;
  bool exponent_negative = false;
  const bool has_exponent = pos < t.end && (points[pos] == U'e' || points[pos] == U'E');
  if (has_exponent) {
    ++pos;
    if (pos < t.end && (points[pos] == U'+' || points[pos] == U'-')) {
      exponent_negative = points[pos] == U'-';
      ++pos;
    }
    if (read_digit_run(points, pos, t.end, exponent_digits) <= 0) {
      return std::nullopt;
    }
  }
  if (pos != t.end) {
    return std::nullopt;
  }

  // from_chars is locale-independent, unlike strtod under a Qt application, which
  // sets the C library's locale from the environment.
  std::string numeral = int_digits.empty() ? std::string("0") : int_digits;
  if (!frac_digits.empty()) {
    numeral += '.';
    numeral += frac_digits;
  }
  if (has_exponent) {
    numeral += exponent_negative ? "e-" : "e";
    numeral += exponent_digits;
  }
  double value = 0.0;
  const char* first = numeral.data();
  const char* last = first + numeral.size();
  const auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec == std::errc::result_out_of_range) {
    // Saturate the exponent: beyond a billion the sign alone decides.
    long long exponent = 0;
    for (char d : exponent_digits) {
      exponent = std::min(exponent * 10 + (d - '0'), 1'000'000'000LL);
    }
    if (exponent_negative) {
      exponent = -exponent;
    }
    value = magnitude(int_digits, frac_digits, exponent) > 0
                ? std::numeric_limits<double>::infinity()
                : 0.0;
  } else if (ec != std::errc() || ptr != last) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<std::int64_t> read_whole(std::u32string_view points) {
  const Trimmed t = trim(points);
  std::size_t pos = t.begin;
  std::string ascii;
  if (pos < t.end && (points[pos] == U'+' || points[pos] == U'-')) {
    if (points[pos] == U'-') {
      ascii.push_back('-');
    }
    ++pos;
  }
  if (read_digit_run(points, pos, t.end, ascii) <= 0 || pos != t.end) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  const char* first = ascii.data();
  const char* last = first + ascii.size();
  const auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last) {
    return std::nullopt;
  }
  return value;
}

std::optional<double> read_real(std::string_view utf8) { return read_real(utf8_code_points(utf8)); }

std::optional<std::int64_t> read_whole(std::string_view utf8) {
  return read_whole(utf8_code_points(utf8));
}

}  // namespace ostrel
