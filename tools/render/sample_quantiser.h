// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>

// Turns float samples (full scale +-1.0) into integers of 8 to 32 bits, as
// libsndfile's int functions take them: left-aligned in 32 bits, so that the
// library only drops the low bits. Full scale is 2^(bits-1): -1.0 is the most
// negative value, and +1.0, one step beyond the largest, clips.
//
// With dither, each sample gets TPDF noise of +-1 step (the difference of two
// uniform values) before it is rounded, as SoX does by default: the rounding
// error then stays noise instead of following the signal. The noise comes from a
// generator with a fixed seed, so that a render gives the same bytes every time.
// Samples beyond full scale are clipped to it, never wrapped, and counted.
// One thread.
namespace ostrel::render {

class SampleQuantiser {
 public:
  SampleQuantiser(int bits, bool dither);

  void convert(const float* in, std::int32_t* out, std::size_t count) noexcept;

  // Samples clipped so far.
  std::uint64_t clipped() const noexcept { return clipped_; }

 private:
  double scale_ = 0.0;
  double largest_ = 0.0;
  double smallest_ = 0.0;
  int shift_ = 0;
  bool dither_ = true;
  std::uint64_t noise_state_ = 0;
  std::uint64_t clipped_ = 0;
};

}  // namespace ostrel::render
