// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

// The listening end of ostrel-live's control socket: a Unix stream socket at
// a path, which one ostrel-live at a time holds.
//
// - Who holds the path is decided by an flock() on PATH.lock beside it, held
//   for the socket's life: a second ostrel-live on the same path finds the lock
//   taken and refuses, leaving the first and its socket alone. The kernel lets
//   go of the lock when its holder dies, so that a socket left by a killed
//   instance is taken over; one that another program listens on is not.
// - The socket is made with mode 0600: only its user may connect (Linux asks
//   for write permission on the socket to connect), whatever its folder allows.
//   The server checks each peer's user once more (SO_PEERCRED).
//
// Main thread, before threads that create files start: the socket is bound
// under a umask of 0177, which is process-wide. The destructor removes the
// socket and the lock file, if they are still this object's.
namespace ostrel::live {

class ControlSocket {
 public:
  // Claims path and listens on it. Throws LiveFailure (exit_failed) with one
  // line naming the path: another ostrel-live holds it, it is there and is not
  // a socket, another program listens on it, it is too long for a socket, or
  // the system refused (the reason in its words).
  explicit ControlSocket(std::string path);
  ~ControlSocket();
  ControlSocket(const ControlSocket&) = delete;
  ControlSocket& operator=(const ControlSocket&) = delete;

  // The listening socket, non-blocking.
  int fd() const noexcept { return listen_fd_; }
  const std::string& path() const noexcept { return path_; }

 private:
  void release() noexcept;

  std::string path_;
  std::string lock_path_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  // The socket's inode, so that the destructor removes only its own.
  ino_t socket_inode_ = 0;
  dev_t socket_device_ = 0;
};

// Where the control socket goes without --control: $XDG_RUNTIME_DIR/ostrel-live.sock,
// or nothing where XDG_RUNTIME_DIR is unset or empty (or not an absolute path,
// which the XDG rules say to ignore).
std::optional<std::string> default_control_path();

}  // namespace ostrel::live
