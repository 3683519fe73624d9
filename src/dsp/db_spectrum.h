// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <memory>
#include <span>

// dB spectrum of one channel of a block: symmetric Hann window, real DFT by FFTW,
// 20*log10|X[k]| relative to the strongest bin (which reads exactly 0), clipped to
// [lo, hi]; all L bins, the upper half mirrored. A block with no non-zero windowed
// sample gives lo in every bin; every value is finite, even for non-finite samples.
//
// Threads: the constructor (and so the FFTW plan) runs on the GUI thread before a
// stream starts; compute() is real-time safe (no allocation, no locks, no I/O).
namespace ostrel {

class DbSpectrum {
 public:
  explicit DbSpectrum(std::size_t length);
  ~DbSpectrum();
  DbSpectrum(const DbSpectrum&) = delete;
  DbSpectrum& operator=(const DbSpectrum&) = delete;

  std::size_t length() const noexcept;

  // Reads samples[0], samples[stride], ... (length() of them) and writes length()
  // values to out (nothing when out is shorter).
  void compute(const float* samples, std::size_t stride, double lo, double hi,
               std::span<double> out) noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

inline constexpr double input_floor_db = -35.0;
inline constexpr double input_ceiling_db = 5.0;
inline constexpr double output_floor_db = -70.0;
inline constexpr double output_ceiling_db = 10.0;

}  // namespace ostrel
