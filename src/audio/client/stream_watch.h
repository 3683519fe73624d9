// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>

// Notices a stream that stopped on its own. PortAudio reports some of these
// (JACK shuts its clients down; ALSA's thread ends on a broken device), but not
// all: a server that died under PortAudio's ALSA thread can leave the stream
// "active" forever, with no callback. So besides PortAudio's word, the watch
// looks at the callback's progress: a stream whose callbacks stop for longer than
// the stall limit has stopped.
//
// Plain logic, no clock and no PortAudio of its own: the GUI thread's watch timer
// hands it the time, the count of callbacks so far and PortAudio's answer.
namespace ostrel {

enum class StreamVerdict {
  running,
  ended,    // PortAudio reports the stream no longer active
  stalled,  // no callback for longer than the stall limit
};

class StreamWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // A stream of blocks of block_seconds each is stalled after no callback for
  // the longer of one second and four block periods; its first callback may take
  // one second more than that (a device that is idle can take a while to start).
  static Clock::duration stall_limit(double block_seconds);

  // The stream was started at `now`; no callback counted yet.
  void start(Clock::time_point now, Clock::duration stall_limit);

  // One look: `calls` is the count of callbacks so far, `active` whether
  // PortAudio reports the stream active.
  StreamVerdict look(Clock::time_point now, std::uint64_t calls, bool active);

  // How long the callbacks have made no progress, as of the last look.
  Clock::duration silent_for() const noexcept { return silent_for_; }

 private:
  Clock::duration stall_limit_{};
  Clock::time_point last_progress_{};
  std::uint64_t last_calls_ = 0;
  bool first_call_seen_ = false;
  Clock::duration silent_for_{};
};

}  // namespace ostrel
