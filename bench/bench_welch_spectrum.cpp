// SPDX-License-Identifier: GPL-3.0-or-later
// ostrel-render --plot's averaged spectrum: one second of 48 kHz stereo taken by
// WelchSpectrum (16384-point Hann segments, half overlap), as the renderer takes
// the input and the output of a render.
#include "bench_signals.h"
#include "welch_spectrum.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

void BM_WelchSpectrum(benchmark::State& state) {
  constexpr std::size_t frames = 48000;
  const std::vector<float> stereo = ostrel::bench::seeded_noise(2 * frames, 5);
  ostrel::plot::WelchSpectrum welch(2, ostrel::plot::WelchSpectrum::segment_length_for(48000));
  for (auto _ : state) {
    welch.add(stereo.data(), frames);
  }
  benchmark::DoNotOptimize(welch.power());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(frames));
}
BENCHMARK(BM_WelchSpectrum)->Unit(benchmark::kMillisecond);

}  // namespace
