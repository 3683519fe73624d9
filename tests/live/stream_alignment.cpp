// SPDX-License-Identifier: GPL-3.0-or-later
#include "stream_alignment.h"

#include <fftw3.h>

#include <algorithm>
#include <complex>
#include <limits>
#include <memory>
#include <vector>

namespace {

// The true lag lies among the few best correlated: the test signals' noise
// makes every other lag at least a tone's share of power worse.
constexpr std::size_t max_measured_lags = 256;

struct FftwFree {
  void operator()(void* p) const noexcept { fftw_free(p); }
};
struct PlanDestroy {
  void operator()(fftw_plan_s* p) const noexcept { fftw_destroy_plan(p); }
};

template <typename T>
std::unique_ptr<T[], FftwFree> fftw_array(std::size_t count) {
  return std::unique_ptr<T[], FftwFree>(static_cast<T*>(fftw_malloc(sizeof(T) * count)));
}

// c[l] = sum over j of window[j] * sequence[l + j], for every lag l at which the
// window fits.
std::vector<double> cross_correlation(std::span<const double> sequence,
                                      std::span<const double> window) {
  std::size_t size = 1;
  while (size < sequence.size() + window.size()) size *= 2;
  const std::size_t bins = size / 2 + 1;

  auto time = fftw_array<double>(size);
  auto sequence_spectrum = fftw_array<fftw_complex>(bins);
  auto window_spectrum = fftw_array<fftw_complex>(bins);
  const int n = static_cast<int>(size);
  std::unique_ptr<fftw_plan_s, PlanDestroy> forward_sequence(
      fftw_plan_dft_r2c_1d(n, time.get(), sequence_spectrum.get(), FFTW_ESTIMATE));
  std::unique_ptr<fftw_plan_s, PlanDestroy> forward_window(
      fftw_plan_dft_r2c_1d(n, time.get(), window_spectrum.get(), FFTW_ESTIMATE));
  std::unique_ptr<fftw_plan_s, PlanDestroy> backward(
      fftw_plan_dft_c2r_1d(n, sequence_spectrum.get(), time.get(), FFTW_ESTIMATE));

  std::fill(time.get(), time.get() + size, 0.0);
  std::copy(sequence.begin(), sequence.end(), time.get());
  fftw_execute(forward_sequence.get());
  std::fill(time.get(), time.get() + size, 0.0);
  std::copy(window.begin(), window.end(), time.get());
  fftw_execute(forward_window.get());

  // The sequence's spectrum times the conjugate of the window's.
  for (std::size_t k = 0; k < bins; ++k) {
    const std::complex<double> s(sequence_spectrum[k][0], sequence_spectrum[k][1]);
    const std::complex<double> w(window_spectrum[k][0], window_spectrum[k][1]);
    const std::complex<double> product = s * std::conj(w);
    sequence_spectrum[k][0] = product.real();
    sequence_spectrum[k][1] = product.imag();
  }
  fftw_execute(backward.get());

  const std::size_t lags = sequence.size() - window.size() + 1;
  return std::vector<double>(time.get(), time.get() + lags);
}

}  // namespace

std::size_t best_fitting_lag(std::span<const double> sequence, std::span<const double> window) {
  const std::vector<double> correlation = cross_correlation(sequence, window);
  const double highest = *std::max_element(correlation.begin(), correlation.end());
  std::vector<std::size_t> candidates;
  for (std::size_t lag = 0; lag < correlation.size(); ++lag) {
    if (correlation[lag] >= 0.5 * highest) candidates.push_back(lag);
  }
  // Best correlated first: the true lag comes early, and every later candidate
  // is dropped after its first few samples. Only the best correlated are
  // measured: a recording that matches nowhere (the stream fell behind) would
  // otherwise be measured whole at every lag of a tone's period, minutes of
  // work for a comparison that fails anyway.
  const std::size_t measured = std::min(candidates.size(), max_measured_lags);
  std::partial_sort(
      candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(measured),
      candidates.end(),
      [&](std::size_t a, std::size_t b) { return correlation[a] > correlation[b]; });
  candidates.resize(measured);

  std::size_t best = 0;
  double best_error = std::numeric_limits<double>::infinity();
  for (const std::size_t lag : candidates) {
    double error = 0.0;
    for (std::size_t j = 0; j < window.size() && error < best_error; ++j) {
      const double difference = window[j] - sequence[lag + j];
      error += difference * difference;
    }
    if (error < best_error) {
      best_error = error;
      best = lag;
    }
  }
  return best;
}
