// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/client/stream_watch.h"

#include <algorithm>

namespace ostrel {

// Judges by a call count whether a stream still moves: start() resets the state, and look()
// restarts the silence when the count changes.
StreamWatch::Clock::duration StreamWatch::stall_limit(double block_seconds) {
  const auto four_blocks = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(4.0 * std::max(block_seconds, 0.0)));
  // Four blocks of 1024 frames at 48000 Hz last 85 ms, so the one second wins.
  return std::max<Clock::duration>(std::chrono::seconds(1), four_blocks);
}

void StreamWatch::start(Clock::time_point now, Clock::duration stall_limit) {
  stall_limit_ = stall_limit;
  last_progress_ = now;
  last_calls_ = 0;
  first_call_seen_ = false;
  silent_for_ = {};
}

StreamVerdict StreamWatch::look(Clock::time_point now, std::uint64_t calls, bool active) {
  if (calls != last_calls_) {
    last_calls_ = calls;
    last_progress_ = now;
    first_call_seen_ = true;
  }
  silent_for_ = now - last_progress_;
  if (!active) return StreamVerdict::ended;
  // The first call gets a second more: 2 s under a 1 s limit.
  const Clock::duration limit =
      first_call_seen_ ? stall_limit_ : stall_limit_ + std::chrono::seconds(1);
  return silent_for_ > limit ? StreamVerdict::stalled : StreamVerdict::running;
}

}  // namespace ostrel
