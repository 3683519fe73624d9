#include "spectrum/spectrum_average.h"

#include <cmath>

namespace ostrel {

std::vector<double> mean_spectrum(const SpectrumRing& ring) {
  if (ring.empty()) {
    return {};
  }
  std::vector<double> mean(ring.spectrum_length(), 0.0);
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const std::span<const double> entry = ring.at(i);
    for (std::size_t k = 0; k < mean.size(); ++k) {
      mean[k] += entry[k];
    }
  }
  const auto count = static_cast<double>(ring.size());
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
