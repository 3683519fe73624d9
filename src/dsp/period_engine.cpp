// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/period_engine.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace ostrel {

// Holds one filter prepared for one period and runs each channel through its own convolver, or
// copies the sound when there are no taps. The constructor settles which: with empty coeffs it
// leaves the convolvers unprepared, and filters() then keeps process() away from them.
PeriodEngine::PeriodEngine(std::span<const double> coeffs, std::size_t period,
                           std::uint64_t serial)
    : period_(period), taps_(coeffs.size()), serial_(serial) {
  if (!LiveConvolver::accepts_period(period)) {
    throw std::invalid_argument("a live period is from 16 to 8192 frames, not " +
                                std::to_string(period));
  }
  if (coeffs.empty()) return;
  for (LiveConvolver& convolver : convolvers_) convolver.prepare(coeffs, period);
}

void PeriodEngine::reset() noexcept {
  for (LiveConvolver& convolver : convolvers_) convolver.reset();
}

void PeriodEngine::arm_live_start() noexcept {
  for (LiveConvolver& convolver : convolvers_) convolver.arm_live_start();
}

void PeriodEngine::process(std::size_t channel, const float* in, float* out) noexcept {
  if (filters()) {
    convolvers_[channel].process(in, 1, out, 1);
  } else if (out != in) {
    // The copy allows buffers that partly overlap; identical ones need none.
    std::memmove(out, in, period_ * sizeof(float));
  }
}

}  // namespace ostrel
