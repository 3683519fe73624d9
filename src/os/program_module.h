// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

// Modules that a program loads at run time (ostrel-render's drawing and
// settings modules) sit at a path relative to the running executable, the same
// in the build tree as where they are installed. Any thread: dlopen and dlsym
// are thread-safe.
namespace ostrel {

// The function `symbol` of the module at relative_path from the program's
// folder. The module is loaded on the first call (every symbol resolved) and
// kept loaded to the end of the process, as Qt expects of itself. Throws
// std::runtime_error, one line naming the module as `what`: "cannot find the
// running program: ...", "cannot load the <what>: <reason>", or "the <what>
// '<path>' lacks <symbol>".
void* module_function(std::string_view relative_path, const char* symbol, const std::string& what);

}  // namespace ostrel
