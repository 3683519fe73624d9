// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/spectrum_average.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

std::vector<double> mean_spectrum(std::span<const std::span<const double>> spectra) {
  if (spectra.empty()) {
    return {};
  }
  std::vector<double> mean(spectra.front().size(), 0.0);
  for (const std::span<const double> entry : spectra) {
    const std::size_t bins = std::min(mean.size(), entry.size());
    for (std::size_t k = 0; k < bins; ++k) {
      mean[k] += entry[k];
    }
  }
  const auto count = static_cast<double>(spectra.size());
  for (double& value : mean) {
    value /= count;
  }
  return mean;
}

std::size_t num_points_to_show(std::size_t length, std::int64_t sample_rate) {
  // Only a positive rate has bins up to 4 kHz to count; the window never runs a
  // stream at any other.
  if (sample_rate <= 0) {
    return 0;
  }
  const double count = static_cast<double>(length) * (4000.0 / static_cast<double>(sample_rate));
  return static_cast<std::size_t>(std::trunc(count));
}

}  // namespace ostrel
