// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <optional>
#include <string>

// The settings file and the quoting of values for messages, kept in a module of
// their own (ostrel-settings-reader.so) that links Qt Core, so that ostrel-render
// loads Qt only when --settings brings a file to read or a refused value is
// shown. Both are the window's own code. The module exports two functions,
// looked up by name; neither throws. Called on any of the renderer's threads,
// several at once in a batch: neither keeps state between calls.
namespace ostrel::render {

// The three filter texts, in the order of filter_keys, UTF-8.
using FilterTextArray = std::array<std::optional<std::string>, 3>;

enum class SettingsReading {
  read,        // the texts are complete
  unreadable,  // the file could not be read; the system says why
  refused,     // the reader's one-line reason is in error
};

// Reads the settings file at path (the bytes of the command line) and fetches
// each text that texts still lacks, as the window's load does.
using ReadFilterSettingsFunction = SettingsReading(const std::string* path, FilterTextArray* texts,
                                                   std::string* error);
inline constexpr const char* read_filter_settings_symbol = "ostrel_read_filter_settings";

// text, in the system's encoding, quoted for one diagnostic line as the
// settings reader quotes values, in the system's encoding.
using QuoteTextFunction = void(const std::string* text, std::string* quoted);
inline constexpr const char* quote_text_symbol = "ostrel_quote_text";

}  // namespace ostrel::render
