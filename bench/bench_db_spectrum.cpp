// SPDX-License-Identifier: GPL-3.0-or-later
// One dB spectrum of a 2048-frame channel, as each block takes two of them.
#include "bench_signals.h"
#include "dsp/db_spectrum.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void BM_DbSpectrum(benchmark::State& state) {
  constexpr std::size_t frames = 2048;
  ostrel::DbSpectrum spectrum(frames);
  const std::vector<float> stereo = ostrel::bench::seeded_noise(2 * frames, 4);
  std::vector<double> out(frames);
  for (auto _ : state) {
    spectrum.compute(stereo.data(), 2, ostrel::output_floor_db, ostrel::output_ceiling_db, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DbSpectrum)->Unit(benchmark::kMicrosecond);

}  // namespace
