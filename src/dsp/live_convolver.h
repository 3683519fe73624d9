// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

// The live stream's FIR engine for one channel: single precision, run once per
// sound-server period of P frames, and adding no delay (each call's output
// depends on that call's own input).
//
// Threads: prepare() runs on a non-real-time thread while no other call can run;
// it allocates and makes the FFTW plans (under the planner mutex). process(),
// arm_live_start() and reset() are real-time safe (no allocation, no lock, no
// system call) and are meant for the audio thread; one thread at a time uses an
// object, and distinct objects may process on different threads at once.
//
// The coefficients are cut into partitions that grow with their distance from
// the present (non-uniform partitioned convolution). Level 0 holds the first taps
// in partitions of P, convolved every call by overlap-save with a transform of 2P
// and a delay line of input spectra. Each further level holds partitions of Q, a
// power-of-two multiple of the level before's (eight times, up to the largest
// P times a power of two within 16384, unless options say otherwise), starting at a tap offset D, a multiple of Q: the block
// of Q inputs that ends at a multiple of Q is complete at the start of a call,
// and its products reach outputs no sooner than D frames later. The products of
// a level are spread over the calls of the period before the Q outputs they
// make. With D = Q the newest block's product and the inverse transform fall in
// the call that needs the first of those outputs, together with the forward
// transform of that block; by default later levels start at D >= 2Q instead, so
// that a level's forward transform runs at the start of its period and the
// inverse at its end, one call before the outputs are needed: the longest call
// is half as long, for a few per cent more products at the level below.
namespace ostrel {

struct LiveConvolverOptions {
  // The longest partition (rounded to a power of two, at least P); 0 chooses.
  // Benchmarks set these to compare choices.
  std::size_t max_partition = 0;
  // Each level's partitions over the last one's (a power of two, at least 2); 0
  // chooses.
  std::size_t level_ratio = 0;
  // What a level's two transforms of 2Q cost per frame, in partitions' products
  // per log2(2Q); 0 chooses.
  double transform_weight = 0.0;
  // The least D / Q of a level after the first (at least 1); 0 chooses.
  std::size_t level_lag = 0;
};

// One level of partitions as prepare() laid them out.
struct LiveConvolverLevel {
  std::size_t partition = 0;  // Q, in taps and frames
  std::size_t offset = 0;     // D, the first tap of the level
  std::size_t count = 0;      // how many partitions
};

class LiveConvolver {
 public:
  // The periods that sound servers run: JACK from 16 frames, PipeWire's quantum
  // any size up to 8192 (powers of two by default, any count when forced).
  static constexpr std::size_t min_period = 16;
  static constexpr std::size_t max_period = 8192;
  // Whether prepare() takes `period`: any count from min_period to max_period.
  // The one rule for a live period; the stream's plan and the per-period
  // processor both ask it.
  static constexpr bool accepts_period(std::size_t period) noexcept {
    return period >= min_period && period <= max_period;
  }

  LiveConvolver();
  ~LiveConvolver();
  LiveConvolver(const LiveConvolver&) = delete;
  LiveConvolver& operator=(const LiveConvolver&) = delete;
  LiveConvolver(LiveConvolver&&) noexcept;
  LiveConvolver& operator=(LiveConvolver&&) noexcept;

  // coeffs: N >= 1 taps, rounded to float inside. period: P, the frames of every
  // process() call, from min_period to max_period; transforms of 2P (and of
  // 2P times powers of two on later levels) are fastest where P has only small
  // prime factors, as sound servers' periods do. Starts from a
  // silent past with no live start armed. Throws std::invalid_argument for an
  // empty filter or another period, std::bad_alloc, or std::runtime_error when
  // FFTW gives no plan; the object is then unprepared.
  void prepare(std::span<const double> coeffs, std::size_t period,
               LiveConvolverOptions options = {});

  bool prepared() const noexcept;
  std::size_t period() const noexcept;
  std::size_t num_taps() const noexcept;
  // The layout prepare() chose (empty when unprepared).
  std::span<const LiveConvolverLevel> levels() const noexcept;

  // Exactly period() frames: reads in[0], in[in_stride], ... and writes out[0],
  // out[out_stride], ...: y[t] = sum over m of h[m]·x[t-m]. in and out may alias
  // only as the same pointer with the same stride. Does nothing when unprepared.
  void process(const float* in, std::size_t in_stride, float* out,
               std::size_t out_stride) noexcept;

  // The live start: the next process() call adds, over the following N-1
  // outputs, the state after an endless input of 1.0 (steady_state()) scaled by
  // that call's first input sample, as apply_live_start() does for FirFilter. A
  // live start still running is replaced. Meant for a start from a silent past.
  void arm_live_start() noexcept;
  // Back to a silent past, with no live start armed or running.
  void reset() noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel
