// SPDX-License-Identifier: GPL-3.0-or-later
// The whole per-block work of the live stream against the plain direct form.
#include "dsp/bandpass_design.h"
#include "dsp/block_processor.h"
#include "dsp/fir_filter.h"
#include "bench_signals.h"
#include "dsp/spectrum_pair_ring.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

constexpr std::size_t frames = ostrel::BlockProcessor::block_frames;
constexpr std::int64_t sample_rate = 48000;

std::vector<double> design(std::int64_t taps) {
  return ostrel::design_bandpass(200.0, 2000.0, taps, sample_rate).coeffs;
}

// One callback as the window's audio process makes it: filter on, two channels
// of noise, both spectra pushed as a pair into the ring that the window reads
// (spectra 1); or as ostrel-live's makes it, without spectra (spectra 0). The
// ring is emptied after each block, as a window that keeps up leaves it, so
// that every pair is copied in.
void BM_StreamCallback(benchmark::State& state) {
  const std::vector<double> coeffs = design(state.range(0));
  ostrel::BlockProcessor processor;
  processor.prepare(coeffs, frames, static_cast<double>(sample_rate),
                    state.range(1) != 0 ? ostrel::BlockProcessor::Spectra::taken
                                        : ostrel::BlockProcessor::Spectra::skipped);
  std::vector<double> state_left = ostrel::steady_state(coeffs);
  std::vector<double> state_right = state_left;
  const auto spectra = std::make_unique<ostrel::SpectrumPairRing>();
  const std::vector<float> indata = ostrel::bench::seeded_noise(frames * 2, 1);
  std::vector<float> outdata(frames * 2);
  for (auto _ : state) {
    processor.process(indata.data(), outdata.data(), frames, 0, true, state_left, state_right,
                      *spectra);
    spectra->skip();
    benchmark::DoNotOptimize(outdata.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_StreamCallback)
    ->ArgNames({"taps", "spectra"})
    ->ArgsProduct({{1, 101, 1001, 10001}, {1, 0}})
    ->Unit(benchmark::kMicrosecond);

// The plain transposed direct form on both channels of one block.
void BM_DirectForm(benchmark::State& state) {
  const std::vector<double> coeffs = design(state.range(0));
  std::vector<double> state_left = ostrel::steady_state(coeffs);
  std::vector<double> state_right = state_left;
  const std::vector<float> indata = ostrel::bench::seeded_noise(frames * 2, 1);
  std::vector<float> outdata(frames * 2);
  for (auto _ : state) {
    ostrel::direct_form_process(coeffs, indata.data(), 2, outdata.data(), 2, frames, state_left);
    ostrel::direct_form_process(coeffs, indata.data() + 1, 2, outdata.data() + 1, 2, frames,
                                state_right);
    benchmark::DoNotOptimize(outdata.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DirectForm)
    ->Arg(1)
    ->Arg(101)
    ->Arg(1001)
    ->Arg(10001)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
