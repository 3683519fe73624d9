// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "audio/protocol/device_query.h"
#include "dsp/phase_design.h"
#include "live/live_options.h"
#include "settings/filter_fields.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// What ostrel-live is to play: the command line's values, and for the rest the
// settings file that the window writes. Read at start and again at each SIGHUP;
// the main thread only.
namespace ostrel::live {

struct LiveConfiguration {
  // The devices by the window's list text; unset: the first of the list, as the
  // window starts without a settings file. The file's placeholder entry ("No
  // Input Devices Found") counts as unset.
  std::optional<QString> input_name;
  std::optional<QString> output_name;
  // All three set unless no_filter.
  FilterTexts filter;
  // The filter's phase (0 minimum to 50 linear): the command line's only.
  double phase = linear_phase;
  bool no_filter = false;
  // The stream's rate when the command line gives one; unset: the input's default.
  std::optional<std::int64_t> sample_rate;
  // --sink (the stream's input) or --source (its output), and its name: the
  // device at that end is the stream's own, and no name is read for it.
  VirtualDevice virtual_device = VirtualDevice::none;
  std::string virtual_name;
  // For each of filter_keys, whether its text came from the settings file
  // (settings_path) rather than from its option: a refusal names where the
  // value stands.
  std::array<bool, 3> filter_from_file{};
  std::string settings_path;
};

// The settings file that options names.
std::string settings_path(const LiveOptions& options);

// Fetches from the settings file's FIR_CONFIG section what the options do not
// give, as the window's load reads it. Without the file, the options must give
// the filter (or --no-filter), and the devices not named are the first listed.
// Throws LiveFailure (exit_failed) for a file that is not there while it is
// needed (the line names the file, its folder and how to give one), or that
// cannot be read or decoded, breaks the file rules, or lacks a key that is
// needed.
LiveConfiguration read_configuration(const LiveOptions& options);

}  // namespace ostrel::live
