// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/overlap_save_filter.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>

namespace ostrel {
namespace {

// Rough cost of one block in nanoseconds on the machine it was fitted on: the
// pair of transforms, whose values no longer fit in the first-level cache
// beyond 4096 of them (32 KiB), the passes over the block (the samples in and
// out, the past, the products with the filter's spectrum) and a fixed part (the
// calls into FFTW, the set-up of each pass). Fitted to
// BM_OverlapSave in ostrel-bench: the length it picks at 101, 1001, 3001, 10001
// and 100001 taps filters within a fifth of the fastest one measured, and
// within 5% at 10001 and 100001.
double block_cost(std::size_t fft_length) {
  const auto f = static_cast<double>(fft_length);
  const double transforms = 0.11 * f * std::log2(f) * (fft_length > 4096 ? 1.4 : 1.0);
  return transforms + 1.0 * f + 250.0;
}

// The products are a stream of complex doubles that the compiler vectorises;
// with 256- or 512-bit vectors and fused multiply-adds they take about half the
// time of x86-64's baseline SSE2. So on GCC for x86-64 this one function is
// compiled for those levels too and picked at load time, as FirFilter's sum of
// products is (and not under ThreadSanitizer, whose instrumentation of the
// picking function crashes the program before its runtime has started).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && \
    !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#endif
void multiply_spectra(fftw_complex* __restrict spectrum, const fftw_complex* __restrict kernel,
                      std::size_t bins) noexcept {
  double* __restrict s = spectrum[0];
  const double* __restrict h = kernel[0];
  for (std::size_t k = 0; k < 2 * bins; k += 2) {
    const double re = s[k] * h[k] - s[k + 1] * h[k + 1];
    const double im = s[k] * h[k + 1] + s[k + 1] * h[k];
    s[k] = re;
    s[k + 1] = im;
  }
}

// FFTW_ESTIMATE plans at once and always picks the same algorithm, so that a
// render gives the same bits every time (FFTW_MEASURE's choice depends on the
// timings of the moment).
constexpr unsigned planner_flags = FFTW_ESTIMATE;

}  // namespace

std::size_t OverlapSaveFilter::cheapest_block_length(std::size_t taps, std::size_t frames) {
  const std::size_t n = std::max<std::size_t>(taps, 1);
  const std::size_t longest = std::max(cached_fft_length, fast_fft_length(4 * n));
  std::size_t best = 0;
  double best_cost = 0.0;
  for (std::size_t power = 8; power <= longest; power *= 2) {
    for (const std::size_t fft_length : {power * 3 / 4, power}) {
      if (fft_length < n + 1 || fft_length > longest) {
        continue;
      }
      const std::size_t block = fft_length - n + 1;
      // Known frames take whole blocks: ceil(frames / block) of them.
      const double cost = frames > 0 ? block_cost(fft_length) * static_cast<double>((frames + block - 1) / block)
                                     : block_cost(fft_length) / static_cast<double>(block);
      if (best == 0 || cost < best_cost) {
        best = block;
        best_cost = cost;
      }
    }
  }
  return best;
}

OverlapSaveFilter::OverlapSaveFilter(std::span<const double> coeffs, std::size_t block_length)
    : taps_(std::max<std::size_t>(coeffs.size(), 1)) {
  block_length_ = block_length > 0 ? block_length : cheapest_block_length(taps_);
  fft_length_ = block_length_ + taps_ - 1;
  bins_ = fft_length_ / 2 + 1;
  spectrum_ = fftw_complex_buffer(bins_);

  // The plans are made on buffers allocated as every Channel's are (by FFTW, so
  // with the same alignment).
  FftwRealBuffer block = fftw_real_buffer(fft_length_);
  FftwComplexBuffer block_spectrum = fftw_complex_buffer(bins_);
  const int length = static_cast<int>(fft_length_);
  forward_ = FftwPlan::create([&] {
    return fftw_plan_dft_r2c_1d(length, block.get(), block_spectrum.get(), planner_flags);
  });
  inverse_ = FftwPlan::create([&] {
    return fftw_plan_dft_c2r_1d(length, block_spectrum.get(), block.get(),
                                planner_flags | FFTW_DESTROY_INPUT);
  });

  const double scale = 1.0 / static_cast<double>(fft_length_);
  std::fill(block.get(), block.get() + fft_length_, 0.0);
  for (std::size_t i = 0; i < coeffs.size(); ++i) {
    block[i] = coeffs[i] * scale;
  }
  if (coeffs.empty()) {
    block[0] = scale;
  }
  forward_.execute_r2c(block.get(), spectrum_.get());
}

OverlapSaveFilter::~OverlapSaveFilter() = default;

OverlapSaveFilter::Channel OverlapSaveFilter::channel() const {
  Channel channel;
  channel.block = fftw_real_buffer(fft_length_);
  channel.spectrum = fftw_complex_buffer(bins_);
  channel.past.assign(taps_ - 1, 0.0);
  return channel;
}

void OverlapSaveFilter::process(Channel& channel, const float* in, std::size_t in_stride,
                                float* out, std::size_t out_stride,
                                std::size_t frames) const noexcept {
  for (std::size_t done = 0; done < frames;) {
    const std::size_t count = std::min(block_length_, frames - done);
    process_block(channel, in + done * in_stride, in_stride, out + done * out_stride, out_stride,
                  count);
    done += count;
  }
}

void OverlapSaveFilter::process_block(Channel& channel, const float* in, std::size_t in_stride,
                                      float* out, std::size_t out_stride,
                                      std::size_t count) const noexcept {
  double* x = channel.block.get();
  const std::size_t past = taps_ - 1;
  std::copy(channel.past.begin(), channel.past.end(), x);
  for (std::size_t i = 0; i < count; ++i) {
    x[past + i] = static_cast<double>(in[i * in_stride]);
  }
  std::fill(x + past + count, x + fft_length_, 0.0);
  // The past of the next block: the last N-1 inputs up to this block's end.
  std::copy(x + count, x + count + past, channel.past.begin());

  fftw_complex* spectrum = channel.spectrum.get();
  forward_.execute_r2c(x, spectrum);
  multiply_spectra(spectrum, spectrum_.get(), bins_);
  inverse_.execute_c2r(spectrum, x);

  const double* y = x + past;
  for (std::size_t i = 0; i < count; ++i) {
    out[i * out_stride] = static_cast<float>(y[i]);
  }
}

}  // namespace ostrel
