// SPDX-License-Identifier: GPL-3.0-or-later
// The cost of a band-pass at minimum phase (0) and at SoX's intermediate phase
// (25): the window design, then design_phase, for 200-2000 Hz at 48 kHz; and
// its accuracy as counters: the pass band's largest error against the linear
// design and the worst stop-band level of both, in dB,
// from their spectra on 8 points per tap (stop band: beyond the Hamming
// transition, 3.3 rate / taps wide, from each cut-off).
#include "dsp/bandpass_design.h"
#include "dsp/fftw_plan.h"
#include "dsp/phase_design.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr double low = 200.0;
constexpr double high = 2000.0;
constexpr int rate = 48000;

std::vector<double> magnitudes(const std::vector<double>& taps, std::size_t n) {
  ostrel::FftwRealBuffer in = ostrel::fftw_real_buffer(n);
  ostrel::FftwComplexBuffer out = ostrel::fftw_complex_buffer(n / 2 + 1);
  const auto plan = ostrel::FftwPlan::create([&] {
    return fftw_plan_dft_r2c_1d(static_cast<int>(n), in.get(), out.get(), FFTW_ESTIMATE);
  });
  std::fill_n(in.get(), n, 0.0);
  std::copy(taps.begin(), taps.end(), in.get());
  plan.execute();
  std::vector<double> result(n / 2 + 1);
  for (std::size_t k = 0; k < result.size(); ++k) {
    result[k] = std::hypot(out[k][0], out[k][1]);
  }
  return result;
}

void count_accuracy(benchmark::State& state, const std::vector<double>& linear, const std::vector<double>& phased) {
  const std::size_t n = ostrel::fast_fft_length(8 * phased.size());
  const std::vector<double> expected = magnitudes(linear, n);
  const std::vector<double> got = magnitudes(phased, n);
  const double transition = 3.3 * rate / static_cast<double>(linear.size());
  double pass_error = 0.0;
  double stop_linear = 0.0;
  double stop_phased = 0.0;
  for (std::size_t k = 0; k < expected.size(); ++k) {
    const double frequency = rate * static_cast<double>(k) / static_cast<double>(n);
    if (frequency >= low && frequency <= high) {
      pass_error = std::max(pass_error, std::abs(20.0 * std::log10(got[k] / expected[k])));
    }
    if (frequency < low - transition || frequency > high + transition) {
      stop_linear = std::max(stop_linear, expected[k]);
      stop_phased = std::max(stop_phased, got[k]);
    }
  }
  state.counters["pass_error_dB"] = pass_error;
  state.counters["stop_linear_dB"] = 20.0 * std::log10(stop_linear);
  state.counters["stop_phased_dB"] = 20.0 * std::log10(stop_phased);
  state.counters["taps"] = static_cast<double>(phased.size());
  state.counters["cepstrum_points"] = static_cast<double>(ostrel::cepstrum_length(linear.size()));
}

// Arguments: taps, phase.
void BM_PhaseDesign(benchmark::State& state) {
  const std::int64_t taps = state.range(0);
  const auto phase = static_cast<double>(state.range(1));
  std::vector<double> phased;
  for (auto _ : state) {
    const std::vector<double> linear = ostrel::design_bandpass(low, high, taps, rate).coeffs;
    phased = ostrel::design_phase(linear, phase).coeffs;
    benchmark::DoNotOptimize(phased.data());
  }
  count_accuracy(state, ostrel::design_bandpass(low, high, taps, rate).coeffs, phased);
}
BENCHMARK(BM_PhaseDesign)
    ->ArgsProduct({{101, 1001, 10001}, {0, 25}})
    ->ArgNames({"taps", "phase"})
    ->Unit(benchmark::kMillisecond);
// A design at a million taps takes seconds and a quarter of a gigabyte: once.
BENCHMARK(BM_PhaseDesign)
    ->Args({1048577, 0})
    ->ArgNames({"taps", "phase"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
