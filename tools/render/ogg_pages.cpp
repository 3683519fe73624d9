// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/ogg_pages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <vector>

namespace ostrel::render {
namespace {

// The Ogg page checksum: CRC-32 with the polynomial 0x04c11db7, neither
// reflected nor inverted, over the page with its checksum field set to zero.
constexpr std::array<std::uint32_t, 256> crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    // Each entry is what one byte leaves after eight shifts from the top of the register: for i =
    // 1, seven shifts carry the bit to 0x80000000 and the eighth drops it, so table[1] is
    // 0x04c11db7.
    std::uint32_t r = i << 24;
    for (int bit = 0; bit < 8; ++bit) {
      r = (r & 0x80000000U) != 0 ? (r << 1) ^ 0x04c11db7U : r << 1;
    }
    table[i] = r;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> crc_lookup = crc_table();

std::uint32_t page_crc(const unsigned char* page, std::size_t length) {
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < length; ++i) {
    crc = (crc << 8) ^ crc_lookup[((crc >> 24) & 0xffU) ^ page[i]];
  }
  return crc;
}

// Stores the low byte first whatever the host's byte order: 0x6f737472 becomes 72 74 73 6f.
void put_le32(unsigned char* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    at[i] = static_cast<unsigned char>(value >> (8 * i));
  }
}

// pread leaves the descriptor's own offset alone. A short read goes on from done; end of file
// before the buffer is full counts as failure.
bool read_all(int fd, std::vector<unsigned char>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Overwrites from offset 0 without truncating, so bytes must be as long as the file. A failure
// midway leaves the earlier part already rewritten.
bool write_all(int fd, const std::vector<unsigned char>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool set_ogg_serial_number(int fd, std::uint32_t serial_number) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || status.st_size < 0) {
    return false;
  }
  std::vector<unsigned char> bytes(static_cast<std::size_t>(status.st_size));
  if (!read_all(fd, bytes)) {
    return false;
  }
  // A page: "OggS", version, flags, granule position (8), serial number (4, at
  // 14), sequence number (4), checksum (4, at 22), segment count (at 26), the
  // segment lengths, then the segments.
  constexpr std::size_t header_length = 27;
  std::size_t at = 0;
  // An empty file skips this loop and succeeds.
  while (at < bytes.size()) {
    unsigned char* page = bytes.data() + at;
    const std::size_t left = bytes.size() - at;
    if (left < header_length || page[0] != 'O' || page[1] != 'g' || page[2] != 'g' || page[3] != 'S') {
      return false;
    }
    const std::size_t segments = page[26];
    if (left < header_length + segments) {
      return false;
    }
    // Segment lengths of 255 and 10 give 27 + 2 + 265 = 294 bytes.
    std::size_t length = header_length + segments;
    for (std::size_t i = 0; i < segments; ++i) {
      length += page[header_length + i];
    }
    if (left < length) {
      return false;
    }
    // The serial number goes in before the checksum is taken, since the checksum covers it.
    put_le32(page + 14, serial_number);
    put_le32(page + 22, 0);
    put_le32(page + 22, page_crc(page, length));
    at += length;
  }
  // Reached only once every page has parsed, so a malformed file is refused with nothing written.
  return write_all(fd, bytes);
}

}  // namespace ostrel::render
