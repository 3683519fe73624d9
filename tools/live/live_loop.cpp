// SPDX-License-Identifier: GPL-3.0-or-later
#include "live/live_loop.h"

#include "live/live_failure.h"

#include <signal.h>

#include <algorithm>

namespace ostrel::live {

// Each pass waits until the next tick or a settled reload, whichever is earlier, then acts in a
// fixed order: stop, descriptors, status line, reload, tick. A status returned by ready, reload or
// tick ends the loop at once.
int run_live_loop(SignalReceiver& receiver, const LoopActions& actions, const LoopTiming& timing) {
  using Clock = ReloadSettle::Clock;
  ReloadSettle settle(timing.reload_quiet, timing.reload_longest);
  Clock::time_point next_tick = Clock::now() + timing.tick_interval;
  // Kept across the waits: its capacity is reached after the first few.
  std::vector<pollfd> watched;
  for (;;) {
    Clock::time_point wake = next_tick;
    if (const std::optional<Clock::time_point> reload_at = settle.due_at()) {
      wake = std::min(wake, *reload_at);
    }
    watched.clear();
    const bool work = actions.watched && actions.watched(watched);
    // The wait is rounded up: with 0.4 ms left it is 1 ms, where 0 would make the loop spin until
    // the deadline.
    const SignalSet taken = receiver.wait(
        work ? std::chrono::milliseconds(0)
             : std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now()),
        watched);
    if (taken.stop_signal()) {
      actions.stop();
      return exit_stopped;
    }
    if (actions.ready && !watched.empty()) {
      if (const std::optional<int> status = actions.ready(watched)) return *status;
    }
    Clock::time_point now = Clock::now();
    if (taken.contains(SIGUSR1) && actions.status) actions.status();
    if (taken.contains(SIGHUP)) settle.requested(now);
    if (settle.due(now)) {
      settle.clear();
      if (const std::optional<int> status = actions.reload()) return *status;
      now = Clock::now();
    }
    if (now >= next_tick) {
      // Counted from now, not from the tick that was due: after a reload of 350 ms one tick
      // follows, not three in a row.
      next_tick = now + timing.tick_interval;
      if (const std::optional<int> status = actions.tick(now)) return *status;
    }
  }
}

}  // namespace ostrel::live
