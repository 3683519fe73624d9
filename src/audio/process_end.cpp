// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/process_end.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "audio/bounded_call.h"

namespace ostrel {

// Returns status or leaves through _exit, which flushes no stdio or iostream buffers, hence the
// flushes before it.
int finish_process(int status) {
  if (calls_still_running() == 0) return status;
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace ostrel
