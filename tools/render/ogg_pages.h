// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

// libsndfile gives each Ogg stream it writes a serial number drawn from the
// clock, so two renders of the same sound would differ in every page header.
// set_ogg_serial_number() rewrites the finished file's pages with one fixed
// serial number, and their checksums to match, so that a render is the same
// file every time. A file of one stream needs no particular number; the Ogg
// format asks only that streams within one file differ.
namespace ostrel::render {

inline constexpr std::uint32_t ogg_serial_number = 0x6f737472;  // "ostr"

// fd: the whole file, open for reading and writing. Returns false when the file
// could not be read or written back, or is not a sequence of Ogg pages.
bool set_ogg_serial_number(int fd, std::uint32_t serial_number);

}  // namespace ostrel::render
