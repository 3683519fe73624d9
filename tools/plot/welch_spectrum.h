// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/fftw_plan.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The averaged spectrum of a whole file by Welch's method: segments of L frames
// with a (periodic) Hann window, each starting L/2 frames after the one before,
// the power of every bin averaged over the segments and the channels. Scaled so
// that a full-scale sine reads 1 (0 dBFS) in its bin.
//
// One thread at a time: the renderer keeps one for the input, fed on the
// reading thread, and one for the output, fed on the writing thread.
namespace ostrel::plot {

class WelchSpectrum {
 public:
  WelchSpectrum(int channels, std::size_t segment_length);

  // A length that resolves about 3 Hz at the given rate: 16384 at 48 kHz.
  static std::size_t segment_length_for(double sample_rate);

  std::size_t segment_length() const noexcept { return length_; }

  // frames interleaved frames of channels() samples each.
  void add(const float* interleaved, std::size_t frames);

  // The average power of bins 0 to L/2. A file shorter than one segment is
  // taken as one segment padded with silence; with no sound at all every bin
  // reads 0.
  std::vector<double> power();

 private:
  void transform_segment();

  int channels_;
  std::size_t length_;
  std::size_t filled_ = 0;       // frames in pending_ (per channel)
  std::vector<double> pending_;  // channel-major: channels_ runs of length_
  std::vector<double> window_;
  std::vector<double> sums_;    // L/2 + 1 bins
  std::uint64_t segments_ = 0;  // per channel
  FftwRealBuffer in_;
  FftwComplexBuffer out_;
  FftwPlan plan_;
};

}  // namespace ostrel::plot
