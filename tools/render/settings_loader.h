// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <stdexcept>
#include <string>

#include "render/settings_module.h"

// Loads the settings module (settings_module.h) on first use and calls it, so
// that a render without --settings never loads Qt. The module sits beside the
// drawing module of --plot. Any of the renderer's threads: a batch's workers
// each read the settings for their own file (dlopen and dlsym are thread-safe,
// and each call reads the file into a document of its own).
namespace ostrel::render {

// The module cannot be loaded, or lacks a function: one line.
class SettingsModuleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// See ReadFilterSettingsFunction. Throws SettingsModuleError.
SettingsReading read_filter_settings(const std::string& path, FilterTextArray& texts,
                                     std::string& error);

// See QuoteTextFunction. Throws SettingsModuleError.
std::string quote_text(const std::string& text);

}  // namespace ostrel::render
