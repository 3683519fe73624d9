// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "dsp/live_convolver.h"

// One filter made ready for one period: both channels' LiveConvolvers, or none
// for a stream that passes the sound as it is. The per-period processor plays
// one engine and may warm up a second one beside it (a new filter, or the same
// taps for a new period) that takes over without a gap.
//
// Threads: constructed and destroyed on a non-real-time thread (it allocates
// and plans); reset(), arm_live_start() and process() on the audio thread,
// real-time safe. One thread at a time uses an engine.
namespace ostrel {

class PeriodEngine {
 public:
  static constexpr std::size_t channels = 2;

  // coeffs empty: a pass-through. period: LiveConvolver::accepts_period().
  // serial: the front end's number for the filter it asked for (0 at a start).
  // Throws as LiveConvolver::prepare() does.
  PeriodEngine(std::span<const double> coeffs, std::size_t period, std::uint64_t serial);
  PeriodEngine(const PeriodEngine&) = delete;
  PeriodEngine& operator=(const PeriodEngine&) = delete;

  std::size_t period() const noexcept { return period_; }
  bool filters() const noexcept { return taps_ > 0; }
  std::size_t taps() const noexcept { return taps_; }
  std::uint64_t serial() const noexcept { return serial_; }
  // Whether a callback of `frames` frames is a whole number of periods.
  bool fits(std::size_t frames) const noexcept { return frames % period_ == 0; }

  // Back to a silent past.
  void reset() noexcept;
  // The next period starts as if the input had always been at the level of
  // its first sample (see LiveConvolver::arm_live_start()).
  void arm_live_start() noexcept;
  // One period of channel c; in and out may be the same buffer. A pass-through
  // copies.
  void process(std::size_t channel, const float* in, float* out) noexcept;

 private:
  std::size_t period_ = 0;
  std::size_t taps_ = 0;
  std::uint64_t serial_ = 0;
  LiveConvolver convolvers_[channels];
};

}  // namespace ostrel
