// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench_signals.h"

#include <random>

namespace ostrel::bench {

// Draws samples in index order from one local generator, so with the same seed a shorter count
// yields a prefix of a longer one.
std::vector<float> seeded_noise(std::size_t count, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> uniform(-1.0F, 1.0F);
  std::vector<float> samples(count);
  for (float& s : samples) {
    s = uniform(generator);
  }
  return samples;
}

}  // namespace ostrel::bench
