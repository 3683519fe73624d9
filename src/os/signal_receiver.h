// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>

struct pollfd;

// Signals as events of a program's own loop: each handled signal is noted by a
// handler that only sets a bit and writes one byte to a pipe, and the loop
// learns of it by polling fd() (poll(), a QSocketNotifier). Nothing else runs
// in the handler, so the program reacts where its own state is consistent.
//
// - The handlers are installed without SA_RESTART: a blocking call on the
//   thread that takes the signal returns EINTR, so no wait outlives a signal.
// - take() drains the pipe and hands over every signal that came since the
//   last take() once, however often it came: a burst of SIGHUPs is one SIGHUP.
// - SignalSet::stop_signal() names SIGTERM or SIGINT when either came, so the
//   caller serves the stop before anything else that came with it.
//
// - deliver_only_in_wait() confines the signals to one thread's wait(): every
//   other thread, and every thread started later, has them blocked, so that no
//   call of a library's thread (JACK's, PortAudio's) ever returns EINTR. For a
//   program whose loop is its own (ostrel-live); a Qt event loop, which cannot
//   wait with a signal mask, leaves the signals to any thread.
//
// Threads: the constructor and the destructor on the main thread, before other
// threads start and after they end, so that no handler runs half installed.
// fd(), take() and pending() may be called from any thread; take() and wait()
// from one thread at a time. The handler may land on any thread that does not
// block the signals and is async-signal-safe (one lock-free atomic and one
// write to a non-blocking pipe). One receiver exists at a time in a process.
namespace ostrel {

// A set of signal numbers (1 to 63).
class SignalSet {
 public:
  constexpr SignalSet() = default;
  constexpr explicit SignalSet(std::uint64_t bits) : bits_(bits) {}

  constexpr bool contains(int signal_number) const noexcept {
    return signal_number > 0 && signal_number < 64 && (bits_ >> signal_number & 1U) != 0;
  }
  constexpr bool empty() const noexcept { return bits_ == 0; }
  constexpr void add(int signal_number) noexcept {
    if (signal_number > 0 && signal_number < 64) bits_ |= std::uint64_t{1} << signal_number;
  }
  constexpr std::uint64_t bits() const noexcept { return bits_; }
  // SIGTERM if it came, else SIGINT if it came: the signal that ends the
  // program, which wins over anything else in the set.
  std::optional<int> stop_signal() const noexcept;

  friend constexpr bool operator==(SignalSet, SignalSet) = default;

 private:
  std::uint64_t bits_ = 0;
};

class SignalReceiver {
 public:
  // Makes the pipe and installs the handlers for `signal_numbers`. Throws
  // std::system_error when the pipe or a handler cannot be made, and
  // std::logic_error while another receiver exists.
  explicit SignalReceiver(std::initializer_list<int> signal_numbers);
  // Puts back the dispositions that the signals had before.
  ~SignalReceiver();
  SignalReceiver(const SignalReceiver&) = delete;
  SignalReceiver& operator=(const SignalReceiver&) = delete;

  // Readable while a signal has come that take() has not handed over.
  int fd() const noexcept { return read_fd_; }

  // The signals that came since the last take(), each once; drains fd().
  SignalSet take() noexcept;

  // Blocks the handled signals in the calling thread, and so in every thread
  // that it starts from now on; they then arrive only while this thread is in
  // wait(). Before other threads start. A child process inherits the block
  // across exec: whoever starts one resets its mask (posix_spawnattr_setsigmask
  // with POSIX_SPAWN_SETSIGMASK). The destructor puts the old mask back.
  // Throws std::system_error when the mask cannot be changed.
  void deliver_only_in_wait();

  // Waits up to `timeout` (0: not at all) for a signal, with the handled
  // signals unblocked for the wait alone after deliver_only_in_wait(), then
  // takes what came (empty on a timeout). A signal that came while they were
  // blocked is taken at once, once however often it came.
  //
  // `others`: descriptors of the caller's own (a server's sockets) waited on in
  // the same poll, so that a loop has one place to wait and signals are still
  // delivered nowhere else; their revents are set as poll() sets them (all 0
  // when the wait ended by a signal or a timeout alone, or was interrupted).
  SignalSet wait(std::chrono::milliseconds timeout, std::span<pollfd> others = {}) noexcept;

  // The signals that came since the last take(), without taking them: for a
  // worker that checks between chunks of work whether to stop. Lock-free.
  SignalSet pending() const noexcept;

 private:
  struct Saved;
  void restore() noexcept;

  int read_fd_ = -1;
  int write_fd_ = -1;
  SignalSet handled_;
  // The dispositions that the handled signals had before.
  std::unique_ptr<Saved> saved_;
};

}  // namespace ostrel
