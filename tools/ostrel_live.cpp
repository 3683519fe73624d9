// SPDX-License-Identifier: GPL-3.0-or-later
// ostrel-live: the window's live band-pass filter without a window.

#include "live/control_client.h"
#include "live/control_socket.h"
#include "live/fatal_error.h"
#include "live/live_control.h"
#include "live/live_failure.h"
#include "live/live_loop.h"
#include "live/live_options.h"
#include "live/live_service.h"
#include "os/signal_receiver.h"

#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using ostrel::live::LiveService;

// The control socket, claimed before the stream starts, so that a second
// ostrel-live on the same path refuses before it touches a device. Without a
// path, one line says so and the program plays without one.
std::optional<int> claim_control(const ostrel::live::LiveOptions& options,
                                 std::unique_ptr<ostrel::live::ControlSocket>* socket) {
  const std::optional<std::string> path =
      options.control_path ? options.control_path : ostrel::live::default_control_path();
  if (!path) {
    std::cerr << "ostrel-live: no control socket: XDG_RUNTIME_DIR is not set (give one with "
                 "--control PATH)\n";
    return std::nullopt;
  }
  try {
    *socket = std::make_unique<ostrel::live::ControlSocket>(*path);
  } catch (const ostrel::live::LiveFailure& failure) {
    std::cerr << failure.what() << '\n';
    return failure.exit_status;
  }
  return std::nullopt;
}

int run(const ostrel::live::LiveOptions& options, ostrel::SignalReceiver& receiver) {
  std::unique_ptr<ostrel::live::ControlSocket> socket;
  if (const std::optional<int> refused = claim_control(options, &socket)) return *refused;
  LiveService service(options, {{}, ostrel::live::backend_arguments(options)}, std::cerr);
  if (const std::optional<int> refused = service.start()) return *refused;
  std::optional<ostrel::live::LiveControl> control;
  if (socket) control.emplace(service, std::move(socket));

  ostrel::live::LoopActions actions;
  actions.tick = [&](LiveService::Clock::time_point now) {
    const std::optional<int> status = service.tick(now);
    if (control) control->tick();
    return status;
  };
  actions.reload = [&service] { return service.reload(); };
  // Bounded: the stop waits on the audio process no longer than the core's
  // deadline, then ends it whole.
  actions.stop = [&service] { service.stop(); };
  actions.status = [&service] { std::cerr << service.status_text() << '\n' << std::flush; };
  if (control) {
    actions.watched = [&control](std::vector<pollfd>& fds) { return control->watched(fds); };
    actions.ready = [&control](std::span<const pollfd> fds) { return control->ready(fds); };
  }
  ostrel::live::LoopTiming timing;
  timing.tick_interval = LiveService::tick_interval;
  return ostrel::live::run_live_loop(receiver, actions, timing);
}

int send(const ostrel::live::ParsedCommandLine& parsed) {
  std::string error;
  const std::optional<std::string> request = ostrel::live::request_for_words(parsed.request, &error);
  if (!request) {
    std::cerr << "ostrel-live: " << error << "\nTry 'ostrel-live --help'.\n";
    return ostrel::live::exit_failed;
  }
  const std::optional<std::string> path = parsed.options.control_path
                                              ? parsed.options.control_path
                                              : ostrel::live::default_control_path();
  if (!path) {
    std::cerr << "ostrel-live: no control socket to send to: XDG_RUNTIME_DIR is not set (give "
                 "one with --control PATH)\n";
    return ostrel::live::exit_failed;
  }
  return ostrel::live::send_request(*path, *request, std::cout, std::cerr);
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
    case CommandKind::send:
      return send(parsed);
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
