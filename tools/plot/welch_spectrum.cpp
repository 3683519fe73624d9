// SPDX-License-Identifier: GPL-3.0-or-later
#include "welch_spectrum.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace ostrel::plot {

// Turns a stream of interleaved samples into one average power per frequency bin. add() sorts the
// samples into one run per channel in pending_; each time the runs are full, transform_segment()
// windows and transforms them and adds the squared magnitudes to sums_, which all channels share.
// add() then keeps the later half as the start of the next segment. power() scales the sums by the
// number of segments and channels. The plan is tied to in_ and out_, so these buffers must stay in
// place as long as it is used.
WelchSpectrum::WelchSpectrum(int channels, std::size_t segment_length)
    : channels_(channels),
      length_(segment_length),
      pending_(static_cast<std::size_t>(channels) * segment_length, 0.0),
      window_(segment_length),
      sums_(segment_length / 2 + 1, 0.0),
      in_(fftw_real_buffer(segment_length)),
      out_(fftw_complex_buffer(segment_length / 2 + 1)) {
  if (channels < 1 || segment_length < 2 || segment_length % 2 != 0) {
    throw std::invalid_argument("WelchSpectrum needs a channel and an even segment length");
  }
  // Periodic Hann: windows half a segment apart add up to a constant, so every
  // frame counts the same.
  for (std::size_t n = 0; n < length_; ++n) {
    window_[n] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) /
                                      static_cast<double>(length_));
  }
  plan_ = FftwPlan::create([&] {
    return fftw_plan_dft_r2c_1d(static_cast<int>(length_), in_.get(), out_.get(), FFTW_ESTIMATE);
  });
}

std::size_t WelchSpectrum::segment_length_for(double sample_rate) {
  std::size_t length = 256;
  // Doubles until a bin is at most about 3 Hz wide: at 96 kHz the aim is 32000, which gives 32768.
  // The result is a power of two from 256 to 4194304, hence even, as the constructor demands.
  while (static_cast<double>(length) < sample_rate / 3.0 && length < (std::size_t{1} << 22)) {
    length *= 2;
  }
  return length;
}

void WelchSpectrum::add(const float* interleaved, std::size_t frames) {
  const auto channels = static_cast<std::size_t>(channels_);
  std::size_t done = 0;
  while (done < frames) {
    // Never more than the segment still has room for. With a length of 256, 300 frames go in as
    // 256, then 44 behind the 128 kept, leaving filled_ at 172.
    const std::size_t take = std::min(frames - done, length_ - filled_);
    for (std::size_t c = 0; c < channels; ++c) {
      double* run = pending_.data() + c * length_ + filled_;
      const float* from = interleaved + done * channels + c;
      for (std::size_t i = 0; i < take; ++i) {
        run[i] = static_cast<double>(from[i * channels]);
      }
    }
    filled_ += take;
    done += take;
    if (filled_ == length_) {
      transform_segment();
      // The next segment starts half-way into this one.
      const std::size_t half = length_ / 2;
      for (std::size_t c = 0; c < channels; ++c) {
        double* run = pending_.data() + c * length_;
        std::copy(run + half, run + length_, run);
      }
      filled_ = half;
    }
  }
}

void WelchSpectrum::transform_segment() {
  for (int c = 0; c < channels_; ++c) {
    const double* run = pending_.data() + static_cast<std::size_t>(c) * length_;
    for (std::size_t n = 0; n < length_; ++n) {
      in_[n] = run[n] * window_[n];
    }
    plan_.execute();
    for (std::size_t k = 0; k < sums_.size(); ++k) {
      sums_[k] += out_[k][0] * out_[k][0] + out_[k][1] * out_[k][1];
    }
  }
  ++segments_;
}

std::vector<double> WelchSpectrum::power() {
  // Pads only when no segment was ever completed; frames left over after a whole segment aren't
  // counted. Clearing filled_ afterwards doesn't change a second call's result, as segments_ is
  // then 1.
  if (segments_ == 0 && filled_ > 0) {
    for (int c = 0; c < channels_; ++c) {
      double* run = pending_.data() + static_cast<std::size_t>(c) * length_;
      std::fill(run + filled_, run + length_, 0.0);
    }
    transform_segment();
    filled_ = 0;
  }
  std::vector<double> result(sums_.size(), 0.0);
  if (segments_ == 0) {
    return result;
  }
  // A sine of amplitude A gives |X| = A * sum(w) / 2 in its bin.
  double window_sum = 0.0;
  for (const double w : window_) {
    window_sum += w;
  }
  // Solved for A squared, that is 4 |X|^2 / sum(w)^2. For a length of 256 the window sums to 128,
  // a sine of amplitude 1 gives |X| = 64, and 4 / 16384 * 4096 is 1.
  const double scale = 4.0 / (window_sum * window_sum) /
                       (static_cast<double>(segments_) * static_cast<double>(channels_));
  for (std::size_t k = 0; k < sums_.size(); ++k) {
    result[k] = sums_[k] * scale;
  }
  return result;
}

}  // namespace ostrel::plot
