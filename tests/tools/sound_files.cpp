// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound_files.h"

#include <sndfile.h>

#include <cmath>
#include <numbers>
#include <random>

// Makes the renderer tests' input, moves it through libsndfile, and computes the output to compare
// with. Samples are interleaved throughout: channel c of frame f is at f * channels + c. The
// filter runs each channel with its own state, and the offline variant is that same filter with
// padding before and trimming after.
Sound test_sound(int channels, int sample_rate, std::int64_t frames, std::uint32_t seed) {
  Sound sound;
  sound.channels = channels;
  sound.sample_rate = sample_rate;
  sound.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  sound.samples.resize(static_cast<std::size_t>(frames * channels));
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> noise(-0.3, 0.3);
  const double rate = sample_rate;
  for (std::int64_t frame = 0; frame < frames; ++frame) {
    const double t = static_cast<double>(frame) / rate;
    for (int channel = 0; channel < channels; ++channel) {
      const double in_band = 0.3 * std::sin(2.0 * std::numbers::pi * (700.0 + 300.0 * channel) * t);
      // Channel 0 gets tones of 700 and 60 Hz, channel 1 of 1000 and 80 Hz, so swapped channels
      // differ by more than noise. The amplitudes add up to at most 0.3 + 0.25 + 0.3 = 0.85, below
      // clipping.
      const double below = 0.25 * std::sin(2.0 * std::numbers::pi * (60.0 + 20.0 * channel) * t + 0.5);
      sound.samples[static_cast<std::size_t>(frame * channels + channel)] =
          static_cast<float>(in_band + below + noise(generator));
    }
  }
  return sound;
}

bool write_sound(const QString& path, const Sound& sound) {
  SF_INFO info{};
  info.samplerate = sound.sample_rate;
  info.channels = sound.channels;
  info.format = sound.format;
  SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_WRITE, &info);
  if (file == nullptr) {
    return false;
  }
  const sf_count_t written = sf_writef_float(file, sound.samples.data(), sound.frames());
  // sf_close comes first in the condition, so the file is closed after a short write too.
  return sf_close(file) == 0 && written == sound.frames();
}

std::optional<Sound> read_sound(const QString& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_READ, &info);
  if (file == nullptr) {
    return std::nullopt;
  }
  Sound sound;
  sound.channels = info.channels;
  sound.sample_rate = info.samplerate;
  sound.format = info.format;
  // Read to the end in pieces: a file written into a pipe (FLAC, AU) may not
  // know its own length.
  constexpr sf_count_t piece = 65536;
  const auto channels = static_cast<std::size_t>(info.channels);
  for (;;) {
    const std::size_t at = sound.samples.size();
    sound.samples.resize(at + static_cast<std::size_t>(piece) * channels);
    const sf_count_t got = sf_readf_float(file, sound.samples.data() + at, piece);
    // The buffer grew by a whole piece before the read; this cuts it back to the frames that came,
    // none when the read gives zero or less.
    sound.samples.resize(at + static_cast<std::size_t>(got > 0 ? got : 0) * channels);
    if (got < piece) {
      break;
    }
  }
  sf_close(file);
  return sound;
}

std::vector<double> reference_filter(const std::vector<double>& coeffs, const std::vector<float>& interleaved,
                                     int channels, ReferenceStart start) {
  const std::size_t n = coeffs.size();
  const std::size_t stride = static_cast<std::size_t>(channels);
  const std::size_t frames = interleaved.size() / stride;
  std::vector<double> out(interleaved.size());
  for (std::size_t channel = 0; channel < stride; ++channel) {
    const double past = start == ReferenceStart::live && frames > 0 ? interleaved[channel] : 0.0;
    std::vector<double> state(n > 0 ? n - 1 : 0, 0.0);
    double tail = 0.0;
    // Each state is what the past still owes to later outputs: state[k] is past times the sum of
    // the coefficients after k. With coefficients 1, 2, 3 and a past of 2, state[1] = 6 and
    // state[0] = 10, so a first sample of 2 gives 2 + 10 = 12, the settled output.
    for (std::size_t k = state.size(); k-- > 0;) {
      tail += coeffs[k + 1];
      state[k] = tail * past;
    }
    for (std::size_t frame = 0; frame < frames; ++frame) {
      const double x = interleaved[frame * stride + channel];
      out[frame * stride + channel] = coeffs[0] * x + (state.empty() ? 0.0 : state[0]);
      // Going upward reads state[i + 1] before it is overwritten; downward would mix this sample
      // into the wrong delay.
      for (std::size_t i = 0; i + 1 < state.size(); ++i) {
        state[i] = state[i + 1] + coeffs[i + 1] * x;
      }
      if (!state.empty()) {
        state.back() = coeffs[n - 1] * x;
      }
    }
  }
  return out;
}

std::vector<double> offline_reference(const std::vector<double>& coeffs, const std::vector<float>& interleaved,
                                      int channels) {
  const std::size_t stride = static_cast<std::size_t>(channels);
  const std::size_t delay = coeffs.empty() ? 0 : (coeffs.size() - 1) / 2;
  // The input followed by `delay` frames of silence, filtered from silence,
  // with the first `delay` frames of the result dropped.
  std::vector<float> padded = interleaved;
  // With 5 coefficients the delay is 2: 10 frames become 12, and dropping the first 2 results
  // leaves 10 again.
  padded.resize(interleaved.size() + delay * stride, 0.0F);
  const std::vector<double> causal = reference_filter(coeffs, padded, channels, ReferenceStart::silence);
  return std::vector<double>(causal.begin() + static_cast<std::ptrdiff_t>(delay * stride), causal.end());
}
