// SPDX-License-Identifier: GPL-3.0-or-later
// ostrel-render: applies the window's band-pass filter to a sound file.

#include "os/signal_receiver.h"
#include "render/exit_status.h"
#include "render/render_job.h"

#include <unistd.h>

#include <csignal>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

// The signal that stopped the render: SIGTERM or SIGINT first, then any other.
std::optional<int> stopping_signal(ostrel::SignalSet signals) {
  if (const std::optional<int> stop = signals.stop_signal()) {
    return stop;
  }
  for (int signal_number = 1; signal_number < 64; ++signal_number) {
    if (signals.contains(signal_number)) {
      return signal_number;
    }
  }
  return std::nullopt;
}

bool ignored(int signal_number) {
  struct sigaction action {};
  return ::sigaction(signal_number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader of standard output that goes away (a pipeline's head, say) makes
  // the next write fail rather than kill the render outright: the failure then
  // removes the temporary files on its way out.
  std::signal(SIGPIPE, SIG_IGN);

  const std::vector<std::string> args(argv + 1, argv + argc);
  ostrel::render::RenderEnvironment environment;
  environment.error_stream_is_terminal = ::isatty(STDERR_FILENO) == 1;
  int status = 0;
  std::optional<int> stopped_by;
  {
    // Made before any other thread. A hang-up that nohup had ignored stays
    // ignored.
    const ostrel::SignalReceiver signals =
        ignored(SIGHUP) ? ostrel::SignalReceiver{SIGINT, SIGTERM} : ostrel::SignalReceiver{SIGINT, SIGTERM, SIGHUP};
    environment.stop_signals = &signals;
    status = ostrel::render::run_render(args, std::cout, std::cerr, environment);
    stopped_by = stopping_signal(signals.pending());
  }

  // Dies of the signal that stopped it, as a shell expects of an interrupted tool.
  if (status == ostrel::render::exit_interrupted && stopped_by) {
    std::signal(*stopped_by, SIG_DFL);
    std::raise(*stopped_by);
  }
  return status;
}
