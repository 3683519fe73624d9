// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// Sound files for the renderer's tests: a seeded test signal, libsndfile writing
// and reading, and the plain reference filter that the renderer must match.

struct Sound {
  int channels = 0;
  int sample_rate = 0;
  int format = 0;              // libsndfile's SF_FORMAT_* of the file
  std::vector<float> samples;  // interleaved frames

  std::int64_t frames() const {
    return channels > 0 ? static_cast<std::int64_t>(samples.size()) / channels : 0;
  }
};

// Seeded white noise plus two tones per channel (one in the pass band of a
// 200-2000 Hz filter, one below it), peaks under 0.9.
Sound test_sound(int channels, int sample_rate, std::int64_t frames, std::uint32_t seed);

// Writes sound as a file of sound.format. False when libsndfile refuses.
bool write_sound(const QString& path, const Sound& sound);

// Reads a whole file as 32-bit float, as the renderer does. nullopt when
// libsndfile cannot open it.
std::optional<Sound> read_sound(const QString& path);

// How the reference filter's past is taken: silence, or the live start (the
// past of a constant input equal to each channel's first sample, which is what
// the window plays after a connect).
enum class ReferenceStart { silence, live };

// The FIR filter in transposed direct form, one sample at a time in double,
// over the whole of each channel at once. The output is causal: it lags the
// input by the filter's delay and is as long as the input. Returns interleaved
// double samples.
std::vector<double> reference_filter(const std::vector<double>& coeffs, const std::vector<float>& interleaved,
                                     int channels, ReferenceStart start);

// What offline tools give: from silence, the filter's delay of (N - 1) / 2
// frames removed and the tail kept, as long as the input.
std::vector<double> offline_reference(const std::vector<double>& coeffs, const std::vector<float>& interleaved,
                                      int channels);
