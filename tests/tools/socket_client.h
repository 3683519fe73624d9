// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>

// A client end of a Unix stream socket for the control socket's tests,
// non-blocking, so that the test's one thread both serves and reads.
class SocketClient {
 public:
  explicit SocketClient(const QString& path);
  ~SocketClient();
  SocketClient(const SocketClient&) = delete;
  SocketClient& operator=(const SocketClient&) = delete;

  bool connected() const { return connected_; }
  void close();
  void shut_write();

  // As much of bytes as the socket takes now; how much.
  std::size_t send_some(const QByteArray& bytes);
  // Reads what has come; false once the server has closed the connection.
  bool take();
  // The whole lines received so far, without their newlines.
  QList<QByteArray> lines() const;
  bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  QByteArray received_;
};
