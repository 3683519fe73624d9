// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/number_reader.h"

#include <QChar>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

namespace ostrel {
namespace {

// The text as Unicode code points, so that digits outside the Basic Multilingual
// Plane (surrogate pairs in UTF-16) count like any other digit.
std::vector<char32_t> code_points(QStringView text) {
  std::vector<char32_t> points;
  points.reserve(static_cast<std::size_t>(text.size()));
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      points.push_back(QChar::surrogateToUcs4(c, text[i + 1]));
      ++i;
    } else {
      points.push_back(c.unicode());
    }
  }
  return points;
}

// The value 0..9 of a decimal digit of any script, or -1.
int digit_value(char32_t c) {
  if (QChar::category(c) != QChar::Number_DecimalDigit) {
    return -1;
  }
  return QChar::digitValue(c);
}

// The code points between the surrounding white space.
struct Trimmed {
  std::size_t begin = 0;
  std::size_t end = 0;
};

Trimmed trim(const std::vector<char32_t>& points) {
  Trimmed t{0, points.size()};
  while (t.begin < t.end && QChar::isSpace(points[t.begin])) {
    ++t.begin;
  }
  while (t.end > t.begin && QChar::isSpace(points[t.end - 1])) {
    --t.end;
  }
  return t;
}

char32_t ascii_lower(char32_t c) {
  return (c >= U'A' && c <= U'Z') ? c + (U'a' - U'A') : c;
}

bool equals_word(const std::vector<char32_t>& points, std::size_t begin, std::size_t end,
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
long read_digit_run(const std::vector<char32_t>& points, std::size_t& pos, std::size_t end,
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

std::optional<double> read_real(QStringView text) {
  const std::vector<char32_t> points = code_points(text);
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

std::optional<std::int64_t> read_whole(QStringView text) {
  const std::vector<char32_t> points = code_points(text);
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

}  // namespace ostrel
