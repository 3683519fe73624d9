// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "dsp/period_engine.h"
#include "dsp/runaway_guard.h"

// The per-period work of the headless service's stream: each period of the
// sound server, as it comes, through both channels' engine (PeriodEngine),
// with no block of buffering of its own, so that nothing is added to the
// filter's own delay. The window's stream keeps its 2048-frame blocks
// (BlockProcessor), which its analysers need; this one takes no spectra.
//
// The sound comes as separate channel buffers (the host's own layout under
// JACK and PipeWire), so that nothing is interleaved only to be taken apart.
//
// Engines change while the sound plays, without a new stream:
// - a new filter (offer() with the stream's period): the audio thread feeds it
//   beside the one that plays until its past is the same input (the filter's
//   length, at most warm_up_limit seconds), then cross-fades to it over
//   fade_seconds. Nothing drops, and the fade is between two exact filters.
// - a new period: a callback that is no whole number of the engine's periods
//   plays silence and is told by take_misfit() (and a write to the wake
//   descriptor); the main thread prepares an engine for it and offers it, and
//   the sound fades in again from the live start. The gap is the preparation's
//   time.
// - input that is not finite (NaN, infinity): that callback plays silence and
//   the engines forget their past, so that nothing not finite ever reaches the
//   output; the sound fades in again, from the live start, with the first
//   finite callback. take_nonfinite() counts those callbacks.
//
// Threads:
// - prepare(): the audio process's main thread while no stream runs (it
//   allocates and plans).
// - process(): the audio thread, real-time safe (no allocation, no lock; a
//   period change writes 8 bytes to a non-blocking eventfd, as PipeWire's own
//   loops wake their main thread).
// - offer(), collect(), take_misfit(), playing_serial(), take_muted(),
//   take_nonfinite(), engine_period(): the main thread while the stream runs;
//   lock-free, they never wait on the audio thread.
namespace ostrel {

class PeriodProcessor {
 public:
  static constexpr std::size_t channels = PeriodEngine::channels;
  static constexpr double fade_seconds = 0.02;
  static constexpr double warm_up_limit = 0.5;
  // The most frames one callback brings.
  static constexpr std::size_t max_call_frames = 8192;

  PeriodProcessor();
  ~PeriodProcessor();
  PeriodProcessor(const PeriodProcessor&) = delete;
  PeriodProcessor& operator=(const PeriodProcessor&) = delete;

  // coeffs empty: every period is a copy. period: the frames the engine takes
  // at a time (LiveConvolver::accepts_period()); sample_rate sets the fades
  // and the runaway guard. wake_fd: an eventfd written when a callback fits no
  // period (-1: none). The first filtered period makes the live start
  // (apply_live_start() in bandpass_design.h). Throws as LiveConvolver does.
  void prepare(std::span<const double> coeffs, std::size_t period, double sample_rate,
               int wake_fd = -1);

  // The period of the engine that plays.
  std::size_t period() const noexcept { return engine_period(); }
  std::size_t engine_period() const noexcept {
    return playing_period_.load(std::memory_order_acquire);
  }

  // One callback's sound: in[c] and out[c] hold `frames` samples of channel c
  // (in null: silence; in and out may be the same buffers). A whole number of
  // the engine's periods is filtered period by period. With filter_active
  // false (or no coefficients) the sound is copied bit for bit; the filter
  // starts afresh, with the live start, when it is switched on again.
  void process(const float* const* in, float* const* out, std::size_t frames,
               bool filter_active) noexcept;

  // Hands an engine to the audio thread, which takes it at its next callback:
  // cross-faded from the one that plays where both fit the callbacks, faded
  // in from silence where the one that plays cannot play. An engine offered
  // before and not yet taken is replaced (and freed here).
  void offer(std::unique_ptr<PeriodEngine> engine);
  // Frees the engines that the audio thread has let go of.
  void collect() noexcept;
  // The serial of the engine that plays alone (the fade to it finished).
  std::uint64_t playing_serial() const noexcept {
    return playing_serial_.load(std::memory_order_acquire);
  }

  // The frame count of a callback that fitted no period of the engine that
  // plays, once; 0 when none came since the last take.
  std::uint32_t take_misfit() noexcept {
    return misfit_.exchange(0, std::memory_order_acquire);
  }
  // True exactly once after the runaway guard muted the output.
  bool take_muted() noexcept { return muted_.exchange(false, std::memory_order_acquire); }
  // Callbacks muted for input that was not finite, since the last take.
  std::uint64_t take_nonfinite() noexcept {
    return nonfinite_.exchange(0, std::memory_order_acquire);
  }

 private:
  static constexpr std::size_t retired_slots = 8;

  // Hands an engine back to the main thread, which frees it (collect()).
  void retire(PeriodEngine* engine) noexcept;
  void take_offer(std::size_t frames) noexcept;
  void finish_fade() noexcept;
  void silence(float* const* out, std::size_t frames) noexcept;
  // A callback that fits no period of the engine: silence, told to the main thread.
  void misfit(float* const* out, std::size_t frames) noexcept;
  // A callback with samples that are not finite: silence, and afresh after it.
  void mute_not_finite(float* const* out, std::size_t frames) noexcept;
  void wake() noexcept;

  void publish(const PeriodEngine& engine) noexcept;
  void free_engines() noexcept;

  int wake_fd_ = -1;

  // Audio thread's.
  PeriodEngine* playing_ = nullptr;
  PeriodEngine* incoming_ = nullptr;   // warming up, then fading in
  std::size_t warm_left_ = 0;          // frames still to feed before the fade
  std::size_t fade_at_ = 0;            // position in fade_ of the cross-fade
  bool fading_ = false;
  bool filtering_ = false;             // the last period went through the filter
  bool resume_ = true;                 // the next sound starts afresh (live start, fade in)
  std::size_t fade_in_at_ = 0;         // position in fade_ of a fade from silence
  std::size_t warm_up_limit_frames_ = 0;
  std::vector<float> fade_;            // 0 up to 1, raised cosine
  std::vector<float> scratch_[channels];
  std::vector<float> silence_;
  RunawayGuard runaway_;

  // Between the threads.
  std::atomic<PeriodEngine*> offered_{nullptr};
  std::array<std::atomic<PeriodEngine*>, retired_slots> retired_{};
  std::atomic<std::size_t> playing_period_{0};
  std::atomic<std::uint64_t> playing_serial_{0};
  std::atomic<bool> muted_{false};
  std::atomic<std::uint32_t> misfit_{0};
  std::atomic<std::uint64_t> nonfinite_{0};
};

}  // namespace ostrel
