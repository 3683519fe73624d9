// SPDX-License-Identifier: GPL-3.0-or-later
// Microbenchmarks behind the filters' choices: the tap count at which FirFilter's
// FFT path overtakes the direct form (FirFilter::direct_form_max_taps), the
// partition length of its FFT path (the cost model in fir_filter.cpp), and the
// block length of OverlapSaveFilter (its cost model).
#include "dsp/bandpass_design.h"
#include "dsp/fir_filter.h"
#include "dsp/overlap_save_filter.h"
#include "bench_signals.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr std::size_t frames = 2048;

void run_one_channel(benchmark::State& state, std::int64_t taps, ostrel::FirOptions options) {
  const std::vector<double> coeffs = ostrel::design_bandpass(200.0, 2000.0, taps, 48000).coeffs;
  ostrel::FirFilter filter;
  filter.prepare(coeffs, frames, options);
  filter.set_state(ostrel::steady_state(coeffs));
  const std::vector<float> in = ostrel::bench::seeded_noise(frames, 2);
  std::vector<float> out(frames);
  for (auto _ : state) {
    filter.process(in.data(), 1, out.data(), 1, frames);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["partition"] = static_cast<double>(filter.partition_length());
  state.counters["fft_length"] = static_cast<double>(filter.fft_length());
}

// Args: method (0 direct, 1 FFT), taps. One channel, one block.
void BM_FirCrossover(benchmark::State& state) {
  const ostrel::FirMethod method =
      state.range(0) == 0 ? ostrel::FirMethod::direct : ostrel::FirMethod::fft;
  run_one_channel(state, state.range(1), {method, 0});
}
BENCHMARK(BM_FirCrossover)
    ->ArgsProduct({{0, 1}, {3, 5, 9, 13, 17, 21, 25, 33, 49, 65, 129}})
    ->Unit(benchmark::kMicrosecond);

// Args: taps, partition length (0: the one prepare() chooses). One channel, one block.
void BM_FirPartition(benchmark::State& state) {
  run_one_channel(state, state.range(0),
                  {ostrel::FirMethod::fft, static_cast<std::size_t>(state.range(1))});
}
// Partitions are whole blocks (1, 2, 3, 5, 7, 11 or 15 of them) or the whole filter.
BENCHMARK(BM_FirPartition)
    ->ArgsProduct({{1001}, {0, 1001}})
    ->ArgsProduct({{3001}, {0, 2048, 3001}})
    ->ArgsProduct({{10001}, {0, 2048, 4096, 6144, 10001}})
    ->ArgsProduct({{100001}, {0, 2048, 4096, 6144, 10240, 14336}})
    ->ArgsProduct({{1048577}, {0, 2048, 4096, 6144, 10240, 14336, 22528, 30720}})
    ->Unit(benchmark::kMicrosecond);

// Args: taps, transform length (0: the one cheapest_block_length() gives). One
// channel of a second at 48 kHz, as ostrel-render filters it; the counter is
// frames per second.
void BM_OverlapSave(benchmark::State& state) {
  const auto taps = static_cast<std::size_t>(state.range(0));
  const std::vector<double> coeffs =
      ostrel::design_bandpass(200.0, 2000.0, static_cast<std::int64_t>(taps), 48000).coeffs;
  const std::size_t block = state.range(1) == 0
                                ? 0
                                : static_cast<std::size_t>(state.range(1)) - taps + 1;
  const ostrel::OverlapSaveFilter filter(coeffs, block);
  ostrel::OverlapSaveFilter::Channel channel = filter.channel();
  const std::size_t blocks = std::max<std::size_t>(1, 48000 / filter.block_length());
  const std::vector<float> in = ostrel::bench::seeded_noise(blocks * filter.block_length(), 3);
  std::vector<float> out(in.size());
  for (auto _ : state) {
    filter.process(channel, in.data(), 1, out.data(), 1, in.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
  state.counters["fft_length"] = static_cast<double>(filter.fft_length());
}
BENCHMARK(BM_OverlapSave)
    ->ArgsProduct({{101}, {0, 512, 1024, 2048, 4096, 8192}})
    ->ArgsProduct({{1001}, {0, 2048, 3072, 4096, 8192, 12288, 16384}})
    ->ArgsProduct({{3001}, {0, 8192, 12288, 16384, 24576, 32768, 49152, 65536}})
    ->ArgsProduct({{10001}, {0, 16384, 24576, 32768, 49152, 65536, 98304, 131072}})
    ->ArgsProduct({{100001}, {0, 131072, 196608, 262144, 524288}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
