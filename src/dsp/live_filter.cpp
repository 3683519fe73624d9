// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/live_filter.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "dsp/bandpass_design.h"

namespace ostrel {
namespace {

// Runs a live stream's callbacks through one of two processors and leaves peaks, counters and
// timings in share_. prepare() readies block_processor_ for process(), and prepare_per_period()
// readies period_processor_ for process_channels(), so each callback needs its own preparation
// first. Both callbacks read the clock on entry and end in count(), which raises the block count
// last.
std::uint64_t monotonic_ns() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000U +
         static_cast<std::uint64_t>(now.tv_nsec);
}

// A NaN sample leaves the peak as it was, because std::max keeps its first argument when the
// comparison is false; an infinity is kept.
float peak_of(const float* samples, std::size_t count) noexcept {
  float peak = 0.0F;
  for (std::size_t i = 0; i < count; ++i) peak = std::max(peak, std::fabs(samples[i]));
  return peak;
}

// One writer (the audio thread): a load and a store, never a loop.
void raise_to(std::atomic<float>& kept, float value) noexcept {
  if (value > kept.load(std::memory_order_relaxed)) kept.store(value, std::memory_order_relaxed);
}

// Exact for one writer only: two threads that both read 5 would both store 6.
void bump(std::atomic<std::uint64_t>& count) noexcept {
  count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

}  // namespace

void LiveFilter::prepare(std::vector<double> coeffs, std::int64_t sample_rate,
                         BlockProcessor::Spectra spectra) {
  std::vector<double> state = coeffs.empty() ? std::vector<double>{} : steady_state(coeffs);
  // Copied before the move below gives state away; with no coefficients both channels get an empty
  // state.
  bp_state_right_ = state;
  bp_state_left_ = std::move(state);
  bandpass_coeffs_ = std::move(coeffs);
  // Takes the member, since coeffs has been moved from by now.
  block_processor_.prepare(bandpass_coeffs_, BlockProcessor::block_frames,
                           static_cast<double>(sample_rate), spectra);
}

void LiveFilter::prepare_per_period(std::vector<double> coeffs, std::int64_t sample_rate,
                                    std::size_t period) {
  // The convolvers keep the taps in their own form: no copy is kept here.
  bp_state_left_.clear();
  bp_state_right_.clear();
  bandpass_coeffs_.clear();
  // The wake descriptor keeps its default of -1, so a callback that fits no period writes no
  // wake-up.
  period_processor_.prepare(coeffs, period, static_cast<double>(sample_rate));
}

void LiveFilter::process(const float* indata, float* outdata, std::size_t frames,
                         unsigned long status_flags) noexcept {
  const std::uint64_t began = monotonic_ns();
  block_processor_.process(indata, outdata, frames, status_flags,
                           share_.filter_active.load(std::memory_order_relaxed), bp_state_left_,
                           bp_state_right_, share_.spectra);
  // Interleaved stereo has two samples a frame: 480 frames are scanned as 960 values.
  count(status_flags, block_processor_.take_muted(),
        indata != nullptr ? peak_of(indata, frames * 2) : 0.0F, peak_of(outdata, frames * 2),
        began);
}

void LiveFilter::process_channels(const float* const* indata, float* const* outdata,
                                  std::size_t frames, unsigned long status_flags) noexcept {
  const std::uint64_t began = monotonic_ns();
  period_processor_.process(indata, outdata, frames,
                            share_.filter_active.load(std::memory_order_relaxed));
  float input_peak = 0.0F;
  float output_peak = 0.0F;
  for (std::size_t c = 0; c < PeriodProcessor::channels; ++c) {
    // A missing channel adds nothing to the peak, matching the silence that the processor plays in
    // its place.
    if (indata != nullptr && indata[c] != nullptr) {
      input_peak = std::max(input_peak, peak_of(indata[c], frames));
    }
    output_peak = std::max(output_peak, peak_of(outdata[c], frames));
  }
  count(status_flags, period_processor_.take_muted(), input_peak, output_peak, began);
}

void LiveFilter::count(unsigned long status_flags, bool muted, float input_peak,
                       float output_peak, std::uint64_t began) noexcept {
  // Flags 0b101 raise flagged_blocks by one and kinds 0 and 2 by one each, so the kinds can add up
  // to more than the blocks. A bit at or above status_flag_kinds shows in flagged_blocks alone.
  if (status_flags != 0) {
    bump(share_.flagged_blocks);
    for (int kind = 0; kind < status_flag_kinds; ++kind) {
      if ((status_flags & (1UL << kind)) != 0) bump(share_.flagged_by_kind[static_cast<std::size_t>(kind)]);
    }
  }
  if (muted) bump(share_.mutes);
  raise_to(share_.input_peak, input_peak);
  raise_to(share_.output_peak, output_peak);
  // Covers the filtering, the peak scans and the counters above, not just the processor's work.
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
