// SPDX-License-Identifier: GPL-3.0-or-later
#include "socket_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>

#include <cerrno>
#include <cstring>

// Connects to a Unix socket at construction and gathers what the server sends in one growing
// buffer. No call here waits: sending takes what fits, and take() reads until the socket is empty,
// so callers repeat both while they serve the other end. lines() then cuts the buffer afresh on
// each call.
SocketClient::SocketClient(const QString& path) {
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray bytes = QFile::encodeName(path);
  // An equal length is refused too, so that the zeroed address keeps a NUL after the path.
  if (static_cast<std::size_t>(bytes.size()) >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, bytes.constData(), static_cast<std::size_t>(bytes.size()));
  connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

SocketClient::~SocketClient() { close(); }

void SocketClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void SocketClient::shut_write() { ::shutdown(fd_, SHUT_WR); }

std::size_t SocketClient::send_some(const QByteArray& bytes) {
  const ssize_t sent = ::send(fd_, bytes.constData(), static_cast<std::size_t>(bytes.size()),
                              MSG_NOSIGNAL | MSG_DONTWAIT);
  return sent > 0 ? static_cast<std::size_t>(sent) : 0;
}

bool SocketClient::take() {
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd_, buffer, sizeof buffer);
    if (count > 0) {
      received_.append(buffer, count);
      continue;
    }
    // EAGAIN only means nothing more for now; end of file or another error marks the connection
    // closed.
    if (count == 0 || (errno != EAGAIN && errno != EINTR)) closed_ = true;
    return !closed_;
  }
}

QList<QByteArray> SocketClient::lines() const {
  QList<QByteArray> lines = received_.split('\n');
  // The piece after the last newline is unfinished or empty: "a\nb" gives only "a".
  lines.removeLast();
  return lines;
}
