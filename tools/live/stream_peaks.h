// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>

namespace ostrel::live {

// The largest magnitudes of the input and the output, [left, right], since the
// last take.
struct StreamPeaks {
  std::array<float, 2> input{};
  std::array<float, 2> output{};
};

}  // namespace ostrel::live
