// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "dsp/spectrum_pair_ring.h"

// What a live stream's audio thread shares with the front end that shows it,
// laid out to live in one shared memory region (a memfd mapped by the audio
// process and by the front end): the "Filter Active" flag, the counters the
// callback keeps, a heartbeat, and the analysers' spectra. Everything in it is
// trivially copyable or a lock-free atomic, so nothing here ever waits.
//
// Threads and processes:
// - filter_active: written by the front end at any time, read by the callback
//   once per block.
// - every counter: written by the callback alone (relaxed stores of its own
//   running values), read by the front end at any time; reset by the audio
//   process's main thread before a stream starts.
// - the peaks since the last take: raised by the callback (a compare-exchange
//   that only the front end's swap can make it repeat), swapped for 0 by the
//   front end; lock-free on both sides.
// - spectra: the callback pushes, the front end takes (SpectrumPairRing).
namespace ostrel {

// PortAudio's five status flags, in the order of their bits.
inline constexpr int status_flag_kinds = 5;
// The region's layout; the audio process refuses a region of another.
inline constexpr std::uint32_t stream_share_version = 2;
inline constexpr std::size_t share_channels = 2;

struct StreamShare {
  // Written first by the front end; the audio process refuses a region of
  // another size or version.
  std::uint32_t layout_size = sizeof(StreamShare);
  std::uint32_t layout_version = stream_share_version;

  std::atomic<bool> filter_active{false};

  // Blocks the callback has finished: the heartbeat that the front end's
  // stall watch reads.
  std::atomic<std::uint64_t> blocks{0};
  // Blocks with any status flag, and with each flag (bit k of the flags).
  std::atomic<std::uint64_t> flagged_blocks{0};
  std::array<std::atomic<std::uint64_t>, status_flag_kinds> flagged_by_kind{};
  // Times the runaway guard muted the output.
  std::atomic<std::uint64_t> mutes{0};
  // The largest absolute sample since the stream started, input and output.
  std::atomic<float> input_peak{0.0F};
  std::atomic<float> output_peak{0.0F};
  // Callbacks whose input held samples that are not finite (NaN, infinity):
  // they played silence.
  std::atomic<std::uint64_t> nonfinite_blocks{0};
  // The largest absolute sample of each channel since the front end last took
  // it (take_peaks()): raised by the callback, swapped for 0 by the front end.
  std::array<std::atomic<float>, share_channels> input_peak_since{};
  std::array<std::atomic<float>, share_channels> output_peak_since{};
  // The callback's own time for the last block, and the longest so far.
  std::atomic<std::uint64_t> last_callback_ns{0};
  std::atomic<std::uint64_t> longest_callback_ns{0};

  SpectrumPairRing spectra;

  // Back to zero for a new stream. Audio process's main thread, no stream running.
  void reset_counters() noexcept;
};

static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<float>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

}  // namespace ostrel
