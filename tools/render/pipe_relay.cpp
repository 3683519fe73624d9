// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/pipe_relay.h"

#include "os/file_descriptor.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <vector>

namespace ostrel::render {
namespace {

// What one write may put into another program's pipe once poll() says it has
// room, without blocking: a pipe with room takes PIPE_BUF bytes whole. Our own
// pipe's end is non-blocking and takes what fits.
constexpr std::size_t outside_write_bytes = PIPE_BUF;
constexpr std::size_t buffer_bytes = 65536;

}  // namespace

PipeRelay::PipeRelay(Direction direction, int outside_fd, int stop_fd)
    : direction_(direction), outside_fd_(outside_fd), stop_fd_(stop_fd) {
  int data[2] = {-1, -1};
  int quit[2] = {-1, -1};
  if (::pipe2(data, O_CLOEXEC) != 0 || ::pipe2(quit, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int error = errno;
    close_fd(data[0]);
    close_fd(data[1]);
    close_fd(outside_fd_);
    throw std::system_error(error, std::generic_category(), "cannot make a pipe");
  }
  const bool from_outside = direction_ == Direction::from_outside;
  inside_fd_ = from_outside ? data[0] : data[1];
  relay_fd_ = from_outside ? data[1] : data[0];
  ::fcntl(relay_fd_, F_SETFL, ::fcntl(relay_fd_, F_GETFL) | O_NONBLOCK);
  quit_read_fd_ = quit[0];
  quit_write_fd_ = quit[1];
  thread_ = std::thread([this, from_outside] {
    if (from_outside) {
      carry(outside_fd_, relay_fd_, buffer_bytes);
    } else {
      carry(relay_fd_, outside_fd_, outside_write_bytes);
    }
    // Our side's end: libsndfile then reads an end of file, or fails to write.
    close_fd(relay_fd_);
    close_fd(outside_fd_);
  });
}

PipeRelay::~PipeRelay() {
  if (thread_.joinable()) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(quit_write_fd_, &byte, 1);
    thread_.join();
  }
  close_fd(inside_fd_);
  close_fd(quit_read_fd_);
  close_fd(quit_write_fd_);
}

int PipeRelay::finish() {
  if (direction_ == Direction::to_outside && thread_.joinable()) {
    close_fd(inside_fd_);
    thread_.join();
  }
  return error_.load();
}

bool PipeRelay::wait_for(int fd, short events) {
  std::array<pollfd, 3> fds{{{fd, events, 0}, {quit_read_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}}};
  for (;;) {
    const int ready = ::poll(fds.data(), stop_fd_ >= 0 ? 3 : 2, -1);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready < 0 || fds[1].revents != 0 || fds[2].revents != 0) {
      error_.store(EINTR);
      return false;
    }
    if (fds[0].revents != 0) {
      return true;
    }
  }
}

void PipeRelay::carry(int from_fd, int to_fd, std::size_t piece_bytes) {
  // The failures to report are those of the other program's end: a read of
  // its pipe from outside, a write into it to outside. Our own end failing
  // means libsndfile's side is gone, which it knows.
  const bool from_outside = direction_ == Direction::from_outside;
  std::vector<char> buffer(buffer_bytes);
  for (;;) {
    if (!wait_for(from_fd, POLLIN)) {
      return;
    }
    const ssize_t got = ::read(from_fd, buffer.data(), buffer.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    }
    if (got <= 0) {
      if (got < 0 && from_outside) {
        error_.store(errno);
      }
      return;  // the end of the stream
    }
    for (std::size_t done = 0; done < static_cast<std::size_t>(got);) {
      if (!wait_for(to_fd, POLLOUT)) {
        return;
      }
      const std::size_t piece = std::min(piece_bytes, static_cast<std::size_t>(got) - done);
      const ssize_t put = ::write(to_fd, buffer.data() + done, piece);
      if (put < 0 && (errno == EINTR || errno == EAGAIN)) {
        continue;
      }
      if (put < 0) {
        if (!from_outside) {
          error_.store(errno);
        }
        return;
      }
      done += static_cast<std::size_t>(put);
    }
  }
}

}  // namespace ostrel::render
