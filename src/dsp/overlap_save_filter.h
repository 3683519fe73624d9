// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/fftw_plan.h"

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

// FIR filtering of whole recordings, where no block period binds and the block
// length is free: overlap-save in long blocks, the whole filter in one transform.
// Each block of L new frames is transformed together with the N-1 frames before
// it (F = L + N - 1 values), multiplied by the filter's spectrum and transformed
// back; the last L values are the block's output, exact, the first N-1 the wrapped
// convolution that overlap-save throws away. One forward and one inverse
// transform per L frames whatever N is; L is chosen so that this costs least per
// frame (cheapest_block_length()).
//
// The filter's spectrum and the two FFTW plans are made once and shared by all
// channels; each Channel holds its own past (the last N-1 inputs), the block it
// transforms and the block's spectrum (out of place: FFTW's real transforms run
// about a quarter faster so up to some thousands of values). The output is the causal convolution from a silent
// past, y[t] = sum of h[m] x[t-m]: the same as FirFilter's from a zero state.
//
// Threads: construction and channel() allocate and plan (not for the audio
// thread). process() is real-time safe and const: distinct channels may be
// processed on different threads at once; one channel by one thread at a time.
namespace ostrel {

class OverlapSaveFilter {
 public:
  class Channel {
   public:
    Channel(Channel&&) noexcept = default;
    Channel& operator=(Channel&&) noexcept = default;

   private:
    friend class OverlapSaveFilter;
    Channel() = default;
    FftwRealBuffer block;         // F values: the past and the new frames, then the output
    FftwComplexBuffer spectrum;   // F/2 + 1 bins
    std::vector<double> past;     // the last N-1 inputs, oldest first
  };

  // The transforms stay within this length where the filter fits in a quarter
  // of it: beyond, their buffers spill out of the second-level cache, and
  // BM_OverlapSave in ostrel-bench shows longer ones losing what the cost
  // model says they gain. Longer filters get transforms of up to four times
  // their length.
  static constexpr std::size_t cached_fft_length = 65536;

  // coeffs: N >= 1 values. block_length: L, the frames per block; 0 takes
  // cheapest_block_length(N). Throws std::bad_alloc or std::runtime_error (no
  // plan).
  explicit OverlapSaveFilter(std::span<const double> coeffs, std::size_t block_length = 0);
  ~OverlapSaveFilter();
  OverlapSaveFilter(const OverlapSaveFilter&) = delete;
  OverlapSaveFilter& operator=(const OverlapSaveFilter&) = delete;

  // The L whose transform, 2^a or 3 * 2^a long, costs least per frame by a cost
  // model fitted to BM_OverlapSave. frames: how many frames will be filtered
  // in all, where that is known (0: unknown, a long stream): the L that costs
  // least for all of them, so that a short sound gets a short transform, which
  // is planned and filled at once, rather than one made for a long file.
  static std::size_t cheapest_block_length(std::size_t taps, std::size_t frames = 0);

  std::size_t num_taps() const noexcept { return taps_; }
  std::size_t block_length() const noexcept { return block_length_; }
  std::size_t fft_length() const noexcept { return fft_length_; }

  // A channel whose past is silent.
  Channel channel() const;

  // Filters `frames` samples read from in[0], in[in_stride], ... and writes them,
  // rounded to float, to out[0], out[out_stride], ..., advancing the channel's
  // past. Any frame count is exact; blocks of block_length() frames cost one
  // pair of transforms each, and so does every shorter piece. in and out may
  // alias only as the same pointer with the same stride.
  void process(Channel& channel, const float* in, std::size_t in_stride, float* out,
               std::size_t out_stride, std::size_t frames) const noexcept;

 private:
  void process_block(Channel& channel, const float* in, std::size_t in_stride, float* out,
                     std::size_t out_stride, std::size_t count) const noexcept;

  std::size_t taps_ = 0;
  std::size_t block_length_ = 0;
  std::size_t fft_length_ = 0;
  std::size_t bins_ = 0;
  FftwComplexBuffer spectrum_;  // bins: the filter's spectrum, scaled by 1/F
  FftwPlan forward_;            // a Channel's block to its spectrum
  FftwPlan inverse_;            // the spectrum back to the block
};

}  // namespace ostrel
