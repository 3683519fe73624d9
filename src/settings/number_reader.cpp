// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/number_reader.h"

#include <QChar>
#include <string>

#include "settings/unicode_number_reader.h"

namespace ostrel {
namespace {

// The text as Unicode code points, so that digits outside the Basic Multilingual
// Plane (surrogate pairs in UTF-16) count like any other digit. A lone surrogate
// stays as it is: no digit, blank or sign, so the text reads as no number.
std::u32string code_points(QStringView text) {
  std::u32string points;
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

}  // namespace

std::optional<double> read_real(QStringView text) {
  return read_real(std::u32string_view(code_points(text)));
}

std::optional<std::int64_t> read_whole(QStringView text) {
  return read_whole(std::u32string_view(code_points(text)));
}

}  // namespace ostrel
