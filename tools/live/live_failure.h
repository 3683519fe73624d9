// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <stdexcept>
#include <string>

// The exit statuses of ostrel-live, and a failure that ends it (or, after a
// SIGHUP, the reload): what() is the one line for standard error.
namespace ostrel::live {

inline constexpr int exit_stopped = 0;     // stopped by SIGINT or SIGTERM
inline constexpr int exit_failed = 1;      // command line, settings, device or stream problems
inline constexpr int exit_refused = 2;     // the filter design refused the values
inline constexpr int exit_tempfail = 75;   // EX_TEMPFAIL: the audio process could not be started

class LiveFailure : public std::runtime_error {
 public:
  LiveFailure(const std::string& message, int status)
      : std::runtime_error(message), exit_status(status) {}

  int exit_status = exit_failed;
};

}  // namespace ostrel::live
