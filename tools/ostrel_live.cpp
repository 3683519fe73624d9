// SPDX-License-Identifier: GPL-3.0-or-later
// ostrel-live: the window's live band-pass filter without a window.

#include "live/fatal_error.h"
#include "live/live_failure.h"
#include "live/live_loop.h"
#include "live/live_options.h"
#include "live/live_service.h"
#include "os/signal_receiver.h"

#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

namespace {

using ostrel::live::LiveService;

int run(const ostrel::live::LiveOptions& options, ostrel::SignalReceiver& receiver) {
  LiveService service(options, {{}, ostrel::live::backend_arguments(options)}, std::cerr);
  int status = ostrel::live::exit_stopped;
  if (const std::optional<int> refused = service.start()) {
    status = *refused;
  } else {
    ostrel::live::LoopActions actions;
    actions.tick = [&service](LiveService::Clock::time_point now) { return service.tick(now); };
    actions.reload = [&service] { return service.reload(); };
    // Bounded: the stop waits on the audio process no longer than the core's
    // deadline, then ends it whole.
    actions.stop = [&service] { service.stop(); };
    actions.status = [&service] { std::cerr << service.status_text() << '\n' << std::flush; };
    ostrel::live::LoopTiming timing;
    timing.tick_interval = LiveService::tick_interval;
    status = ostrel::live::run_live_loop(receiver, actions, timing);
  }
  return status;
}

// Everything but the exception boundary.
int run_command_line(int argc, char** argv) {
  using namespace ostrel::live;
  const ParsedCommandLine parsed = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  switch (parsed.kind) {
    case CommandKind::help:
      std::cout << usage_text() << std::flush;
      return exit_stopped;
    case CommandKind::version:
      std::cout << "ostrel-live " OSTREL_VERSION_TEXT "\n" << std::flush;
      return exit_stopped;
    case CommandKind::usage_error:
      std::cerr << "ostrel-live: " << parsed.error << "\nTry 'ostrel-live --help'.\n";
      return exit_failed;
    case CommandKind::list_devices:
      return list_devices({{}, backend_arguments(parsed.options)}, std::cout, std::cerr);
    case CommandKind::run:
      break;
  }

  // Before any thread starts; a signal from here on waits in the receiver. It
  // is delivered only in the loop's wait, never on another thread, whose calls
  // it would interrupt. The audio process starts with no signal blocked.
  ostrel::SignalReceiver receiver({SIGINT, SIGTERM, SIGHUP, SIGUSR1});
  receiver.deliver_only_in_wait();
  return run(parsed.options, receiver);
}

}  // namespace

int main(int argc, char** argv) {
  ostrel::live::end_with_one_line_on_terminate();
  try {
    return run_command_line(argc, argv);
  } catch (...) {
    // The service and its stream are released on the way here.
    ostrel::live::write_fatal_error_line(STDERR_FILENO, std::current_exception());
    return ostrel::live::exit_failed;
  }
}
