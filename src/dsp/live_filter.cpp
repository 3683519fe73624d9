// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/live_filter.h"

namespace ostrel {

LiveFilter::LiveFilter()
    : spectrum_buffer_input(BlockProcessor::block_frames),
      spectrum_buffer_output(BlockProcessor::block_frames) {}

LiveFilter::~LiveFilter() = default;

void LiveFilter::prepare(std::int64_t sample_rate) {
  block_processor.prepare(bandpass_coeffs, BlockProcessor::block_frames,
                          static_cast<double>(sample_rate), spectra);
}

void LiveFilter::process(const float* indata, float* outdata, std::size_t frames,
                         unsigned long status_flags) noexcept {
  block_processor.process(
      indata, outdata, frames, status_flags, filter_active.load(std::memory_order_relaxed),
      bp_state_left, bp_state_right, spectrum_buffer_input, spectrum_buffer_output, spectrum_lock);
}

void LiveFilter::sync_states() noexcept {
  block_processor.sync_states(bp_state_left, bp_state_right);
}

void LiveFilter::clear_spectra() {
  const std::lock_guard lock(spectrum_lock);
  spectrum_buffer_input.clear();
  spectrum_buffer_output.clear();
}

BlockStatus LiveFilter::take_status() noexcept { return block_processor.take_status(); }

bool LiveFilter::take_muted() noexcept { return block_processor.take_muted(); }

}  // namespace ostrel
