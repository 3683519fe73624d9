// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/block_processor.h"

#include <cmath>
#include <limits>

#include "dsp/runaway_guard.h"
#include "dsp/spectrum_pair_ring.h"

#include "dsp/bandpass_design.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <string_view>

namespace ostrel {
namespace {

constexpr std::size_t channels = 2;


// How much of the states an unfiltered block writes back, in filtered blocks'
// worth of work: the block stays well inside its period (about 9 ms of 42.7 for
// both channels at the longest filter the design makes), and the states of
// filters of up to about 16000 taps, every filter the window designs among them,
// are back in the spans after the first one. Longer ones take more blocks.
constexpr std::size_t write_back_blocks = 4;

constexpr unsigned status_count_shift = 16;
constexpr std::uint64_t status_flag_mask = (std::uint64_t{1} << status_count_shift) - 1;
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

}  // namespace


struct BlockProcessor::Impl {
  std::size_t frames = 0;
  FirFilter filter_left;
  FirFilter filter_right;
  // Where the channel states are: in the spans; in the engines (the spans keep
  // what the engines took); or in the engines while a write-back to the spans is
  // under way, which unfiltered blocks carry on.
  enum class States { in_spans, in_engines, writing_back };
  States states = States::in_spans;
  Spectra spectra = Spectra::taken;
  std::unique_ptr<DbSpectrum> spectrum;  // none when skipped
  std::vector<double> input_spectrum;
  std::vector<double> output_spectrum;
  // The left channel of a block shorter than the prepared length, zero-padded, and
  // silence standing in for a missing input buffer.
  std::vector<float> padded;
  std::vector<float> silence;
  // Set by prepare() with coefficients, cleared by the first filtered block.
  bool live_start_pending = false;
  // Touched by process() alone.
  RunawayGuard runaway;

  void capture(const float* interleaved, std::size_t block_length, double lo, double hi,
               std::vector<double>& out) noexcept;
  void write_back(std::span<double> state_left, std::span<double> state_right,
                  std::size_t blocks) noexcept;
};

void BlockProcessor::Impl::write_back(std::span<double> state_left,
                                      std::span<double> state_right,
                                      std::size_t blocks) noexcept {
  if (states == States::in_spans) {
    return;
  }
  if (states == States::in_engines) {
    filter_left.begin_get_state(state_left);
    filter_right.begin_get_state(state_right);
    states = States::writing_back;
  }
  const bool left_done = filter_left.continue_get_state(state_left, blocks);
  const bool right_done = filter_right.continue_get_state(state_right, blocks);
  if (left_done && right_done) {
    states = States::in_spans;
  }
}

void BlockProcessor::Impl::capture(const float* interleaved, std::size_t block_length,
                                   double lo, double hi, std::vector<double>& out) noexcept {
  if (!spectrum || frames == 0) {
    return;
  }
  if (block_length >= frames) {
    spectrum->compute(interleaved, channels, lo, hi, out);
    return;
  }
  std::fill(padded.begin(), padded.end(), 0.0F);
  for (std::size_t t = 0; t < block_length; ++t) {
    padded[t] = interleaved[t * channels];
  }
  spectrum->compute(padded.data(), 1, lo, hi, out);
}

// Ready for blocks of the stream's length from the start, copying until prepare()
// brings coefficients.
BlockProcessor::BlockProcessor() : impl_(std::make_unique<Impl>()) {
  prepare({}, block_frames);
}
BlockProcessor::~BlockProcessor() = default;

void BlockProcessor::prepare(std::span<const double> coeffs, std::size_t frames,
                             double sample_rate, Spectra spectra) {
  auto impl = std::make_unique<Impl>();
  impl->frames = frames;
  impl->filter_left.prepare(coeffs, std::max<std::size_t>(frames, 1));
  impl->filter_right.prepare(coeffs, std::max<std::size_t>(frames, 1));
  impl->spectra = spectra;
  if (frames > 0 && spectra == Spectra::taken) {
    impl->spectrum = std::make_unique<DbSpectrum>(frames);
  }
  impl->input_spectrum.assign(frames, 0.0);
  impl->output_spectrum.assign(frames, 0.0);
  impl->padded.assign(frames, 0.0F);
  impl->silence.assign(frames * channels, 0.0F);
  impl->live_start_pending = !coeffs.empty();
  const double block_seconds =
      static_cast<double>(std::max<std::size_t>(frames, 1)) / sample_rate;
  impl->runaway.prepare(runaway_peak, runaway_seconds, block_seconds, mute_ramp_seconds,
                        sample_rate);
  impl_ = std::move(impl);
}

bool BlockProcessor::take_muted() noexcept {
  // Acquire pairs with the audio thread's release: the silence is in place.
  return muted_.exchange(false, std::memory_order_acquire);
}

BlockStatus BlockProcessor::take_status() noexcept {
  const std::uint64_t taken = status_.exchange(0, std::memory_order_relaxed);
  return BlockStatus{static_cast<unsigned long>(taken & status_flag_mask),
                     taken >> status_count_shift};
}

bool BlockProcessor::process_block(const float* indata, float* outdata, std::size_t frames,
                                   unsigned long status_flags, bool filter_active,
                                   std::span<double> state_left,
                                   std::span<double> state_right) noexcept {
  Impl& impl = *impl_;

  if (status_flags != 0) {
    // Gathered without a system call; the GUI thread writes the line.
    std::uint64_t old = status_.load(std::memory_order_relaxed);
    while (!status_.compare_exchange_weak(
        old, (old + (std::uint64_t{1} << status_count_shift)) | (status_flags & status_flag_mask),
        std::memory_order_relaxed)) {
    }
  }

  // PortAudio hands a full-duplex callback both buffers; should the input ever be
  // missing, the block is processed as silence of the prepared length.
  if (indata == nullptr) {
    frames = std::min(frames, impl.frames);
    indata = impl.silence.data();
  }

  // Input that is not finite (a broken source, a plug-in upstream) never
  // reaches the engines or the output: the block plays silence, its spectra
  // are dropped, and the filter goes on from its past with the next block.
  bool input_finite = true;
  for (std::size_t i = 0; i < frames * channels; ++i) {
    input_finite &= std::fabs(indata[i]) <= std::numeric_limits<float>::max();
  }
  if (!input_finite) {
    std::fill(outdata, outdata + frames * channels, 0.0F);
    nonfinite_.fetch_add(1, std::memory_order_release);
    return false;
  }

  impl.capture(indata, frames, input_floor_db, input_ceiling_db, impl.input_spectrum);

  const FirFilter& filter = impl.filter_left;
  const std::size_t state_length = filter.num_taps() - (filter.prepared() ? 1 : 0);
  const bool filter_ready = filter.prepared() && state_left.size() == state_length &&
                            state_right.size() == state_length;
  if (filter_active && filter_ready) {
    if (impl.states == Impl::States::in_spans && frames > 0) {
      if (impl.live_start_pending) {
        apply_live_start(state_left, indata[0]);
        apply_live_start(state_right, indata[1]);
        impl.live_start_pending = false;
      }
      impl.filter_left.set_state(state_left);
      impl.filter_right.set_state(state_right);
      impl.states = Impl::States::in_engines;
    } else if (impl.states == Impl::States::writing_back) {
      // A write-back left half done is dropped: the engines still hold the states.
      impl.states = Impl::States::in_engines;
    }
    impl.filter_left.process(indata, channels, outdata, channels, frames);
    impl.filter_right.process(indata + 1, channels, outdata + 1, channels, frames);
  } else {
    if (filter_ready) {
      impl.write_back(state_left, state_right, write_back_blocks);
    }
    if (outdata != indata) {
      std::memmove(outdata, indata, frames * channels * sizeof(float));
    }
  }

  // A finite input beyond what a float output holds: those samples play silence.
  for (std::size_t i = 0; i < frames * channels; ++i) {
    if (!(std::fabs(outdata[i]) <= std::numeric_limits<float>::max())) outdata[i] = 0.0F;
  }

  float* const channel_starts[channels] = {outdata, outdata + 1};
  if (impl.runaway.guard(channel_starts, channels, frames)) {
    muted_.store(true, std::memory_order_release);
  }

  if (impl.spectra == Spectra::skipped) {
    return false;
  }
  impl.capture(outdata, frames, output_floor_db, output_ceiling_db, impl.output_spectrum);
  return true;
}

void BlockProcessor::process(const float* indata, float* outdata, std::size_t frames,
                             unsigned long status_flags, bool filter_active,
                             std::span<double> state_left, std::span<double> state_right,
                             SpectrumPairRing& spectra) noexcept {
  if (process_block(indata, outdata, frames, status_flags, filter_active, state_left,
                    state_right)) {
    static_cast<void>(spectra.push(impl_->input_spectrum, impl_->output_spectrum));
  }
}

void BlockProcessor::sync_states(std::span<double> state_left,
                                 std::span<double> state_right) noexcept {
  Impl& impl = *impl_;
  const std::size_t state_length = impl.filter_left.num_taps() - 1;
  if (impl.filter_left.prepared() && state_left.size() == state_length &&
      state_right.size() == state_length) {
    // Whole, into these spans, whatever unfiltered blocks had begun.
    if (impl.states == Impl::States::writing_back) {
      impl.states = Impl::States::in_engines;
    }
    impl.write_back(state_left, state_right, static_cast<std::size_t>(-1));
  }
}

}  // namespace ostrel
