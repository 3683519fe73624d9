// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringView>
#include <cstdint>
#include <optional>

#include "settings/unicode_number_reader.h"

// Readers for the numbers that users type into the filter fields or that the
// settings file brings. They accept decimal digits of every script (Unicode
// category Nd), never depend on the locale, and are plain functions: no widget,
// no global state. Any thread may call them; they allocate, so not the audio thread.
// They convert the text and call the readers of unicode_number_reader.h, which
// ostrel-render calls without Qt.
namespace ostrel {

// A real number: optional white space, optional sign, then a decimal numeral
// (digits with at most one full stop and at least one digit, single underscores
// between digits, optional exponent) or inf/infinity in any letter case, then
// optional white space. Overflow reads as infinity, underflow as zero. nan, an
// empty text, commas, units and hexadecimal give nullopt.
std::optional<double> read_real(QStringView text);

// A whole number: optional white space, optional sign, digits with single
// underscores between digits (leading zeros allowed), optional white space.
// A value outside the range of std::int64_t gives nullopt.
std::optional<std::int64_t> read_whole(QStringView text);

}  // namespace ostrel
