// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

// A stereo test signal, the same for the same seed and rate. Every tone sits on a
// DFT bin of a 2048-frame block (bin k is k * rate / 2048 Hz), so that it shows as
// one clean peak in the block spectra, and each channel carries its own uniform
// noise, which makes every stretch of the signal unlike every other one: a
// captured stretch can be placed in the signal by correlation. At 48000 Hz:
//   left:  0.3 at bin 44 (1031.25 Hz, inside a 200 to 2000 Hz band)
//          + 0.2 at bin 150 (3515.625 Hz, outside it) + noise of amplitude 0.2
//   right: 0.3 at bin 256 (6000 Hz) + noise of amplitude 0.25
// (at 44100 Hz the same bins are 947.5, 3230.0 and 5512.5 Hz).
struct StereoSignal {
  static constexpr int default_rate = 48000;
  static constexpr std::size_t in_band_bin = 44;
  static constexpr std::size_t out_of_band_bin = 150;

  int rate = default_rate;
  std::vector<float> left;
  std::vector<float> right;

  static StereoSignal make(std::size_t frames, std::uint32_t seed, int rate = default_rate);

  // Writes a 32-bit float WAV file, which plays into JACK without any
  // conversion. False with *error set on failure.
  bool write_wav(const QString& path, QString* error) const;
};
