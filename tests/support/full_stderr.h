// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Standard error as a pipe that the test reads, or as a launcher's log that
// nobody reads (a paused terminal): a pipe that is full, so that a write to it
// blocks. And a way to run code that must not block on it, with a deadline.
// Header only, for tests of any library.

#include <fcntl.h>
#include <unistd.h>

#include <QtGlobal>
#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// Replaces standard error by a pipe for its lifetime; the test reads the other
// end with drain().
class StderrPipe {
 public:
  StderrPipe() {
    if (::pipe(fds_.data()) != 0) return;
    saved_ = ::dup(STDERR_FILENO);
    if (saved_ >= 0) ::dup2(fds_[1], STDERR_FILENO);
  }
  ~StderrPipe() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
    }
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  StderrPipe(const StderrPipe&) = delete;
  StderrPipe& operator=(const StderrPipe&) = delete;

  bool ok() const { return saved_ >= 0; }

  // What has been written so far and not yet read, without waiting.
  std::string drain() {
    ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    std::string text;
    std::array<char, 4096> chunk{};
    ssize_t n = 0;
    while ((n = ::read(fds_[0], chunk.data(), chunk.size())) > 0) {
      text.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return text;
  }

 protected:
  // Fills the pipe until a write would block; writes block again afterwards.
  void fill() {
    if (!ok()) return;
    ::fcntl(fds_[1], F_SETFL, O_NONBLOCK);
    const std::array<char, 4096> filler{};
    while (::write(fds_[1], filler.data(), filler.size()) > 0) {
    }
    ::fcntl(fds_[1], F_SETFL, 0);
  }

 private:
  std::array<int, 2> fds_{-1, -1};
  int saved_ = -1;
};

// Replaces standard error by a full, blocking pipe for its lifetime.
class FullStderr : public StderrPipe {
 public:
  FullStderr() { fill(); }
};

// Runs work on a thread of its own and waits for it until the deadline. A work
// that is still running then is stuck (in a write, say) and cannot be joined: the
// test ends at once, naming `what`.
inline void must_finish_within(std::chrono::seconds limit, const char* what,
                               const std::function<void()>& work) {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread worker([&] {
    work();
    const std::lock_guard lock(mutex);
    done = true;
    finished.notify_one();
  });
  bool returned = false;
  {
    std::unique_lock lock(mutex);
    returned = finished.wait_for(lock, limit, [&] { return done; });
  }
  if (!returned)
    qFatal("%s did not return within %lld s", what, static_cast<long long>(limit.count()));
  worker.join();
}
