// SPDX-License-Identifier: GPL-3.0-or-later
#include "os/program_module.h"

#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace ostrel {

// Finds a function in a shared library placed relative to the executable's real folder, which
// /proc/self/exe gives whatever the working directory. The absolute path makes dlopen() skip its
// library search, and each failing step throws. The module is not closed on any path, so a
// returned pointer stays valid.
void* module_function(std::string_view relative_path, const char* symbol,
                      const std::string& what) {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    throw std::runtime_error("cannot find the running program: " + error.message());
  }
  // For a program in /a/bin, "../lib/m.so" gives /a/lib/m.so.
  const std::string path = (executable.parent_path() / relative_path).lexically_normal().string();
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* reason = ::dlerror();
    throw std::runtime_error("cannot load the " + what + ": " +
                             std::string(reason != nullptr ? reason : path));
  }
  void* function = ::dlsym(module, symbol);
  if (function == nullptr) {
    throw std::runtime_error("the " + what + " '" + path + "' lacks " + symbol);
  }
  return function;
}

}  // namespace ostrel
