// SPDX-License-Identifier: GPL-3.0-or-later
// A process that ends as the front ends do, for test_process_end: it writes a
// line without flushing, leaves a call into "a library" running or not, and
// returns finish_process(3) from main. Its exit handler says whether the
// clean-up at exit ran.
//
// Usage: process_end_child stuck|finished
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>

#include "audio/bounded_call.h"
#include "audio/process_end.h"

using namespace std::chrono_literals;

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  std::atexit([] {
    static const char text[] = "clean-up ran\n";
    static_cast<void>(::write(STDOUT_FILENO, text, sizeof text - 1));
  });
  std::cout << "settings saved\n";  // left in the buffer
  if (std::strcmp(argv[1], "stuck") == 0) {
    // A call that never returns, as one into a frozen server.
    auto never = std::make_shared<std::atomic<bool>>(false);
    const bool returned = ostrel::call_with_deadline(
                              [never] {
                                while (!never->load()) std::this_thread::sleep_for(1ms);
                                return 0;
                              },
                              10ms)
                              .has_value();
    if (returned) return 65;
  } else if (!ostrel::call_with_deadline([] { return 0; }, 10s).has_value()) {
    return 66;
  }
  return ostrel::finish_process(3);
}
