// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/process/live_filter.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

#include "dsp/bandpass_design.h"

namespace ostrel {
namespace {

// Runs each audio callback through a filter processor and leaves its measurements in the shared
// StreamShare. Interleaved blocks go through process(), separate channel buffers through
// process_channels(); the matching prepare call must come first. Both note the time on entry, read
// the filter switch once, run their processor, measure peaks and end in count(), which updates the
// counters and, last, the heartbeat. The counters are relaxed atomics; the heartbeat's release
// increment orders them for a reader that acquires it.
std::uint64_t monotonic_ns() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000U +
         static_cast<std::uint64_t>(now.tv_nsec);
}

// The largest absolute finite sample of `count` samples `stride` apart.
// Samples that are not finite are counted apart (nonfinite_blocks).
float peak_of(const float* samples, std::size_t count, std::size_t stride) noexcept {
  float peak = 0.0F;
  for (std::size_t i = 0; i < count; ++i) {
    const float value = std::fabs(samples[i * stride]);
    // NaN fails the first comparison and infinity the second, so neither can stick as the peak.
    // For 0.2, -0.7, NaN the result is 0.7; a count of 0 gives 0.
    if (value > peak && value <= std::numeric_limits<float>::max()) peak = value;
  }
  return peak;
}

// One writer (the audio thread): a load and a store, never a loop.
void raise_to(std::atomic<float>& kept, float value) noexcept {
  if (value > kept.load(std::memory_order_relaxed)) kept.store(value, std::memory_order_relaxed);
}

// Beside the front end, which swaps the value for 0: a compare-exchange that
// repeats only when that swap came between the load and the exchange.
void raise_shared(std::atomic<float>& kept, float value) noexcept {
  float now = kept.load(std::memory_order_relaxed);
  // A failed exchange reloads `now`. With 0.3 kept and 0.5 to store, a swap to 0 in between fails
  // the exchange, and the next round stores 0.5 over the 0.
  while (value > now &&
         !kept.compare_exchange_weak(now, value, std::memory_order_relaxed)) {
  }
}

// The load and the store are two steps, so this holds only while a single thread writes the
// counter; a second writer would lose increments.
void bump(std::atomic<std::uint64_t>& count, std::uint64_t by = 1) noexcept {
  count.store(count.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}

}  // namespace

void LiveFilter::prepare(std::vector<double> coeffs, std::int64_t sample_rate,
                         BlockProcessor::Spectra spectra) {
  // The steady state is worked out before the coefficients are moved away below. Both channels
  // start from the same one, and empty coefficients give empty states.
  std::vector<double> state = coeffs.empty() ? std::vector<double>{} : steady_state(coeffs);
  bp_state_right_ = state;
  bp_state_left_ = std::move(state);
  bandpass_coeffs_ = std::move(coeffs);
  block_processor_.prepare(bandpass_coeffs_, BlockProcessor::block_frames,
                           static_cast<double>(sample_rate), spectra);
}

void LiveFilter::prepare_per_period(std::span<const double> coeffs, std::int64_t sample_rate,
                                    std::size_t period, int wake_fd) {
  // The convolvers keep the taps in their own form: no copy is kept here.
  bp_state_left_.clear();
  bp_state_right_.clear();
  bandpass_coeffs_.clear();
  period_processor_.prepare(coeffs, period, static_cast<double>(sample_rate), wake_fd);
}

void LiveFilter::process(const float* indata, float* outdata, std::size_t frames,
                         unsigned long status_flags) noexcept {
  const std::uint64_t began = monotonic_ns();
  block_processor_.process(indata, outdata, frames, status_flags,
                           share_.filter_active.load(std::memory_order_relaxed), bp_state_left_,
                           bp_state_right_, share_.spectra);
  float input_peak[share_channels] = {};
  float output_peak[share_channels] = {};
  // Channel c starts at offset c and repeats every share_channels samples. A null input leaves its
  // peaks at 0.
  for (std::size_t c = 0; c < share_channels; ++c) {
    if (indata != nullptr) input_peak[c] = peak_of(indata + c, frames, share_channels);
    output_peak[c] = peak_of(outdata + c, frames, share_channels);
  }
  count(status_flags, block_processor_.take_muted(), block_processor_.take_nonfinite(),
        input_peak, output_peak, began);
}

void LiveFilter::process_channels(const float* const* indata, float* const* outdata,
                                  std::size_t frames, unsigned long status_flags) noexcept {
  const std::uint64_t began = monotonic_ns();
  float input_peak[share_channels] = {};
  // Taken before the processor writes: out may be the input's own buffer.
  for (std::size_t c = 0; c < share_channels; ++c) {
    if (indata != nullptr && indata[c] != nullptr) input_peak[c] = peak_of(indata[c], frames, 1);
  }
  period_processor_.process(indata, outdata, frames,
                            share_.filter_active.load(std::memory_order_relaxed));
  float output_peak[share_channels] = {};
  // Unlike the inputs, each output pointer is read unchecked: the host must supply a buffer for
  // every channel.
  for (std::size_t c = 0; c < share_channels; ++c) output_peak[c] = peak_of(outdata[c], frames, 1);
  count(status_flags, period_processor_.take_muted(), period_processor_.take_nonfinite(),
        input_peak, output_peak, began);
}

void LiveFilter::count(unsigned long status_flags, bool muted, std::uint64_t nonfinite,
                       const float (&input_peak)[share_channels],
                       const float (&output_peak)[share_channels],
                       std::uint64_t began) noexcept {
  if (status_flags != 0) {
    bump(share_.flagged_blocks);
    // Bit k of the flags counts under kind k. Flags of 5 (bits 0 and 2) add one to flagged_blocks
    // and one to each of those two kinds.
    for (int kind = 0; kind < status_flag_kinds; ++kind) {
      if ((status_flags & (1UL << kind)) != 0) bump(share_.flagged_by_kind[static_cast<std::size_t>(kind)]);
    }
  }
  if (muted) bump(share_.mutes);
  if (nonfinite != 0) bump(share_.nonfinite_blocks, nonfinite);
  // The first two peaks cover the whole stream with both channels together; the *_since ones are
  // kept per channel and start again whenever the front end swaps in 0.
  for (std::size_t c = 0; c < share_channels; ++c) {
    raise_to(share_.input_peak, input_peak[c]);
    raise_to(share_.output_peak, output_peak[c]);
    raise_shared(share_.input_peak_since[c], input_peak[c]);
    raise_shared(share_.output_peak_since[c], output_peak[c]);
  }
  const std::uint64_t spent = monotonic_ns() - began;
  share_.last_callback_ns.store(spent, std::memory_order_relaxed);
  if (spent > share_.longest_callback_ns.load(std::memory_order_relaxed)) {
    share_.longest_callback_ns.store(spent, std::memory_order_relaxed);
  }
  // Last: the heartbeat says that this block, and everything above, is done.
  share_.blocks.fetch_add(1, std::memory_order_release);
}

void LiveFilter::sync_states() noexcept {
  block_processor_.sync_states(bp_state_left_, bp_state_right_);
}

}  // namespace ostrel
