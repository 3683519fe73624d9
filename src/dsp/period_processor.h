// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dsp/live_convolver.h"
#include "dsp/runaway_guard.h"

// The per-period work of the headless service's stream: each period of the
// sound server, as it comes, through both channels' LiveConvolver, with no
// block of buffering of its own, so that nothing is added to the filter's own
// delay. The window's stream keeps its 2048-frame blocks (BlockProcessor), which
// its analysers need; this one takes no spectra.
//
// The sound comes as separate channel buffers (the host's own layout under
// JACK), so that nothing is interleaved only to be taken apart again.
//
// Threads: prepare() on the audio process's main thread while no stream runs
// (it allocates and plans). process() on the audio thread, real-time safe.
// take_muted() and take_period_change() on any thread, lock-free.
namespace ostrel {

class PeriodProcessor {
 public:
  static constexpr std::size_t channels = 2;

  // coeffs empty: every period is a copy. period: the frames the filter takes
  // at a time (a power of two, 32 to 8192); sample_rate sets the runaway
  // guard's count of periods. The first filtered period makes the live start
  // (apply_live_start() in bandpass_design.h).
  void prepare(std::span<const double> coeffs, std::size_t period, double sample_rate);

  std::size_t period() const noexcept { return period_; }

  // One callback's sound: in[c] and out[c] hold `frames` samples of channel c
  // (in null: silence). A whole number of periods is filtered period by
  // period; any other count means that the server changed its period under the
  // stream: that callback plays silence and take_period_change() tells the
  // count, so that the stream is opened again for it. With filter_active false
  // (or no coefficients) the sound is copied bit for bit; the filter starts
  // afresh, with the live start, when it is switched on again.

  void process(const float* const* in, float* const* out, std::size_t frames,
               bool filter_active) noexcept;

  // True exactly once after the runaway guard muted the output.
  bool take_muted() noexcept { return muted_.exchange(false, std::memory_order_acquire); }
  // The frame count of a callback that did not fit the period, once; 0 when
  // none came since the last take.
  std::uint32_t take_period_change() noexcept {
    return period_change_.exchange(0, std::memory_order_acquire);
  }

 private:
  std::size_t period_ = 0;
  bool filtering_ = false;  // the last period went through the convolvers
  LiveConvolver convolvers_[channels];
  std::vector<float> silence_;  // one period
  RunawayGuard runaway_;
  std::atomic<bool> muted_{false};
  std::atomic<std::uint32_t> period_change_{0};
};

}  // namespace ostrel
