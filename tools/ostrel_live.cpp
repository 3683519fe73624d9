// SPDX-License-Identifier: GPL-3.0-or-later
// ostrel-live: the window's live band-pass filter without a window.

#include "live/live_failure.h"
#include "live/live_options.h"
#include "live/live_service.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every signal that the program handles, blocked in every thread and taken by
// one thread of its own with sigwait(): nothing runs in a signal handler, and
// the main loop learns of a signal through a pipe that it polls.
sigset_t handled_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// How long the release may take after SIGINT or SIGTERM before the process ends
// without it: each host call is bounded, but a stop, a close and a terminate in
// a row on a frozen server, or a reconnect under way, add up to more. A stream
// left behind ends with the process.
constexpr std::chrono::milliseconds stop_deadline{1700};

// Ends the process with `status` once `deadline` has passed, whatever the main
// thread is waiting on. A thread of its own, detached; the sleep is the bound
// itself, not a wait for another thread.
void arm_exit_deadline(int status, std::chrono::milliseconds deadline) {
  std::thread([status, deadline] {
    std::this_thread::sleep_for(deadline);
    static const char text[] =
        "ostrel-live: the sound server did not answer; ending without releasing the stream\n";
    static_cast<void>(::write(STDERR_FILENO, text, sizeof text - 1));
    ::_exit(status);
  }).detach();
}

// Takes the handled signals, one at a time, and passes each to the main loop
// as one byte on a pipe. SIGINT and SIGTERM also arm the stop deadline.
class SignalThread {
 public:
  SignalThread() {
    if (::pipe(pipe_) != 0) pipe_[0] = pipe_[1] = -1;
    std::thread([write_end = pipe_[1]] {
      const sigset_t set = handled_signals();
      for (;;) {
        int signal_number = 0;
        if (sigwait(&set, &signal_number) != 0) continue;
        if (signal_number == SIGINT || signal_number == SIGTERM) {
          arm_exit_deadline(ostrel::live::exit_stopped, stop_deadline);
        }
        const char byte = static_cast<char>(signal_number);
        while (::write(write_end, &byte, 1) < 0 && errno == EINTR) {
        }
      }
    }).detach();
  }
  SignalThread(const SignalThread&) = delete;
  SignalThread& operator=(const SignalThread&) = delete;

  int read_fd() const noexcept { return pipe_[0]; }

 private:
  int pipe_[2] = {-1, -1};
};

using ostrel::live::LiveService;

// The main loop: signals as they come, the service's tick in between.
int serve(LiveService& service, const SignalThread& signal_thread) {
  if (const std::optional<int> status = service.start()) return *status;

  const int tick_ms = static_cast<int>(LiveService::tick_interval.count());
  for (;;) {
    pollfd wake{signal_thread.read_fd(), POLLIN, 0};
    if (::poll(&wake, 1, tick_ms) > 0 && (wake.revents & POLLIN) != 0) {
      char received[16];
      const ssize_t count = ::read(signal_thread.read_fd(), received, sizeof received);
      for (ssize_t i = 0; i < count; ++i) {
        if (received[i] == SIGHUP) {
          if (const std::optional<int> status = service.reload()) return *status;
        } else {
          service.stop();
          return ostrel::live::exit_stopped;
        }
      }
    }
    if (const std::optional<int> status = service.tick()) return *status;
  }
}

int run(const ostrel::live::LiveOptions& options) {
  const SignalThread signal_thread;
  LiveService service(options, {}, std::cerr);
  const int status = serve(service, signal_thread);
  // Whatever the core still has to release on the way out is bounded too; the
  // process ends in time even if a host call does not return.
  arm_exit_deadline(status, stop_deadline);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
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
      return list_devices({}, std::cout, std::cerr);
    case CommandKind::run:
      break;
  }

  // Before any thread starts, so that every thread inherits the mask.
  const sigset_t set = handled_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return run(parsed.options);
}
