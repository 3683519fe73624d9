// SPDX-License-Identifier: GPL-3.0-or-later
#include "os/signal_receiver.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace ostrel {
namespace {

// What the handler reaches: plain globals, since a handler has no object. The
// write end is -1 while no receiver exists.
std::atomic<std::uint64_t> pending_bits{0};
std::atomic<int> wake_fd{-1};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void note_signal(int signal_number) {
  const int saved_errno = errno;
  pending_bits.fetch_or(std::uint64_t{1} << signal_number, std::memory_order_release);
  const int fd = wake_fd.load(std::memory_order_acquire);
  if (fd >= 0) {
    const char byte = 1;
    // A full pipe already holds a wake-up: the byte may be dropped.
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

}  // namespace

std::optional<int> SignalSet::stop_signal() const noexcept {
  if (contains(SIGTERM)) return SIGTERM;
  if (contains(SIGINT)) return SIGINT;
  return std::nullopt;
}

struct SignalReceiver::Saved {
  std::array<struct sigaction, 64> actions{};
  // After deliver_only_in_wait(): the calling thread's mask before it, and the
  // mask for wait(), which is that mask without the handled signals.
  bool blocked = false;
  sigset_t handled{};
  sigset_t mask_before{};
  sigset_t mask_in_wait{};
};

SignalReceiver::SignalReceiver(std::initializer_list<int> signal_numbers) {
  int pipe_fds[2] = {-1, -1};
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot make the signal pipe");
  }
  int expected = -1;
  if (!wake_fd.compare_exchange_strong(expected, pipe_fds[1])) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    throw std::logic_error("a signal receiver exists already");
  }
  read_fd_ = pipe_fds[0];
  write_fd_ = pipe_fds[1];
  pending_bits.store(0, std::memory_order_relaxed);
  saved_ = std::make_unique<Saved>();

  struct sigaction action {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read or a poll that the signal interrupts returns EINTR.
  action.sa_flags = 0;
  for (const int signal_number : signal_numbers) {
    const bool valid = signal_number > 0 && signal_number < 64;
    if (!valid || ::sigaction(signal_number, &action,
                              &saved_->actions[static_cast<std::size_t>(signal_number)]) != 0) {
      const int error = valid ? errno : EINVAL;
      restore();
      throw std::system_error(error, std::generic_category(),
                              "cannot handle signal " + std::to_string(signal_number));
    }
    handled_.add(signal_number);
  }
}

SignalReceiver::~SignalReceiver() { restore(); }

void SignalReceiver::restore() noexcept {
  if (saved_->blocked) {
    // A signal that came since the last wait() is taken by the handler as the
    // block lifts, before the old dispositions come back.
    ::pthread_sigmask(SIG_SETMASK, &saved_->mask_before, nullptr);
    saved_->blocked = false;
  }
  for (int signal_number = 1; signal_number < 64; ++signal_number) {
    if (handled_.contains(signal_number)) {
      ::sigaction(signal_number, &saved_->actions[static_cast<std::size_t>(signal_number)], nullptr);
    }
  }
  handled_ = SignalSet();
  wake_fd.store(-1, std::memory_order_release);
  if (read_fd_ >= 0) ::close(read_fd_);
  if (write_fd_ >= 0) ::close(write_fd_);
  read_fd_ = write_fd_ = -1;
}

SignalSet SignalReceiver::take() noexcept {
  // The pipe first, then the bits: a signal that comes in between leaves its
  // bit for this take() and its byte for one more wake-up, which finds
  // nothing; never a bit without a byte.
  char bytes[64];
  for (;;) {
    const ssize_t count = ::read(read_fd_, bytes, sizeof bytes);
    if (count > 0 || (count < 0 && errno == EINTR)) continue;
    break;
  }
  return SignalSet(pending_bits.exchange(0, std::memory_order_acq_rel));
}

void SignalReceiver::deliver_only_in_wait() {
  if (saved_->blocked) return;
  sigset_t& handled = saved_->handled;
  sigemptyset(&handled);
  for (int signal_number = 1; signal_number < 64; ++signal_number) {
    if (handled_.contains(signal_number)) sigaddset(&handled, signal_number);
  }
  if (const int error = ::pthread_sigmask(SIG_BLOCK, &handled, &saved_->mask_before); error != 0) {
    throw std::system_error(error, std::generic_category(), "cannot block the handled signals");
  }
  saved_->mask_in_wait = saved_->mask_before;
  for (int signal_number = 1; signal_number < 64; ++signal_number) {
    if (handled_.contains(signal_number)) sigdelset(&saved_->mask_in_wait, signal_number);
  }
  saved_->blocked = true;
}

SignalSet SignalReceiver::wait(std::chrono::milliseconds timeout, std::span<pollfd> others) noexcept {
  // The pipe first, then the caller's descriptors, in one array: a small one on
  // the stack, so that the loop's wait allocates nothing.
  constexpr std::size_t on_stack = 96;
  std::array<pollfd, on_stack> few{};
  std::vector<pollfd> many;
  pollfd* fds = few.data();
  if (others.size() + 1 > on_stack) {
    // A caller with this many descriptors pays one allocation per wait; the
    // vector cannot throw past noexcept other than by ending the program, as
    // any allocation failure there would.
    many.resize(others.size() + 1);
    fds = many.data();
  }
  fds[0] = pollfd{read_fd_, POLLIN, 0};
  for (std::size_t i = 0; i < others.size(); ++i) {
    fds[i + 1] = others[i];
    fds[i + 1].revents = 0;
  }
  const std::chrono::milliseconds bounded = std::max(timeout, std::chrono::milliseconds(0));
  const auto seconds = std::chrono::floor<std::chrono::seconds>(bounded);
  const timespec limit{static_cast<time_t>(seconds.count()),
                       static_cast<long>(std::chrono::nanoseconds(bounded - seconds).count())};
  // A signal that lands here (the only place it may, after
  // deliver_only_in_wait()) ends the wait with EINTR; its byte is in the pipe
  // either way.
  const int ready = ::ppoll(fds, static_cast<nfds_t>(others.size() + 1), &limit,
                            saved_->blocked ? &saved_->mask_in_wait : nullptr);
  for (std::size_t i = 0; i < others.size(); ++i) {
    others[i].revents = ready > 0 ? fds[i + 1].revents : 0;
  }
  if (saved_->blocked) {
    // Every signal that came with the one that woke the wait is taken with it.
    // The kernel runs their handlers one inside the other before ppoll
    // returns, unless a handler blocks the others while it runs (as a
    // sanitizer's wrapper does): those are still pending, and taken here.
    const timespec now{0, 0};
    for (;;) {
      const int signal_number = ::sigtimedwait(&saved_->handled, nullptr, &now);
      if (signal_number <= 0) break;
      pending_bits.fetch_or(std::uint64_t{1} << signal_number, std::memory_order_release);
    }
  }
  return take();
}

SignalSet SignalReceiver::pending() const noexcept {
  return SignalSet(pending_bits.load(std::memory_order_acquire));
}

}  // namespace ostrel
