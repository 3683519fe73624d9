// SPDX-License-Identifier: GPL-3.0-or-later
// Our FIR engine against zita-convolver, the partitioned convolution engine that
// Linux audio users run: one stereo block of 2048 frames through the same
// band-pass filter, interleaved in and out as the stream callback has it.
//
// zita-convolver runs in float, with partitions and a processing quantum of 2048
// frames, inline on the calling thread: with its smallest partition equal to the
// quantum and no larger partitions there is one level, which start_process()
// leaves to process() instead of starting a thread for it. Late-cycle
// continuation is off. BM_ZitaConvolverVector is the same with its vector mode
// (SIMD products on a reordered spectrum layout).
#include "bench_signals.h"
#include "dsp/bandpass_design.h"
#include "dsp/fir_filter.h"
#include "dsp/live_convolver.h"

#include <benchmark/benchmark.h>
#include <zita-convolver.h>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr std::size_t frames = 2048;
constexpr std::size_t channels = 2;

std::vector<double> design(std::int64_t taps) {
  return ostrel::design_bandpass(200.0, 2000.0, taps, 48000).coeffs;
}

struct OurEngine {
  explicit OurEngine(const std::vector<double>& coeffs) {
    left.prepare(coeffs, frames);
    right.prepare(coeffs, frames);
  }
  void process(const float* in, float* out) {
    left.process(in, channels, out, channels, frames);
    right.process(in + 1, channels, out + 1, channels, frames);
  }
  ostrel::FirFilter left;
  ostrel::FirFilter right;
};

struct ZitaEngine {
  // quantum: zita's processing quantum and its one partition length; each
  // process() runs the 2048 frames in frames / quantum calls.
  ZitaEngine(const std::vector<double>& coeffs, unsigned options, std::size_t quantum_frames = frames)
      : quantum(quantum_frames) {
    const std::vector<float> impulse(coeffs.begin(), coeffs.end());
    const auto length = static_cast<std::uint32_t>(impulse.size());
    const auto q = static_cast<std::uint32_t>(quantum);
    convolver.set_options(options);
    ok = convolver.configure(channels, channels, length, q, q, q, 0.0F) == 0 &&
         convolver.impdata_create(0, 0, 1, const_cast<float*>(impulse.data()), 0,
                                  static_cast<std::int32_t>(length)) == 0 &&
         convolver.impdata_link(0, 0, 1, 1) == 0 &&
         convolver.start_process(0, SCHED_OTHER) == 0;
  }
  ~ZitaEngine() {
    convolver.stop_process();
    convolver.cleanup();
  }
  ZitaEngine(const ZitaEngine&) = delete;
  ZitaEngine& operator=(const ZitaEngine&) = delete;

  void process(const float* in, float* out) {
    for (std::size_t k = 0; k < frames; k += quantum) {
      float* left_in = convolver.inpdata(0);
      float* right_in = convolver.inpdata(1);
      for (std::size_t t = 0; t < quantum; ++t) {
        left_in[t] = in[channels * (k + t)];
        right_in[t] = in[channels * (k + t) + 1];
      }
      convolver.process(true);
      const float* left_out = convolver.outdata(0);
      const float* right_out = convolver.outdata(1);
      for (std::size_t t = 0; t < quantum; ++t) {
        out[channels * (k + t)] = left_out[t];
        out[channels * (k + t) + 1] = right_out[t];
      }
    }
  }
  Convproc convolver;
  std::size_t quantum;
  bool ok = false;
};

// The live engine as ostrel-live runs it: one LiveConvolver per channel, the
// 2048 frames in 2048 / period calls, on the deinterleaved input as zita gets it.
struct LiveEngine {
  LiveEngine(const std::vector<double>& coeffs, std::size_t period,
             ostrel::LiveConvolverOptions options = {}) {
    left.prepare(coeffs, period, options);
    right.prepare(coeffs, period, options);
  }
  void process(const float* in, float* out) {
    const std::size_t period = left.period();
    for (std::size_t k = 0; k < frames; k += period) {
      for (std::size_t t = 0; t < period; ++t) {
        left_in[t] = in[channels * (k + t)];
        right_in[t] = in[channels * (k + t) + 1];
      }
      left.process(left_in.data(), 1, left_out.data(), 1);
      right.process(right_in.data(), 1, right_out.data(), 1);
      for (std::size_t t = 0; t < period; ++t) {
        out[channels * (k + t)] = left_out[t];
        out[channels * (k + t) + 1] = right_out[t];
      }
    }
  }
  ostrel::LiveConvolver left;
  ostrel::LiveConvolver right;
  std::vector<float> left_in = std::vector<float>(frames);
  std::vector<float> right_in = std::vector<float>(frames);
  std::vector<float> left_out = std::vector<float>(frames);
  std::vector<float> right_out = std::vector<float>(frames);
};

// FirFilter and another engine from silence over a few blocks of the same noise:
// their outputs must agree within float rounding, or the comparison times
// different work.
template <class Engine>
bool agrees_with_ours(const std::vector<double>& coeffs, Engine& other) {
  OurEngine ours(coeffs);
  const std::vector<float> in = ostrel::bench::seeded_noise(frames * channels * 8, 5);
  std::vector<float> ours_out(in.size());
  std::vector<float> other_out(in.size());
  for (std::size_t k = 0; k < 8; ++k) {
    ours.process(in.data() + k * frames * channels, ours_out.data() + k * frames * channels);
    other.process(in.data() + k * frames * channels, other_out.data() + k * frames * channels);
  }
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (!(std::abs(ours_out[i] - other_out[i]) <= 1e-6F)) return false;
  }
  return true;
}

bool engines_agree(const std::vector<double>& coeffs, unsigned zita_options) {
  ZitaEngine zita(coeffs, zita_options);
  return zita.ok && agrees_with_ours(coeffs, zita);
}

template <class Engine>
void time_blocks(benchmark::State& state, Engine& engine) {
  const std::vector<float> in = ostrel::bench::seeded_noise(frames * channels, 1);
  std::vector<float> out(frames * channels);
  for (auto _ : state) {
    engine.process(in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

void BM_FirEngine(benchmark::State& state) {
  const std::vector<double> coeffs = design(state.range(0));
  OurEngine engine(coeffs);
  engine.left.set_state(ostrel::steady_state(coeffs));
  engine.right.set_state(ostrel::steady_state(coeffs));
  time_blocks(state, engine);
  state.counters["partition"] = static_cast<double>(engine.left.partition_length());
  state.counters["fft_length"] = static_cast<double>(engine.left.fft_length());
}

void run_zita(benchmark::State& state, unsigned options) {
  const std::vector<double> coeffs = design(state.range(0));
  if (!engines_agree(coeffs, options)) {
    state.SkipWithError("zita-convolver's output differs from ours");
    return;
  }
  ZitaEngine engine(coeffs, options);
  time_blocks(state, engine);
}

void BM_ZitaConvolver(benchmark::State& state) {
  run_zita(state, 0);
}

void BM_ZitaConvolverVector(benchmark::State& state) {
  run_zita(state, Convproc::OPT_VECTOR_MODE);
}

// Vector mode at a quantum (and single partition length) of range(1) frames.
void BM_ZitaConvolverVectorPeriod(benchmark::State& state) {
  const std::vector<double> coeffs = design(state.range(0));
  ZitaEngine engine(coeffs, Convproc::OPT_VECTOR_MODE, static_cast<std::size_t>(state.range(1)));
  if (!engine.ok) {
    state.SkipWithError("zita-convolver refused the configuration");
    return;
  }
  time_blocks(state, engine);
}

// The live engine, checked and then back to a silent past.
bool live_agrees(const std::vector<double>& coeffs, LiveEngine& live) {
  const bool agrees = agrees_with_ours(coeffs, live);
  live.left.reset();
  live.right.reset();
  return agrees;
}

// The longest single call (both channels) over eight turns of the longest level:
// what a sound server's deadline meets, as the average does not.
double worst_call_us(LiveEngine& engine) {
  const std::size_t period = engine.left.period();
  const std::size_t calls = 8 * engine.left.levels().back().partition / period;
  const std::vector<float> in = ostrel::bench::seeded_noise(period, 3);
  std::vector<float> out(period);
  double worst = 0.0;
  for (std::size_t k = 0; k < calls; ++k) {
    const auto begin = std::chrono::steady_clock::now();
    engine.left.process(in.data(), 1, out.data(), 1);
    engine.right.process(in.data(), 1, out.data(), 1);
    const auto end = std::chrono::steady_clock::now();
    worst = std::max(worst, std::chrono::duration<double, std::micro>(end - begin).count());
  }
  benchmark::DoNotOptimize(out.data());
  return worst;
}

void run_live(benchmark::State& state, std::size_t period, ostrel::LiveConvolverOptions options) {
  const std::vector<double> coeffs = design(state.range(0));
  LiveEngine engine(coeffs, period, options);
  if (!live_agrees(coeffs, engine)) {
    state.SkipWithError("LiveConvolver's output differs from FirFilter's");
    return;
  }
  time_blocks(state, engine);
  state.counters["levels"] = static_cast<double>(engine.left.levels().size());
  state.counters["worst_call_us"] = worst_call_us(engine);
  state.counters["longest"] = static_cast<double>(engine.left.levels().back().partition);
}

void BM_LiveConvolver(benchmark::State& state) {
  run_live(state, frames, {});
}

// range(1): the period.
void BM_LiveConvolverPeriod(benchmark::State& state) {
  run_live(state, static_cast<std::size_t>(state.range(1)), {});
}

// One channel's prepare(): the layout, the plans, the partitions' spectra.
void BM_LiveConvolverPrepare(benchmark::State& state) {
  const std::vector<double> coeffs = design(state.range(0));
  for (auto _ : state) {
    ostrel::LiveConvolver engine;
    engine.prepare(coeffs, static_cast<std::size_t>(state.range(1)));
    benchmark::DoNotOptimize(&engine);
  }
}

// The layout's choices: range(1) the period, range(2) the longest partition,
// range(3) the ratio of one level's partitions to the last's, range(4) four times
// the transforms' weight, range(5) the least lag of a level (D / Q).
void BM_LiveConvolverLayout(benchmark::State& state) {
  ostrel::LiveConvolverOptions options;
  options.max_partition = static_cast<std::size_t>(state.range(2));
  options.level_ratio = static_cast<std::size_t>(state.range(3));
  options.transform_weight = static_cast<double>(state.range(4)) / 4.0;
  options.level_lag = static_cast<std::size_t>(state.range(5));
  run_live(state, static_cast<std::size_t>(state.range(1)), options);
}

// Both channels' states handed out once the delay line is full: whole (range(1)
// 0), as sync_states() does when the stream stops, or the first step of four
// filtered blocks' worth (range(1) 4), as the first unfiltered block does.
void BM_FirStateHandOut(benchmark::State& state) {
  const std::vector<double> coeffs = design(state.range(0));
  const auto blocks = static_cast<std::size_t>(state.range(1));
  OurEngine engine(coeffs);
  const std::vector<float> in = ostrel::bench::seeded_noise(frames * channels, 1);
  std::vector<float> out(frames * channels);
  for (std::size_t k = 0; k * frames < coeffs.size() + frames; ++k) {
    engine.process(in.data(), out.data());
  }
  std::vector<double> left(coeffs.size() - 1);
  std::vector<double> right(coeffs.size() - 1);
  const std::size_t steps = blocks == 0 ? static_cast<std::size_t>(-1) : blocks;
  for (auto _ : state) {
    engine.left.begin_get_state(left);
    engine.left.continue_get_state(left, steps);
    engine.right.begin_get_state(right);
    engine.right.continue_get_state(right, steps);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    benchmark::ClobberMemory();
  }
}

// 1048577 taps: the longest filter the design makes.
BENCHMARK(BM_FirEngine)
    ->Arg(101)
    ->Arg(1001)
    ->Arg(10001)
    ->Arg(1048577)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZitaConvolver)
    ->Arg(101)
    ->Arg(1001)
    ->Arg(10001)
    ->Arg(1048577)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZitaConvolverVector)
    ->Arg(101)
    ->Arg(1001)
    ->Arg(10001)
    ->Arg(1048577)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZitaConvolverVectorPeriod)
    ->ArgsProduct({{101, 1001, 10001, 1048577}, {256}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LiveConvolver)
    ->Arg(101)
    ->Arg(1001)
    ->Arg(10001)
    ->Arg(1048577)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LiveConvolverPeriod)
    ->ArgsProduct({{101, 1001, 10001, 1048577}, {256}})
    ->ArgsProduct({{10001, 1048577}, {32, 64}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LiveConvolverPrepare)
    ->ArgsProduct({{10001, 1048577}, {256, 2048}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveConvolverLayout)
    ->ArgsProduct({{10001, 100001, 1048577}, {256, 2048}, {16384}, {2, 4, 8}, {3, 6, 12}, {2}})
    ->ArgsProduct({{10001, 100001, 1048577}, {32, 256, 2048}, {16384, 65536}, {8}, {6}, {1, 2}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirStateHandOut)
    ->ArgsProduct({{101, 1001, 10001, 100001, 1048577}, {0}})
    ->ArgsProduct({{100001, 1048577}, {4}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
