// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/period_processor.h"

#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <numbers>

#include "dsp/block_processor.h"

namespace ostrel {
namespace {

// Not NaN and not infinite, in one comparison.
bool finite(float sample) noexcept { return std::fabs(sample) <= FLT_MAX; }

bool all_finite(const float* samples, std::size_t count) noexcept {
  bool ok = true;
  for (std::size_t t = 0; t < count; ++t) ok &= finite(samples[t]);
  return ok;
}

}  // namespace

PeriodProcessor::PeriodProcessor() = default;

PeriodProcessor::~PeriodProcessor() { free_engines(); }

void PeriodProcessor::free_engines() noexcept {
  delete offered_.exchange(nullptr, std::memory_order_acquire);
  collect();
  if (incoming_ != playing_) delete incoming_;
  delete playing_;
  incoming_ = nullptr;
  playing_ = nullptr;
}

void PeriodProcessor::prepare(std::span<const double> coeffs, std::size_t period,
                              double sample_rate, int wake_fd) {
  free_engines();
  auto first = std::make_unique<PeriodEngine>(coeffs, period, 0);
  wake_fd_ = wake_fd;
  warm_left_ = 0;
  fading_ = false;
  filtering_ = false;
  resume_ = false;
  const auto fade_frames =
      std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(fade_seconds * sample_rate)));
  fade_.resize(fade_frames);
  for (std::size_t t = 0; t < fade_frames; ++t) {
    const double phase =
        std::numbers::pi * static_cast<double>(t + 1) / static_cast<double>(fade_frames + 1);
    fade_[t] = static_cast<float>(0.5 - 0.5 * std::cos(phase));
  }
  fade_at_ = 0;
  fade_in_at_ = fade_frames;
  warm_up_limit_frames_ = static_cast<std::size_t>(std::lround(warm_up_limit * sample_rate));
  for (std::vector<float>& scratch : scratch_) scratch.assign(max_call_frames, 0.0F);
  silence_.assign(max_call_frames, 0.0F);
  runaway_.prepare(BlockProcessor::runaway_peak, BlockProcessor::runaway_seconds,
                   static_cast<double>(period) / sample_rate, BlockProcessor::mute_ramp_seconds,
                   sample_rate);
  misfit_.store(0, std::memory_order_relaxed);
  nonfinite_.store(0, std::memory_order_relaxed);
  muted_.store(false, std::memory_order_relaxed);
  playing_ = first.release();
  publish(*playing_);
}

void PeriodProcessor::publish(const PeriodEngine& engine) noexcept {
  playing_period_.store(engine.period(), std::memory_order_release);
  playing_serial_.store(engine.serial(), std::memory_order_release);
}

void PeriodProcessor::offer(std::unique_ptr<PeriodEngine> engine) {
  collect();
  // An engine offered before and not yet taken gives way to this one.
  delete offered_.exchange(engine.release(), std::memory_order_acq_rel);
}

void PeriodProcessor::collect() noexcept {
  for (std::atomic<PeriodEngine*>& slot : retired_) {
    delete slot.exchange(nullptr, std::memory_order_acquire);
  }
}

void PeriodProcessor::retire(PeriodEngine* engine) noexcept {
  if (engine == nullptr) return;
  // One writer (this thread) fills empty slots; the main thread empties them.
  // It collects before each offer, and each offer retires at most two
  // engines, so a slot is always free.
  for (std::atomic<PeriodEngine*>& slot : retired_) {
    if (slot.load(std::memory_order_relaxed) == nullptr) {
      slot.store(engine, std::memory_order_release);
      return;
    }
  }
}

void PeriodProcessor::wake() noexcept {
  if (wake_fd_ < 0) return;
  const std::uint64_t one = 1;
  // Non-blocking; a counter already raised needs no second write.
  static_cast<void>(::write(wake_fd_, &one, sizeof one));
}

void PeriodProcessor::take_offer(std::size_t frames) noexcept {
  PeriodEngine* offered = offered_.exchange(nullptr, std::memory_order_acquire);
  if (offered == nullptr) return;
  retire(incoming_);
  incoming_ = nullptr;
  fading_ = false;
  if (playing_ == nullptr || resume_ || !playing_->fits(frames)) {
    // Nothing plays to fade from: the new engine plays at once, faded in from
    // its live start.
    retire(playing_);
    playing_ = offered;
    resume_ = true;
    publish(*playing_);
    return;
  }
  // Fed beside the one that plays until its past is the same input, then faded to.
  incoming_ = offered;
  incoming_->reset();
  warm_left_ = std::min(incoming_->taps() > 0 ? incoming_->taps() - 1 : 0, warm_up_limit_frames_);
  fade_at_ = 0;
}

void PeriodProcessor::finish_fade() noexcept {
  retire(playing_);
  playing_ = incoming_;
  incoming_ = nullptr;
  fading_ = false;
  publish(*playing_);
  // The main thread answers the filter's change at once.
  wake();
}

void PeriodProcessor::silence(float* const* out, std::size_t frames) noexcept {
  for (std::size_t c = 0; c < channels; ++c) std::fill(out[c], out[c] + frames, 0.0F);
}

void PeriodProcessor::misfit(float* const* out, std::size_t frames) noexcept {
  silence(out, frames);
  resume_ = true;
  misfit_.store(static_cast<std::uint32_t>(frames), std::memory_order_release);
  wake();
}

void PeriodProcessor::mute_not_finite(float* const* out, std::size_t frames) noexcept {
  // The sound resumes afresh with the first finite callback, from the engine
  // that was to take over, whose past is forgotten as well.
  silence(out, frames);
  if (incoming_ != nullptr) finish_fade();
  resume_ = true;
  nonfinite_.fetch_add(1, std::memory_order_release);
}

void PeriodProcessor::process(const float* const* in, float* const* out, std::size_t frames,
                              bool filter_active) noexcept {
  if (frames > max_call_frames) {
    misfit(out, frames);
    return;
  }
  const float* source[channels];
  bool input_finite = true;
  for (std::size_t c = 0; c < channels; ++c) {
    source[c] = in != nullptr && in[c] != nullptr ? in[c] : silence_.data();
    input_finite &= all_finite(source[c], frames);
  }
  take_offer(frames);
  if (playing_ == nullptr || frames == 0) {
    silence(out, frames);
    return;
  }
  if (!input_finite) {
    // Nothing of it enters an engine.
    mute_not_finite(out, frames);
    return;
  }
  PeriodEngine& engine = *playing_;
  if (!engine.fits(frames)) {
    misfit(out, frames);
    return;
  }
  const bool filter = filter_active && engine.filters();
  if (resume_ || (filter && !filtering_)) {
    engine.reset();
    engine.arm_live_start();
  }
  if (resume_) {
    fade_in_at_ = 0;
    resume_ = false;
  }
  filtering_ = filter;

  PeriodEngine* next = incoming_;
  if (next != nullptr && !next->fits(frames)) {
    // Its warm-up starts again with the callbacks that it fits.
    next->reset();
    warm_left_ = std::min(next->taps() > 0 ? next->taps() - 1 : 0, warm_up_limit_frames_);
    fading_ = false;
    next = nullptr;
  }
  const std::size_t period = engine.period();
  // The next engine first: out may be the input's own buffer.
  if (next != nullptr) {
    const bool next_filters = filter_active && next->filters();
    for (std::size_t done = 0; done < frames; done += next->period()) {
      for (std::size_t c = 0; c < channels; ++c) {
        float* to = scratch_[c].data() + done;
        if (next_filters) {
          next->process(c, source[c] + done, to);
        } else {
          std::memcpy(to, source[c] + done, next->period() * sizeof(float));
        }
      }
    }
  }
  for (std::size_t done = 0; done < frames; done += period) {
    for (std::size_t c = 0; c < channels; ++c) {
      if (filter) {
        engine.process(c, source[c] + done, out[c] + done);
      } else if (out[c] + done != source[c] + done) {
        std::memmove(out[c] + done, source[c] + done, period * sizeof(float));
      }
    }
  }

  if (next != nullptr) {
    if (!fading_) {
      warm_left_ = warm_left_ > frames ? warm_left_ - frames : 0;
      // The fade starts with the next callback, its first frame already faded.
      fading_ = warm_left_ == 0;
      fade_at_ = 0;
    } else {
      const std::size_t fade_frames = fade_.size();
      const std::size_t start = fade_at_;
      for (std::size_t c = 0; c < channels; ++c) {
        const float* to = scratch_[c].data();
        std::size_t at = start;
        for (std::size_t t = 0; t < frames; ++t) {
          const float gain = at < fade_frames ? fade_[at++] : 1.0F;
          out[c][t] += gain * (to[t] - out[c][t]);
        }
        fade_at_ = at;
      }
      if (fade_at_ >= fade_frames) finish_fade();
    }
  }

  if (fade_in_at_ < fade_.size()) {
    const std::size_t start = fade_in_at_;
    for (std::size_t c = 0; c < channels; ++c) {
      std::size_t at = start;
      for (std::size_t t = 0; t < frames && at < fade_.size(); ++t) out[c][t] *= fade_[at++];
      fade_in_at_ = at;
    }
  }

  bool output_finite = true;
  for (std::size_t c = 0; c < channels; ++c) output_finite &= all_finite(out[c], frames);
  if (!output_finite) {
    // A finite input so large that the sums overflowed: muted as input that is
    // not finite.
    mute_not_finite(out, frames);
    return;
  }
  for (std::size_t done = 0; done < frames; done += period) {
    float* const period_out[channels] = {out[0] + done, out[1] + done};
    if (runaway_.guard(period_out, 1, period)) muted_.store(true, std::memory_order_release);
  }
}

}  // namespace ostrel
