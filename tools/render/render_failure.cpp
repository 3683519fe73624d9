// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/render_failure.h"

#include "render/exit_status.h"

namespace ostrel::render {

// Gives every failure and warning built here the same program-name prefix, and flattens a message
// to a single line.
void fail(const std::string& message) { throw RenderFailure("ostrel-render: " + message, exit_failed); }

void warn(std::ostream& err, const std::string& message) {
  err << "ostrel-render: warning: " << message << '\n' << std::flush;
}

std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') {
      // A CRLF pair becomes two blanks, so the length stays the same.
      c = ' ';
    }
  }
  return text;
}

}  // namespace ostrel::render
