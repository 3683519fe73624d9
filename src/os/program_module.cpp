// SPDX-License-Identifier: GPL-3.0-or-later
#include "os/program_module.h"

namespace ostrel {

std::filesystem::path module_beside_program(std::string_view relative_path,
                                            std::error_code& error) {
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return {};
  }
  return (executable.parent_path() / relative_path).lexically_normal();
}

}  // namespace ostrel
