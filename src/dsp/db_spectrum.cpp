// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/db_spectrum.h"

#include "dsp/fftw_plan.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace ostrel {
namespace {

// 10 / ln(10): turns a natural logarithm of a power ratio into dB.
constexpr double db_per_neper = 10.0 / std::numbers::ln10;

}  // namespace

struct DbSpectrum::Impl {
  std::size_t length = 0;
  std::size_t bins = 0;  // length / 2 + 1: the bins the real transform gives
  std::vector<double> window;
  std::vector<double> power;
  FftwRealBuffer samples;
  FftwComplexBuffer transform;
  FftwPlan plan;
};

DbSpectrum::DbSpectrum(std::size_t length) : impl_(std::make_unique<Impl>()) {
  Impl& impl = *impl_;
  impl.length = length;
  if (length == 0) {
    return;
  }
  impl.bins = length / 2 + 1;
  impl.window.resize(length, 1.0);
  if (length > 1) {
    const auto denominator = static_cast<double>(length - 1);
    for (std::size_t n = 0; n < length; ++n) {
      impl.window[n] =
          0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / denominator);
    }
  }
  impl.power.resize(impl.bins);
  impl.samples = fftw_real_buffer(length);
  impl.transform = fftw_complex_buffer(impl.bins);
  // FFTW_ESTIMATE: see the planner note in fir_filter.cpp.
  impl.plan = FftwPlan::create([&] {
    return fftw_plan_dft_r2c_1d(static_cast<int>(length), impl.samples.get(),
                                impl.transform.get(), FFTW_ESTIMATE);
  });
}

DbSpectrum::~DbSpectrum() = default;

std::size_t DbSpectrum::length() const noexcept {
  return impl_->length;
}

void DbSpectrum::compute(const float* samples, std::size_t stride, double lo, double hi,
                         std::span<double> out) noexcept {
  Impl& impl = *impl_;
  const std::size_t length = impl.length;
  if (length == 0 || out.size() < length) {
    return;
  }
  double* x = impl.samples.get();
  for (std::size_t n = 0; n < length; ++n) {
    x[n] = impl.window[n] * static_cast<double>(samples[n * stride]);
  }
  impl.plan.execute();

  const fftw_complex* spectrum = impl.transform.get();
  double peak = 0.0;
  for (std::size_t k = 0; k < impl.bins; ++k) {
    const double p = spectrum[k][0] * spectrum[k][0] + spectrum[k][1] * spectrum[k][1];
    impl.power[k] = p;
    peak = std::max(peak, p);
  }

  // 20*log10|X[k]| - max equals 10*log10(p[k]) - 10*log10(p_max) with p the power,
  // and a bin whose power lies below p_max * 10^(lo/10) is clipped to lo anyway, so
  // only the bins above the floor need a logarithm. The natural logarithm, scaled,
  // is twice as fast as glibc's log10 and agrees with it within rounding. The peak
  // bin subtracts its own logarithm: exactly 0 dB.
  // With no non-zero bin there is no peak to refer to; every bin then reads lo.
  // An infinite peak (only from non-finite samples) leaves the infinite bins at 0
  // and the rest at lo; a NaN power reads lo. Every value stays finite.
  const double threshold = peak * std::pow(10.0, lo / 10.0);
  const bool finite_peak = std::isfinite(peak);
  const double log_peak = peak > 0.0 ? std::log(peak) : 0.0;
  for (std::size_t k = 0; k < impl.bins; ++k) {
    const double p = impl.power[k];
    double level = lo;
    if (!finite_peak) {
      level = std::isinf(p) ? 0.0 : lo;
    } else if (peak > 0.0 && p >= threshold) {
      level = std::max(db_per_neper * (std::log(p) - log_peak), lo);
    }
    out[k] = std::min(level, hi);
  }
  // Bins above the half mirror those below: |X[k]| = |X[L-k]| for real input.
  for (std::size_t k = impl.bins; k < length; ++k) {
    out[k] = out[length - k];
  }
}

}  // namespace ostrel
