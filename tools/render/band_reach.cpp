// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/band_reach.h"

#include "dsp/bandpass_design.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ostrel::render {
namespace {

// Measures how high a band-pass filter's gain gets inside its band, and searches for the shortest
// design whose peak reaches band_reach_db. band_peak_gain() takes the largest response at this
// many evenly spaced frequencies, both band edges included. fewest_taps_reaching() designs a
// filter for every length it tries, through reaches(), so its cost lies in the number of tries.
constexpr int grid_points = 33;

// The zero-phase response of a symmetric filter of 2M + 1 taps at angular
// frequency w, h[M] + 2 * sum h[M + k] cos(k w), by Clenshaw's recurrence: two
// multiplications a tap instead of a cosine.
double zero_phase_response(std::span<const double> coeffs, double w) {
  const std::size_t middle = coeffs.size() / 2;
  const double x = std::cos(w);
  double next = 0.0;
  double after_next = 0.0;
  // k is unsigned and stops at 1; a single tap skips the loop. An empty span would wrap around, so
  // band_peak_gain() returns before calling with one.
  for (std::size_t k = coeffs.size() - 1 - middle; k >= 1; --k) {
    const double current = 2.0 * coeffs[middle + k] + 2.0 * x * next - after_next;
    after_next = next;
    next = current;
  }
  return coeffs[middle] + x * next - after_next;
}

bool reaches(double low, double high, int sample_rate, std::int64_t taps) {
  const BandpassDesign design = design_bandpass(low, high, taps, sample_rate);
  const double floor = std::pow(10.0, band_reach_db / 20.0);
  return !design.refusal && band_peak_gain(design.coeffs, low, high, sample_rate) >= floor;
}

std::int64_t odd(std::int64_t taps) { return taps % 2 == 0 ? taps + 1 : taps; }

}  // namespace

double band_peak_gain(std::span<const double> coeffs, double low, double high, int sample_rate) {
  if (coeffs.empty() || coeffs[coeffs.size() / 2] == 0.0) {
    return 0.0;
  }
  const double half_rate = sample_rate / 2.0;
  // Rescales the taps so that the middle one equals the band's share of half the rate, whatever
  // gain the design was given: 1000 to 3000 Hz at 48000 gives 2000 / 24000, about 0.083.
  const double scale = (high - low) / half_rate / coeffs[coeffs.size() / 2];
  double peak = 0.0;
  for (int i = 0; i < grid_points; ++i) {
    const double frequency = low + (high - low) * i / (grid_points - 1);
    const double w = 2.0 * std::numbers::pi * frequency / sample_rate;
    peak = std::max(peak, std::abs(zero_phase_response(coeffs, w)));
  }
  return peak * std::abs(scale);
}

std::optional<std::int64_t> fewest_taps_reaching(double low, double high, int sample_rate,
                                                 std::int64_t from_taps) {
  std::int64_t short_of = odd(std::max<std::int64_t>(from_taps, 1));
  if (reaches(low, high, sample_rate, short_of)) {
    return short_of;
  }
  std::int64_t enough = short_of;
  for (;;) {
    if (enough >= max_design_taps) {
      return std::nullopt;
    }
    // Roughly doubles and stays odd, as from 101 to 203 to 407, up to the limit.
    enough = std::min(odd(2 * enough + 1), max_design_taps);
    if (reaches(low, high, sample_rate, enough)) {
      break;
    }
    short_of = enough;
  }
  // short_of has failed and enough has passed, both odd, so a gap of 2 leaves nothing between.
  // From 101 and 203 the next try is 153.
  while (enough - short_of > 2) {
    const std::int64_t middle = odd(short_of + (enough - short_of) / 2);
    if (reaches(low, high, sample_rate, middle)) {
      enough = middle;
    } else {
      short_of = middle;
    }
  }
  return enough;
}

}  // namespace ostrel::render
