// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/live_convolver.h"

#include "dsp/bandpass_design.h"
#include "dsp/fftw_plan.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace ostrel {

namespace {

// Spectra are stored as split real and imaginary rows padded to whole 64-byte
// lines, so that every row has the alignment the plans were made for and the
// products run in whole vectors.
constexpr std::size_t row_padding = 16;

std::size_t padded_bins(std::size_t partition) noexcept {
  return (partition + 1 + row_padding - 1) / row_padding * row_padding;
}

// Choices measured with ostrel-bench (BM_LiveConvolverLayout: two channels, the
// time per 2048 frames and the longest single call) on the 2-core development
// machine:
// - Levels eight times the one before beat four and two times on average (a
//   million taps at P = 256: 285, 308 and 440 us per 2048 frames; 100001: 92,
//   109 and 140 us), with the same longest call.
// - Partitions of 65536 run a million taps a third faster on average (about 210
//   us at P = 256) but their two transforms make single calls of 1 to 2.5 ms,
//   most of a 256-frame period; 16384 keeps the longest call near 0.2 to 0.4 ms.
// - Later levels that start at D >= 2Q (level_lag 2) halve the longest call
//   against D = Q (a million taps at P = 32: 226 against 402 us; at P = 256: 231
//   against 509 us) for 5 to 10 % more on average (409 against 385 us, 359
//   against 326 us).
// - A new level pays once it saves more partitions' products than
//   transform_weight·log2(2Q) (about 20 at 2Q = 8192); 0.75 and 1.5 tie, 3
//   keeps 10001 taps at P = 256 on one level, 10 % slower.
constexpr double default_transform_weight = 1.5;
constexpr std::size_t default_max_partition = 16384;
constexpr std::size_t default_level_ratio = 8;
constexpr std::size_t default_level_lag = 2;

// The same reasoning as FirFilter's products: on GCC for x86-64 the hot loop is
// also compiled for the 256- and 512-bit levels and picked at load time. Not
// under ThreadSanitizer, whose instrumentation of the picking function crashes
// the program before its runtime has started.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && \
    !defined(__SANITIZE_THREAD__)
#define OSTREL_LIVE_VECTOR_LEVELS \
  __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define OSTREL_LIVE_VECTOR_LEVELS
#endif

// sum += x·h over n complex values in split rows (n a multiple of row_padding).
OSTREL_LIVE_VECTOR_LEVELS
void multiply_add(const float* __restrict x_re, const float* __restrict x_im,
                  const float* __restrict h_re, const float* __restrict h_im,
                  float* __restrict sum_re, float* __restrict sum_im, std::size_t n) noexcept {
  for (std::size_t k = 0; k < n; ++k) {
    sum_re[k] += x_re[k] * h_re[k] - x_im[k] * h_im[k];
    sum_im[k] += x_re[k] * h_im[k] + x_im[k] * h_re[k];
  }
}

// FFTW's transforms use its vector code only on interleaved complex values (with
// split-format plans BM_LiveConvolver took 42 us at 101 taps, against 20 us),
// while the products want split rows: each transform is converted, a pass that
// costs a few per cent of it.
void split(const float* __restrict packed, float* __restrict re, float* __restrict im,
           std::size_t n) noexcept {
  for (std::size_t k = 0; k < n; ++k) {
    re[k] = packed[2 * k];
    im[k] = packed[2 * k + 1];
  }
}

void interleave(const float* __restrict re, const float* __restrict im,
                float* __restrict packed, std::size_t n) noexcept {
  for (std::size_t k = 0; k < n; ++k) {
    packed[2 * k] = re[k];
    packed[2 * k + 1] = im[k];
  }
}

// FFTW_ESTIMATE plans at once and always the same way. FFTW_MEASURE's plans ran
// BM_LiveConvolver within the machine's noise of these (19 against 20 us at 101
// taps, 298 against 289 us at a million) and timing them would stall the first
// start of every ostrel-live.
constexpr unsigned planner_flags = FFTW_ESTIMATE;

struct LiveLevelState {
  LiveConvolverLevel layout;
  std::size_t lag = 0;       // offset / partition (0 on level 0)
  std::size_t calls = 1;     // calls per period of `partition` frames
  std::size_t row = 0;       // padded bins: a spectrum is a real row then an imaginary row
  std::size_t slots = 0;     // input spectra held
  FftwFloatBuffer kernels;   // count spectra of the partitions, scaled by 1/(2Q)
  FftwFloatBuffer spectra;   // ring of input spectra, `newest` the latest
  FftwFloatBuffer sum;       // products for the next Q outputs
  FftwFloatBuffer input;     // the last 2Q inputs (level 0: the previous and this call's)
  FftwFloatBuffer output;    // the inverse transform; its second half is the outputs
  FftwFloatBuffer packed;    // FFTW's interleaved spectrum, Q+1 complex values

  fftwf_complex* packed_complex() const noexcept {
    return reinterpret_cast<fftwf_complex*>(packed.get());
  }
  FftwfPlan forward;
  FftwfPlan inverse;
  std::size_t newest = 0;
  std::size_t phase = 0;     // calls since the start of the current period

  float* spectrum(std::size_t slot) const noexcept { return spectra.get() + slot * 2 * row; }
  float* kernel(std::size_t j) const noexcept { return kernels.get() + j * 2 * row; }
  // The spectrum of the input block `age` blocks before the newest.
  float* past(std::size_t age) const noexcept {
    return spectrum((newest + slots - age % slots) % slots);
  }
  void add_product(std::size_t age, std::size_t j) noexcept {
    const float* x = past(age);
    const float* h = kernel(j);
    multiply_add(x, x + row, h, h + row, sum.get(), sum.get() + row, row);
  }
  void push_input_spectrum() noexcept {
    newest = (newest + 1) % slots;
    float* x = spectrum(newest);
    forward.execute_r2c(input.get(), packed_complex());
    split(packed.get(), x, x + row, layout.partition + 1);
  }
  void transform_sum() noexcept {
    interleave(sum.get(), sum.get() + row, packed.get(), layout.partition + 1);
    inverse.execute_c2r(packed_complex(), output.get());
    std::fill_n(sum.get(), 2 * row, 0.0F);
  }
  void reset() noexcept {
    std::fill_n(spectra.get(), slots * 2 * row, 0.0F);
    std::fill_n(sum.get(), 2 * row, 0.0F);
    std::fill_n(input.get(), 2 * layout.partition, 0.0F);
    std::fill_n(output.get(), 2 * layout.partition, 0.0F);
    newest = 0;
    phase = 0;
  }
};

}  // namespace

struct LiveConvolver::Impl {
  std::size_t period = 0;
  std::size_t taps = 0;
  std::vector<LiveConvolverLevel> layout;
  std::vector<LiveLevelState> levels;
  FftwFloatBuffer block;   // this call's input, read before any output is written
  FftwFloatBuffer mix;     // this call's output
  std::vector<float> steady;  // steady_state(), N-1 values
  bool live_start_armed = false;
  std::size_t tail_position = 0;  // of `steady`; steady.size() when no live start runs
  float tail_scale = 0.0F;

  void reset() noexcept {
    for (LiveLevelState& level : levels) {
      level.reset();
    }
    live_start_armed = false;
    tail_position = steady.size();
  }
};

namespace {

std::vector<LiveConvolverLevel> lay_out(std::size_t taps, std::size_t period,
                                        LiveConvolverOptions options) {
  // Every partition is the period times a power of two, so that each level's
  // blocks end on a call's boundary: the longest is the largest such within the
  // limit (the limit rounded up to a power of two, as for a power-of-two period).
  const std::size_t limit = std::bit_ceil(options.max_partition == 0 ? default_max_partition
                                                                      : options.max_partition);
  const std::size_t max_partition = period * std::bit_floor(std::max<std::size_t>(1, limit / period));
  const std::size_t ratio = std::max<std::size_t>(
      2, std::bit_ceil(options.level_ratio == 0 ? default_level_ratio : options.level_ratio));
  const std::size_t lag = options.level_lag == 0 ? default_level_lag : options.level_lag;
  const double weight =
      options.transform_weight > 0.0 ? options.transform_weight : default_transform_weight;
  const auto transform_cost = [weight](std::size_t partition) {
    return weight * std::log2(2.0 * static_cast<double>(partition));
  };
  std::vector<LiveConvolverLevel> levels{{period, 0, 0}};
  std::size_t end = 0;
  while (end < taps) {
    LiveConvolverLevel& current = levels.back();
    const std::size_t next = std::min(current.partition * ratio, max_partition);
    if (next > current.partition && end >= lag * next && end % next == 0) {
      const std::size_t rest = taps - end;
      const auto stay = static_cast<double>((rest + current.partition - 1) / current.partition);
      const double go =
          transform_cost(next) + static_cast<double>((rest + next - 1) / next);
      if (go < stay) {
        levels.push_back({next, end, 0});
        continue;
      }
    }
    ++current.count;
    end += current.partition;
  }
  return levels;
}

void make_level(LiveLevelState& level, std::span<const float> coeffs, std::size_t period) {
  const std::size_t q = level.layout.partition;
  const std::size_t n = level.layout.count;
  level.lag = level.layout.offset / q;
  level.calls = q / period;
  level.row = padded_bins(q);
  // Level 0 reads its n newest spectra; a later one, from the period before its
  // outputs, spectra up to lag - 2 + n blocks old, and the newest at its call.
  level.slots = level.lag == 0 ? n : n + level.lag;
  level.kernels = fftw_float_buffer(n * 2 * level.row);
  level.spectra = fftw_float_buffer(level.slots * 2 * level.row);
  level.sum = fftw_float_buffer(2 * level.row);
  level.input = fftw_float_buffer(2 * q);
  level.output = fftw_float_buffer(2 * q);
  level.packed = fftw_float_buffer(2 * (q + 1));

  const int length = static_cast<int>(2 * q);
  float* input = level.input.get();
  fftwf_complex* packed = level.packed_complex();
  float* output = level.output.get();
  level.forward = FftwfPlan::create(
      [&] { return fftwf_plan_dft_r2c_1d(length, input, packed, planner_flags); });
  level.inverse = FftwfPlan::create([&] {
    return fftwf_plan_dft_c2r_1d(length, packed, output, planner_flags | FFTW_DESTROY_INPUT);
  });

  const float scale = 1.0F / static_cast<float>(2 * q);
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t first = level.layout.offset + j * q;
    const std::size_t last = std::min(first + q, coeffs.size());
    std::fill_n(input, 2 * q, 0.0F);
    for (std::size_t m = first; m < last; ++m) {
      input[m - first] = coeffs[m] * scale;
    }
    float* h = level.kernel(j);
    level.forward.execute_r2c(input, packed);
    split(level.packed.get(), h, h + level.row, q + 1);
  }
  level.reset();
}

}  // namespace

LiveConvolver::LiveConvolver() : impl_(std::make_unique<Impl>()) {}
LiveConvolver::~LiveConvolver() = default;
LiveConvolver::LiveConvolver(LiveConvolver&&) noexcept = default;
LiveConvolver& LiveConvolver::operator=(LiveConvolver&&) noexcept = default;

void LiveConvolver::prepare(std::span<const double> coeffs, std::size_t period,
                            LiveConvolverOptions options) {
  impl_ = std::make_unique<Impl>();
  if (coeffs.empty()) {
    throw std::invalid_argument("a live convolver needs at least one tap");
  }
  if (!accepts_period(period)) {
    throw std::invalid_argument("a live convolver's period is from 16 to 8192 frames");
  }
  auto impl = std::make_unique<Impl>();
  impl->period = period;
  impl->taps = coeffs.size();
  const std::vector<float> rounded(coeffs.begin(), coeffs.end());
  impl->layout = lay_out(coeffs.size(), period, options);
  impl->levels.resize(impl->layout.size());
  for (std::size_t i = 0; i < impl->layout.size(); ++i) {
    impl->levels[i].layout = impl->layout[i];
    make_level(impl->levels[i], rounded, period);
  }
  impl->block = fftw_float_buffer(period);
  impl->mix = fftw_float_buffer(period);
  const std::vector<double> steady = steady_state(std::vector<double>(coeffs.begin(), coeffs.end()));
  impl->steady.assign(steady.begin(), steady.end());
  impl->reset();
  impl_ = std::move(impl);
}

bool LiveConvolver::prepared() const noexcept {
  return impl_->taps > 0;
}

std::size_t LiveConvolver::period() const noexcept {
  return impl_->period;
}

std::size_t LiveConvolver::num_taps() const noexcept {
  return impl_->taps;
}

std::span<const LiveConvolverLevel> LiveConvolver::levels() const noexcept {
  return impl_->layout;
}

void LiveConvolver::arm_live_start() noexcept {
  impl_->live_start_armed = prepared();
}

void LiveConvolver::reset() noexcept {
  impl_->reset();
}

void LiveConvolver::process(const float* in, std::size_t in_stride, float* out,
                            std::size_t out_stride) noexcept {
  Impl& impl = *impl_;
  if (impl.taps == 0) {
    return;
  }
  const std::size_t p = impl.period;
  float* block = impl.block.get();
  float* mix = impl.mix.get();
  for (std::size_t t = 0; t < p; ++t) {
    block[t] = in[t * in_stride];
  }

  // Level 0: this call's block with the one before, products with all its
  // partitions, one inverse transform.
  {
    LiveLevelState& level = impl.levels.front();
    float* input = level.input.get();
    std::memcpy(input + p, block, p * sizeof(float));
    level.push_input_spectrum();
    for (std::size_t j = 0; j < level.layout.count; ++j) {
      level.add_product(j, j);
    }
    level.transform_sum();
    std::memcpy(mix, level.output.get() + p, p * sizeof(float));
    std::memcpy(input, input + p, p * sizeof(float));
  }

  for (std::size_t i = 1; i < impl.levels.size(); ++i) {
    LiveLevelState& level = impl.levels[i];
    const std::size_t q = level.layout.partition;
    const std::size_t n = level.layout.count;
    float* input = level.input.get();
    if (level.phase == 0) {
      // The block of Q inputs that ended with the last call is complete: its
      // spectrum joins the delay line. With D = Q these Q outputs need it, so
      // their sum is finished and transformed here.
      level.push_input_spectrum();
      std::memcpy(input, input + q, q * sizeof(float));
      if (level.lag == 1) {
        level.add_product(0, 0);
        level.transform_sum();
      }
    }
    // This call's share of the products for the next Q outputs: partition j
    // meets the block lag - 2 + j before the newest (with D = Q, the newest
    // block's product with partition 0 waits for the next period's first call).
    const std::size_t first = level.lag == 1 ? 1 : 0;
    const std::size_t share_begin = first + (n - first) * level.phase / level.calls;
    const std::size_t share_end = first + (n - first) * (level.phase + 1) / level.calls;
    for (std::size_t j = share_begin; j < share_end; ++j) {
      level.add_product(level.lag + j - 2, j);
    }
    const float* output = level.output.get() + q + level.phase * p;
    for (std::size_t t = 0; t < p; ++t) {
      mix[t] += output[t];
    }
    if (level.lag >= 2 && level.phase + 1 == level.calls) {
      // This call's outputs are read: the products for the next Q are all in.
      level.transform_sum();
    }
    std::memcpy(input + q + level.phase * p, block, p * sizeof(float));
    level.phase = (level.phase + 1) % level.calls;
  }

  if (impl.live_start_armed) {
    impl.live_start_armed = false;
    impl.tail_position = 0;
    impl.tail_scale = block[0];
  }
  if (impl.tail_position < impl.steady.size()) {
    const std::size_t count = std::min(p, impl.steady.size() - impl.tail_position);
    const float* tail = impl.steady.data() + impl.tail_position;
    for (std::size_t t = 0; t < count; ++t) {
      mix[t] += impl.tail_scale * tail[t];
    }
    impl.tail_position += count;
  }

  for (std::size_t t = 0; t < p; ++t) {
    out[t * out_stride] = mix[t];
  }
}

}  // namespace ostrel
