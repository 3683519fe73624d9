// SPDX-License-Identifier: GPL-3.0-or-later
// ostrel-render: applies the window's band-pass filter to a sound file.

#include "render/exit_status.h"
#include "render/render_job.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

namespace {

std::atomic<bool> interrupted{false};
volatile std::sig_atomic_t interrupting_signal = 0;

// Runs in the signal handler: only a lock-free store. The render notices the flag
// at its next chunk and removes its temporary file on the way out.
extern "C" void note_interruption(int signal_number) {
  interrupting_signal = signal_number;
  interrupted.store(true, std::memory_order_relaxed);
}

void install_interruption_handlers() {
  struct sigaction action {};
  action.sa_handler = note_interruption;
  // Reads and writes go on after the handler, rather than failing halfway.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signal_number, &action, nullptr);
  }
  // A reader of standard output that goes away (a pipeline's head, say) makes
  // the next write fail rather than kill the render outright: the failure then
  // removes the temporary coefficients file on its way out.
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
  static_assert(std::atomic<bool>::is_always_lock_free);
  install_interruption_handlers();

  const std::vector<std::string> args(argv + 1, argv + argc);
  ostrel::render::RenderEnvironment environment;
  environment.error_stream_is_terminal = ::isatty(STDERR_FILENO) == 1;
  environment.interrupted = &interrupted;
  const int status = ostrel::render::run_render(args, std::cout, std::cerr, environment);

  // Dies of the signal that stopped it, as a shell expects of an interrupted tool.
  if (status == ostrel::render::exit_interrupted && interrupting_signal != 0) {
    std::signal(interrupting_signal, SIG_DFL);
    std::raise(interrupting_signal);
  }
  return status;
}
