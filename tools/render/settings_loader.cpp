// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/settings_loader.h"

#include <dlfcn.h>

#include <system_error>

#include "os/program_module.h"

namespace ostrel::render {
namespace {

// The module's function called name, the module loaded on the first call and
// kept loaded to the end of the process, as Qt expects of itself.
void* module_function(const char* name) {
  std::error_code found;
  const std::string path =
      module_beside_program(OSTREL_SETTINGS_MODULE_FROM_PROGRAM, found).string();
  if (found) {
    throw SettingsModuleError("cannot find the running program: " + found.message());
  }
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* reason = ::dlerror();
    throw SettingsModuleError("cannot load the settings module: " +
                              std::string(reason != nullptr ? reason : path));
  }
  void* function = ::dlsym(module, name);
  if (function == nullptr) {
    throw SettingsModuleError("the settings module '" + path + "' lacks " + name);
  }
  return function;
}

}  // namespace

SettingsReading read_filter_settings(const std::string& path, FilterTextArray& texts,
                                     std::string& error) {
  auto* read =
      reinterpret_cast<ReadFilterSettingsFunction*>(module_function(read_filter_settings_symbol));
  return read(&path, &texts, &error);
}

std::string quote_text(const std::string& text) {
  auto* quote = reinterpret_cast<QuoteTextFunction*>(module_function(quote_text_symbol));
  std::string quoted;
  quote(&text, &quoted);
  return quoted;
}

}  // namespace ostrel::render
