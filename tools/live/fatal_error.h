// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <exception>

// ostrel-live's exception boundary: an exception that nothing else handles
// (out of memory, a thread that cannot start, anything unforeseen) ends the
// program with one line on standard error and exit status 1, as a service's
// log should read, never with abort()'s core dump. main() catches what reaches
// it; the terminate handler takes what escapes a thread or a noexcept function.
namespace ostrel::live {

// Writes the one line for `error` (null: terminate without an exception) to
// fd: "ostrel-live: out of memory", "ostrel-live: a thread could not be
// started: ...", "ostrel-live: unexpected error: ...". Allocates nothing, so
// that it works when memory has run out; async-signal-safe apart from what().
void write_fatal_error_line(int fd, std::exception_ptr error) noexcept;

// Makes std::terminate write that line for the current exception and end the
// process at once with exit_failed. Main thread, before other threads start.
void end_with_one_line_on_terminate();

}  // namespace ostrel::live
