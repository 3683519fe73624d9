// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "live/live_options.h"
#include "settings/filter_fields.h"

#include <QString>

#include <optional>
#include <string>

// What ostrel-live is to play: the command line's values, and for the rest the
// settings file that the window writes. Read at start and again at each SIGHUP;
// the main thread only.
namespace ostrel::live {

struct LiveConfiguration {
  // The devices by the window's list text; unset: the first of the list, as the
  // window starts without a settings file.
  std::optional<QString> input_name;
  std::optional<QString> output_name;
  // All three set unless no_filter.
  FilterTexts filter;
  bool no_filter = false;
};

// The settings file that options names.
std::string settings_path(const LiveOptions& options);

// Fetches from the settings file's FIR_CONFIG section what the options do not
// give, as the window's load reads it. A missing ./FIRcfg.ini is what the
// window meets at its first start: no devices named and empty filter fields. A
// file named by --settings must be there. Throws LiveFailure (exit_failed) for a
// file that cannot be read or decoded, breaks the file rules, or lacks a key
// that is needed.
LiveConfiguration read_configuration(const LiveOptions& options);

}  // namespace ostrel::live
