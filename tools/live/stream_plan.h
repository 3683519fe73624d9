// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "audio/protocol/device_query.h"
#include "dsp/phase_design.h"
#include "live/live_configuration.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// From a configuration and the device list to what one connect opens: the two
// devices as the window's lists would hold them, the rate and the filter. Plain
// data; the main thread only.
namespace ostrel::live {

// A device as the host lists it; its name is the window's list text.
using ListedDevice = DeviceDescription;

struct StreamPlan {
  // For a virtual device of the stream's own (configuration.virtual_device),
  // that end is a device of its name and no index.
  ListedDevice input;
  ListedDevice output;
  VirtualDevice virtual_device = VirtualDevice::none;
  std::int64_t sample_rate = 0;  // --rate, or the input's default rate truncated as the window does
  // The filter played: the window's design at the configured phase; empty for
  // a stream started without one.
  std::vector<double> coeffs;
  // The window's design itself, linear phase: its magnitude is the played
  // filter's, and the band's warnings read it.
  std::vector<double> linear_coeffs;
  double phase = linear_phase;
  double low_cutoff = 0.0;
  double high_cutoff = 0.0;
  // Whether the filter plays, as the window's "Filter Active": off, the sound
  // passes through and coeffs are kept for when it is turned on again.
  bool filter_on = false;
  // The delay the filter adds, frames: where a click's response peaks, (taps -
  // 1) / 2 at linear phase and less at others (PhasedFilter::peak); 0
  // unfiltered. What a PipeWire node tells the graph.
  std::uint32_t latency_frames = 0;
};

// The window's two lists, inputs then outputs, one entry a line, each marked
// "input: " or "output: ", with PipeWire's node name in brackets after the
// name where there is one; a list without a device shows the window's
// placeholder entry.
std::string device_list_text(const std::vector<ListedDevice>& devices);

// For a list without any device to capture from or play to, where both lists
// would hold only their placeholders: the one line that says so. Otherwise
// nothing.
std::optional<std::string> no_device_line(const std::vector<ListedDevice>& devices);

// Chooses the devices (the first list entry of the configured name or node
// name, or the first entry when no name is configured), takes --rate or the input's default rate and
// designs the filter at it. Throws LiveFailure: the window's "Device Error" text
// (exit_failed) for a name that no entry of its list has, followed by that name
// and the names the list has; for refused filter values (exit_refused), each
// value refused, where it stands (its option or the settings file) and why.
// A filter at a phase other than linear takes a design of its own (about 50 ms
// of CPU at 10001 taps, seconds at a million); `previous`, the plan that played
// before, lends its filter where the window's design and the phase are the
// same, so that retries after a loss do not design it again every 2 s. On
// PipeWire's own list (on_pipewire), the names under which the window saves
// PortAudio's ALSA devices of a PipeWire server, "pipewire" and "pulse", are the
// defaults they stand for, "default".
StreamPlan plan_stream(const LiveConfiguration& configuration,
                       const std::vector<ListedDevice>& devices,
                       const StreamPlan* previous = nullptr, bool on_pipewire = false);

// Designs the filter of these texts at plan.sample_rate and this phase into
// plan (coeffs, linear_coeffs, phase and band; filter_on is left alone), the
// phase's design lent by `previous` where it is the same. The design's
// refusal, plan then unchanged.
std::optional<DesignRefusal> design_filter(const FilterTexts& texts, double phase, StreamPlan& plan,
                                           const StreamPlan* previous = nullptr);

// What plays: the devices, the rate and the filter, or that the sound passes
// unfiltered ("playing from 'feeder' to 'system' at 48000 Hz, ..."). A phase
// other than linear follows the taps: ", 10001 taps, minimum phase"; a phase
// between adds the taps it plays: ", 1001 taps, phase 25 (1384 played)".
std::string stream_description(const StreamPlan& plan);
// The filter part of it: "band-pass 200 Hz to 2000 Hz, 201 taps", or
// "unfiltered (pass-through)".
std::string filter_description(const StreamPlan& plan);
// The line written when the sound starts: "ostrel-live: " and the description.
std::string start_line(const StreamPlan& plan);

}  // namespace ostrel::live
