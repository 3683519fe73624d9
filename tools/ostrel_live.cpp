// SPDX-License-Identifier: GPL-3.0-or-later
// ostrel-live: the window's live band-pass filter without a window.

#include "live/live_failure.h"
#include "live/live_options.h"

#include <iostream>
#include <string>
#include <vector>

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
    case CommandKind::run:
      break;
  }
  return exit_failed;
}
