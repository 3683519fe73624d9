// SPDX-License-Identifier: GPL-3.0-or-later
#include "live/control_socket.h"

#include "live/live_failure.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ostrel::live {
namespace {

[[noreturn]] void fail(const std::string& path, const std::string& why) {
  throw LiveFailure("ostrel-live: cannot listen on " + path + ": " + why, exit_failed);
}

sockaddr_un address_of(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    fail(path, "a socket's path must be 1 to " + std::to_string(sizeof address.sun_path - 1) +
                   " bytes long");
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

// Whether something accepts connections at path now. A full backlog
// (EAGAIN) is someone who listens, too busy to take one more.
bool someone_listens(const sockaddr_un& address) {
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  const int result = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int error = errno;
  ::close(probe);
  return result == 0 || error == EAGAIN || error == EINPROGRESS;
}

}  // namespace

ControlSocket::ControlSocket(std::string path) : path_(std::move(path)), lock_path_(path_ + ".lock") {
  const sockaddr_un address = address_of(path_);
  try {
    // The lock: taken, then checked to be the file that the path names now,
    // since a holder that ends removes it, and a lock on the removed file would
    // be no lock at all.
    for (;;) {
      lock_fd_ = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (lock_fd_ < 0) fail(path_, std::string("its lock file: ") + std::strerror(errno));
      if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
          ::close(lock_fd_);
          lock_fd_ = -1;
          throw LiveFailure("ostrel-live: another ostrel-live listens on " + path_ +
                                "; give this one a socket of its own with --control PATH",
                            exit_failed);
        }
        const int error = errno;
        ::close(lock_fd_);
        lock_fd_ = -1;
        fail(path_, std::string("its lock file: ") + std::strerror(error));
      }
      struct stat held {};
      struct stat named {};
      if (::fstat(lock_fd_, &held) == 0 && ::stat(lock_path_.c_str(), &named) == 0 &&
          held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
        break;
      }
      ::close(lock_fd_);
      lock_fd_ = -1;
    }

    struct stat there {};
    if (::lstat(path_.c_str(), &there) == 0) {
      if (!S_ISSOCK(there.st_mode)) fail(path_, "it is there and is not a socket");
      if (someone_listens(address)) fail(path_, "another program listens on it");
      // Left by an ostrel-live that was killed: nobody answers on it.
      if (::unlink(path_.c_str()) != 0 && errno != ENOENT) fail(path_, std::strerror(errno));
    } else if (errno != ENOENT) {
      fail(path_, std::strerror(errno));
    }

    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) fail(path_, std::strerror(errno));
    const mode_t old_mask = ::umask(0177);
    const int bound = ::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bind_error = errno;
    ::umask(old_mask);
    if (bound != 0) fail(path_, std::strerror(bind_error));
    struct stat made {};
    if (::lstat(path_.c_str(), &made) == 0) {
      socket_inode_ = made.st_ino;
      socket_device_ = made.st_dev;
    }
    // Room for a burst of clients: a full backlog refuses a non-blocking
    // connect at once.
    if (::listen(listen_fd_, 128) != 0) fail(path_, std::strerror(errno));
  } catch (...) {
    release();
    throw;
  }
}

ControlSocket::~ControlSocket() { release(); }

void ControlSocket::release() noexcept {
  if (listen_fd_ >= 0) {
    struct stat there {};
    if (socket_inode_ != 0 && ::lstat(path_.c_str(), &there) == 0 && there.st_ino == socket_inode_ &&
        there.st_dev == socket_device_) {
      ::unlink(path_.c_str());
    }
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
  // lock_fd_ is open only while the lock is held.
  if (lock_fd_ >= 0) {
    // Removed while still held: whoever opened it meanwhile finds, once the
    // lock is free, that the path no longer names it, and tries again.
    struct stat held {};
    struct stat named {};
    if (::fstat(lock_fd_, &held) == 0 && ::stat(lock_path_.c_str(), &named) == 0 &&
        held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
      ::unlink(lock_path_.c_str());
    }
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

std::optional<std::string> default_control_path() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return std::nullopt;
  std::string path = runtime;
  if (path.back() != '/') path += '/';
  return path + "ostrel-live.sock";
}

}  // namespace ostrel::live
