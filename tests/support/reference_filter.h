// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Plain references for the filter tests: the transposed direct form written out in
// double, one sample at a time, and seeded test signals.

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace reference {

struct Filtered {
  std::vector<double> output;  // unrounded
  std::vector<double> state;   // after the last sample
};

// y = b[0]*x + s[0]; s[i] = s[i+1] + b[i+1]*x; s[N-2] = b[N-1]*x.
inline Filtered transposed_direct_form(const std::vector<double>& b, const std::vector<float>& x,
                                       std::vector<double> s) {
  Filtered result;
  result.output.reserve(x.size());
  const std::size_t n = b.size();
  for (float sample : x) {
    const double v = sample;
    if (n == 1) {
      result.output.push_back(b[0] * v);
      continue;
    }
    result.output.push_back(b[0] * v + s[0]);
    for (std::size_t i = 0; i + 2 < n; ++i) {
      s[i] = s[i + 1] + b[i + 1] * v;
    }
    s[n - 2] = b[n - 1] * v;
  }
  result.state = std::move(s);
  return result;
}

inline std::vector<float> noise(std::size_t count, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> uniform(-1.0F, 1.0F);
  std::vector<float> x(count);
  for (float& v : x) {
    v = uniform(generator);
  }
  return x;
}

// Coefficients of no particular shape, for filters whose symmetry must not hide
// a reversed index.
inline std::vector<double> random_coeffs(std::size_t count, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal(0.0, 1.0 / static_cast<double>(count));
  std::vector<double> b(count);
  for (double& v : b) {
    v = normal(generator);
  }
  return b;
}

// Every other sample of an interleaved stereo buffer.
inline std::vector<float> channel(const std::vector<float>& interleaved, std::size_t which) {
  std::vector<float> x;
  for (std::size_t i = which; i < interleaved.size(); i += 2) {
    x.push_back(interleaved[i]);
  }
  return x;
}

}  // namespace reference
