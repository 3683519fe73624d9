// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The number readers without Qt, for ostrel-render, which must start without
// loading Qt: the same rules as number_reader.h, which converts its texts and
// calls these, so that the window and the renderer read every text alike.
// Plain functions, no global state; any thread, but they allocate, so not the
// audio thread.
namespace ostrel {

// The readers of number_reader.h on Unicode code points.
std::optional<double> read_real(std::u32string_view text);
std::optional<std::int64_t> read_whole(std::u32string_view text);

// The same on UTF-8, as a command line brings it. A byte that does not belong
// to a valid UTF-8 sequence (overlong forms and encoded surrogates included)
// makes the text unreadable, as its replacement character does for a text that
// Qt decodes.
std::optional<double> read_real(std::string_view utf8);
std::optional<std::int64_t> read_whole(std::string_view utf8);

// The value 0..9 of a decimal digit of any script (Unicode category Nd), or -1.
int decimal_digit_value(char32_t c);

// White space as the readers trim it: the C0 blanks, U+0085, and the
// categories Zs, Zl and Zp.
bool is_unicode_space(char32_t c);

}  // namespace ostrel
