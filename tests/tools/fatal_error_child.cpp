// SPDX-License-Identifier: GPL-3.0-or-later
// Ends the ways that ostrel-live's terminate handler takes, with that handler
// installed as ostrel-live installs it: argv[1] says how.
//   thread-in-noexcept   starts a thread inside a noexcept function (under a
//                        limit that leaves no room for its stack, it cannot)
//   throw-in-thread      a thread's function throws
//   terminate            std::terminate without an exception
#include "live/fatal_error.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

void start_a_thread() noexcept {
  std::thread thread([] {});
  thread.join();
}

}  // namespace

int main(int argc, char** argv) {
  ostrel::live::end_with_one_line_on_terminate();
  const std::string how = argc > 1 ? argv[1] : "";
  if (how == "thread-in-noexcept") start_a_thread();
  if (how == "throw-in-thread") {
    std::thread([] { throw std::runtime_error("the thread's own failure"); }).join();
  }
  if (how == "terminate") std::terminate();
  return 0;
}
