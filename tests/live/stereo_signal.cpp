// SPDX-License-Identifier: GPL-3.0-or-later
#include "stereo_signal.h"

#include <sndfile.h>

#include <cmath>
#include <numbers>
#include <random>

namespace {

// Bin counts whole cycles per 2048 frames, so each tone repeats exactly from block to block: bin
// 256 has a period of 2048 / 256 = 8 frames.
double bin_tone(std::size_t bin, std::size_t n) {
  constexpr double block = 2048.0;
  return std::sin(2.0 * std::numbers::pi * static_cast<double>(bin) * static_cast<double>(n) /
                  block);
}

}  // namespace

StereoSignal StereoSignal::make(std::size_t frames, std::uint32_t seed, int rate) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  StereoSignal signal;
  signal.rate = rate;
  signal.left.resize(frames);
  signal.right.resize(frames);
  // One generator serves both channels, left drawn before right in each frame; changing that order
  // changes the signal a seed gives.
  for (std::size_t n = 0; n < frames; ++n) {
    // The peaks add up to at most 0.7 here and 0.55 on the right, below full scale.
    signal.left[n] =
        static_cast<float>(0.3 * bin_tone(in_band_bin, n) + 0.2 * bin_tone(out_of_band_bin, n) +
                           0.2 * noise(generator));
    signal.right[n] = static_cast<float>(0.3 * bin_tone(256, n) + 0.25 * noise(generator));
  }
  return signal;
}

bool StereoSignal::write_wav(const QString& path, QString* error) const {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_WRITE, &info);
  if (file == nullptr) {
    *error =
        QStringLiteral("cannot write %1: %2").arg(path, QString::fromUtf8(sf_strerror(nullptr)));
    return false;
  }
  // right is read at left's indices, so both must be equally long.
  std::vector<float> interleaved(2 * left.size());
  for (std::size_t n = 0; n < left.size(); ++n) {
    interleaved[2 * n] = left[n];
    interleaved[2 * n + 1] = right[n];
  }
  const auto frames = static_cast<sf_count_t>(left.size());
  const bool written = sf_writef_float(file, interleaved.data(), frames) == frames;
  // The error text is fetched while the handle is still open.
  if (!written)
    *error =
        QStringLiteral("short write to %1: %2").arg(path, QString::fromUtf8(sf_strerror(file)));
  // sf_close stands first, so a short write closes the file too.
  return sf_close(file) == 0 && written;
}
