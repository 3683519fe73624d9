// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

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

}  // namespace ostrel::render
