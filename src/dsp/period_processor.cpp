// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/period_processor.h"

#include <algorithm>
#include <cstring>

#include "dsp/block_processor.h"

namespace ostrel {

void PeriodProcessor::prepare(std::span<const double> coeffs, std::size_t period,
                              double sample_rate) {
  period_ = period;
  filtering_ = false;
  for (LiveConvolver& convolver : convolvers_) {
    convolver = LiveConvolver();
    if (!coeffs.empty()) convolver.prepare(coeffs, period);
  }
  silence_.assign(period, 0.0F);
  runaway_.prepare(BlockProcessor::runaway_peak, BlockProcessor::runaway_seconds,
                   static_cast<double>(period) / sample_rate, BlockProcessor::mute_ramp_seconds,
                   sample_rate);
  period_change_.store(0, std::memory_order_relaxed);
}

void PeriodProcessor::process(const float* const* in, float* const* out, std::size_t frames,
                              bool filter_active) noexcept {
  if (period_ == 0 || frames % period_ != 0) {
    for (float* channel : std::span(out, channels)) std::fill(channel, channel + frames, 0.0F);
    period_change_.store(static_cast<std::uint32_t>(frames), std::memory_order_release);
    return;
  }
  const bool filter = filter_active && convolvers_[0].prepared();
  if (filter && !filtering_) {
    for (LiveConvolver& convolver : convolvers_) {
      convolver.reset();
      convolver.arm_live_start();
    }
  }
  filtering_ = filter;
  for (std::size_t done = 0; done < frames; done += period_) {
    float* const period_out[channels] = {out[0] + done, out[1] + done};
    for (std::size_t c = 0; c < channels; ++c) {
      const float* source = in != nullptr && in[c] != nullptr ? in[c] + done : silence_.data();
      if (filter) {
        convolvers_[c].process(source, 1, period_out[c], 1);
      } else if (period_out[c] != source) {
        std::memmove(period_out[c], source, period_ * sizeof(float));
      }
    }
    if (runaway_.guard(period_out, 1, period_)) muted_.store(true, std::memory_order_release);
  }
}

}  // namespace ostrel
