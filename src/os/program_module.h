// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

// Where a module that a program loads at run time sits: at a path relative to
// the running executable, the same in the build tree as where it is installed.
// Any thread.
namespace ostrel {

// The module's path, normalised; empty, with error set, when the running
// program cannot be found.
std::filesystem::path module_beside_program(std::string_view relative_path, std::error_code& error);

}  // namespace ostrel
