// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/sample_quantiser.h"

#include <cmath>

namespace ostrel::render {
namespace {

// Any fixed value: the seed of the dither noise.
constexpr std::uint64_t noise_seed = 0x6f737472656c2d72ULL;

// SplitMix64: one multiply-xorshift step per sample, fast and well mixed.
std::uint64_t next_random(std::uint64_t& state) noexcept {
  state += 0x9e3779b97f4a7c15ULL;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace

SampleQuantiser::SampleQuantiser(int bits, bool dither)
    : scale_(std::ldexp(1.0, bits - 1)),
      largest_(std::ldexp(1.0, bits - 1) - 1.0),
      smallest_(-std::ldexp(1.0, bits - 1)),
      shift_(32 - bits),
      dither_(dither),
      noise_state_(noise_seed) {}

void SampleQuantiser::convert(const float* in, std::int32_t* out, std::size_t count) noexcept {
  constexpr double to_unit = 1.0 / 4294967296.0;
  for (std::size_t i = 0; i < count; ++i) {
    double value = static_cast<double>(in[i]) * scale_;
    if (dither_) {
      // Two uniform values in [0, 1) from the two halves of one random word.
      const std::uint64_t bits = next_random(noise_state_);
      value += static_cast<double>(bits >> 32) * to_unit -
               static_cast<double>(bits & 0xffffffffULL) * to_unit;
    }
    value = std::nearbyint(value);
    if (value > largest_) {
      value = largest_;
      ++clipped_;
    } else if (value < smallest_) {
      value = smallest_;
      ++clipped_;
    } else if (value != value) {
      value = 0.0;  // NaN in the input
    }
    out[i] = static_cast<std::int32_t>(static_cast<std::int64_t>(value) * (std::int64_t{1} << shift_));
  }
}

}  // namespace ostrel::render
