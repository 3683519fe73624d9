// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <ostream>
#include <stdexcept>
#include <string>

// A failure that ends a render: what() is the one line printed on standard error,
// exit_status the process's exit status.
namespace ostrel::render {

class RenderFailure : public std::runtime_error {
 public:
  RenderFailure(const std::string& message, int status)
      : std::runtime_error(message), exit_status(status) {}

  int exit_status = 1;
};

// Throws RenderFailure("ostrel-render: " + message) with exit_failed.
[[noreturn]] void fail(const std::string& message);

// Prints "ostrel-render: warning: " + message as one line on err.
void warn(std::ostream& err, const std::string& message);

// text on one line: line breaks (a library's reason may hold some) become blanks.
std::string one_line(std::string text);

}  // namespace ostrel::render
