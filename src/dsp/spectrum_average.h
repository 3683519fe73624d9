// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <span>
#include <cstddef>
#include <cstdint>
#include <vector>

// The averaging step of the analysers' refresh. GUI thread; allocates.
namespace ostrel {

// Bin-by-bin mean of the dB values of equally long spectra (none: an empty
// vector).
std::vector<double> mean_spectrum(std::span<const std::span<const double>> spectra);

// How many bins reach up to just below 4 kHz: the whole part of
// length * (4000.0 / sample_rate), the division done first in double; 0 for a
// rate that is not positive. It may exceed length: the caller cuts at length.
std::size_t num_points_to_show(std::size_t length, std::int64_t sample_rate);

}  // namespace ostrel
