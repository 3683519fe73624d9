// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

// Carries a stream between another program's pipe and a pipe of our own, on a
// thread of its own that waits with poll() on the data and on a stop
// descriptor (the signal receiver's, readable once a signal came) at once.
// libsndfile retries a read or a write that a signal interrupts, so a render
// reading a pipe that stalls, or writing one that nobody empties, would wait
// there for ever; through a relay, libsndfile's side of the pipe ends (an end
// of file, or a broken pipe) as soon as a signal comes, and the render then
// stops as interrupted.
//
// Threads: the owner constructs it, hands inside_fd() to libsndfile on its own
// threads, and calls finish() and the destructor; only the relay's thread
// touches the other descriptors.
namespace ostrel::render {

class PipeRelay {
 public:
  enum class Direction {
    from_outside,  // outside_fd is read; inside_fd() gives what it held
    to_outside,    // what is written to inside_fd() goes to outside_fd
  };

  // Takes outside_fd (closes it when done). stop_fd is only polled, never
  // read. Throws std::system_error when the pipe or the thread cannot be made.
  PipeRelay(Direction direction, int outside_fd, int stop_fd);
  // Stops the relay (whatever is in flight is dropped) and closes every
  // descriptor, inside_fd() too.
  ~PipeRelay();
  PipeRelay(const PipeRelay&) = delete;
  PipeRelay& operator=(const PipeRelay&) = delete;

  // Our end of the pipe: read it (from_outside) or write it (to_outside).
  int inside_fd() const noexcept { return inside_fd_; }

  // to_outside: closes inside_fd() and waits until everything written there
  // has gone out. Returns 0, or the errno of the failure that stopped the
  // relay (EINTR when the stop descriptor did). from_outside: the errno of a
  // failed read of outside_fd, or 0; it does not wait.
  int finish();

 private:
  // Moves the bytes from from_fd to to_fd, piece_bytes a write at most, until
  // the end of the stream, a failure, or a stop.
  void carry(int from_fd, int to_fd, std::size_t piece_bytes);
  // Waits until fd is ready for `events`; false when the stop or the quit
  // descriptor became readable first.
  bool wait_for(int fd, short events);

  const Direction direction_;
  int outside_fd_ = -1;
  int stop_fd_ = -1;
  int inside_fd_ = -1;  // ours: libsndfile's end
  int relay_fd_ = -1;   // the relay thread's end of our pipe
  int quit_read_fd_ = -1;
  int quit_write_fd_ = -1;
  std::atomic<int> error_{0};
  // Declared last: joined by finish() or the destructor before the descriptors close.
  std::thread thread_;
};

}  // namespace ostrel::render
