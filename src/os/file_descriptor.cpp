// SPDX-License-Identifier: GPL-3.0-or-later
#include "os/file_descriptor.h"

#include <unistd.h>

namespace ostrel {

void close_fd(int& fd) noexcept {
  if (fd >= 0) {
    // Linux frees the descriptor even when close() fails (EINTR included), so
    // it is never closed again.
    ::close(fd);
    fd = -1;
  }
}

}  // namespace ostrel
