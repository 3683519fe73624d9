// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel::bench {

// Uniform noise in [-1, 1) from a fixed seed, so that every run times the same data.
std::vector<float> seeded_noise(std::size_t count, std::uint32_t seed);

}  // namespace ostrel::bench
