// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/runaway_guard.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ostrel {

void RunawayGuard::prepare(double peak, double seconds, double block_seconds, double fade_seconds,
                           double sample_rate) {
  peak_ = peak;
  loud_blocks_ = 0;
  muted_ = false;
  blocks_to_mute_ =
      std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(seconds / block_seconds)));
  const auto fade_frames =
      std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(fade_seconds * sample_rate)));
  fade_.resize(fade_frames);
  for (std::size_t t = 0; t < fade_frames; ++t) {
    const double phase = std::numbers::pi * static_cast<double>(t) / static_cast<double>(fade_frames);
    fade_[t] = static_cast<float>(0.5 + 0.5 * std::cos(phase));
  }
}

bool RunawayGuard::guard(std::span<float* const> channels, std::size_t stride,
                         std::size_t frames) noexcept {
  if (muted_) {
    for (float* channel : channels) {
      for (std::size_t t = 0; t < frames; ++t) channel[t * stride] = 0.0F;
    }
    return false;
  }
  if (frames == 0) return false;
  // A sample that is not a number counts as loud: std::max would pass it by.
  bool loud = false;
  for (const float* channel : channels) {
    for (std::size_t t = 0; t < frames; ++t) {
      loud |= !(static_cast<double>(std::abs(channel[t * stride])) <= peak_);
    }
  }
  if (!loud) {
    loud_blocks_ = 0;
    return false;
  }
  if (++loud_blocks_ < blocks_to_mute_) return false;
  // Faded from the block's first frame, so that the last loud frames never
  // play, and within the block, so that what follows is exact silence.
  const std::size_t fade_frames = std::min(fade_.size(), frames);
  for (float* channel : channels) {
    for (std::size_t t = 0; t < fade_frames; ++t) channel[t * stride] *= fade_[t];
    for (std::size_t t = fade_frames; t < frames; ++t) channel[t * stride] = 0.0F;
  }
  muted_ = true;
  return true;
}

}  // namespace ostrel
