// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/settings_loader.h"

#include "os/program_module.h"

namespace ostrel::render {
namespace {

// Fetches a function of the settings module by name for each call and hands it pointers to the
// caller's strings. A std::runtime_error from the lookup becomes a SettingsModuleError with the
// same text.
void* settings_function(const char* name) {
  try {
    return module_function(OSTREL_SETTINGS_MODULE_FROM_PROGRAM, name, "settings module");
  } catch (const std::runtime_error& failure) {
    throw SettingsModuleError(failure.what());
  }
}

}  // namespace

SettingsReading read_filter_settings(const std::string& path, FilterTextArray& texts,
                                     std::string& error) {
  // The compiler can't check this cast: the type must match the module's exported definition, so
  // change both together.
  auto* read = reinterpret_cast<ReadFilterSettingsFunction*>(
      settings_function(read_filter_settings_symbol));
  return read(&path, &texts, &error);
}

std::string quote_text(const std::string& text) {
  auto* quote = reinterpret_cast<QuoteTextFunction*>(settings_function(quote_text_symbol));
  std::string quoted;
  quote(&text, &quoted);
  return quoted;
}

}  // namespace ostrel::render
