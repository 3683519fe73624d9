// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "live/reload_settle.h"
#include "os/signal_receiver.h"

#include <poll.h>

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <vector>

// ostrel-live's main loop: it waits for signals in the receiver's wait() (in
// the program, the only place where they are delivered) and calls the service
// between them. SIGTERM and SIGINT stop it at the next
// wake, whatever else came with them; SIGHUPs ask for one reload, made once
// they have settled (ReloadSettle); a burst of SIGUSR1 is one status line. The
// control socket's descriptors are waited on in the same wait, so that the
// program serves its clients without a thread of its own for them and signals
// still arrive nowhere else. Main thread only: the actions run on it.
namespace ostrel::live {

// What the loop drives: LiveService's operations in the program, a test's own
// in the loop's tests. tick and reload return an exit status when the program
// must end.
struct LoopActions {
  std::function<std::optional<int>(std::chrono::steady_clock::time_point)> tick;
  std::function<std::optional<int>()> reload;
  std::function<void()> stop;
  // SIGUSR1: one status line; none set, SIGUSR1 is taken and nothing said.
  std::function<void()> status;
  // Descriptors to wait on beside the signals, asked for before each wait
  // (appended to the vector, which comes empty); true when there is work
  // already, so that the wait only looks. Then what to do once the wait has
  // set their revents (after a stop signal, not called): an exit status when
  // the program must end. Either none set: signals and ticks alone.
  std::function<bool(std::vector<pollfd>&)> watched;
  std::function<std::optional<int>(std::span<const pollfd>)> ready;
};

struct LoopTiming {
  std::chrono::milliseconds tick_interval{100};
  std::chrono::milliseconds reload_quiet = ReloadSettle::default_quiet;
  std::chrono::milliseconds reload_longest = ReloadSettle::default_longest;
};

// Runs until a stop signal (after actions.stop(): exit_stopped) or until an
// action returns a status (that status).
int run_live_loop(SignalReceiver& receiver, const LoopActions& actions, const LoopTiming& timing = {});

}  // namespace ostrel::live
