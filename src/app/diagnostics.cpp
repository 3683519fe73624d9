// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/diagnostics.h"

#include <poll.h>
#include <unistd.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <algorithm>
#include <cerrno>
#include <climits>

namespace {

void write_line(int fd, const QString& line) {
  QByteArray bytes = line.toUtf8();
  bytes.append('\n');
  const char* data = bytes.constData();
  auto remaining = static_cast<std::size_t>(bytes.size());
  // The stream may be a pipe that nobody reads (a launcher's log, a paused
  // terminal): a plain write would then block the GUI thread for good. Each piece
  // waits at most until the deadline for room, and no piece is larger than
  // PIPE_BUF, so that a write after poll() reports room never blocks; a line that
  // finds no room is dropped.
  const QDeadlineTimer deadline(diagnostic_write_deadline_ms);
  while (remaining > 0) {
    pollfd target{fd, POLLOUT, 0};
    const int ready = ::poll(&target, 1, static_cast<int>(deadline.remainingTime()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (target.revents & POLLOUT) == 0) return;
    const ssize_t written = ::write(fd, data, std::min<std::size_t>(remaining, PIPE_BUF));
    if (written <= 0) return;
    data += written;
    remaining -= static_cast<std::size_t>(written);
  }
}

}  // namespace

void write_diagnostic_line(const QString& line) { write_line(STDERR_FILENO, line); }

void write_hint_line(const QString& line) { write_line(STDOUT_FILENO, line); }
