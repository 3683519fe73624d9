// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "audio/client/live_stream.h"
#include "audio/protocol/stream_share.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// Where ostrel-live stands, as its control socket's status reports it: plain
// data that LiveService fills on the main loop and control_reply.h writes.
namespace ostrel::live {

enum class ServiceState {
  playing,   // the stream plays
  retrying,  // lost, or muted after a runaway output: tried again every 2 s
};

// The filter as it plays. The band, the taps and the phase are unset for a
// stream that was started without one (--no-filter and none set since).
struct FilterState {
  bool active = false;
  std::optional<double> low_cutoff;
  std::optional<double> high_cutoff;
  // The design's taps, as --taps gives them (raised to odd).
  std::optional<std::size_t> taps;
  // On SoX's scale, as --phase gives it: 0 minimum, 50 linear.
  std::optional<double> phase;
};

struct ServiceStatus {
  ServiceState state = ServiceState::retrying;
  // The devices by the window's list text, UTF-8.
  std::string input;
  std::string output;
  std::int64_t rate = 0;
  // Frames per period of the last stream started.
  std::uint32_t period = 0;
  FilterState filter;
  std::chrono::seconds uptime{};
  std::uint64_t blocks = 0;
  // By kind, in the order of the callback's flags: input underflow, input
  // overflow, output underflow, output overflow, priming output.
  std::array<std::uint64_t, status_flag_kinds> flagged{};
  std::uint64_t reconnects = 0;
  StreamPeaks peaks;
  std::chrono::nanoseconds callback_last{};
  std::chrono::nanoseconds callback_longest{};
  // What the stream adds to the sound's way beyond the filter's own delay.
  std::int64_t latency_frames = 0;
};

}  // namespace ostrel::live
