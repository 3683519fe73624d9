// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/bandpass_design.h"

#include <cmath>
#include <numbers>

namespace ostrel {
namespace {

double sinc(double x) {
  if (x == 0.0) {
    return 1.0;
  }
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

BandpassDesign refused(DesignRefusal refusal) {
  return BandpassDesign{refusal, {}};
}

}  // namespace

BandpassDesign design_bandpass(double low_freq, double high_freq, std::int64_t num_taps,
                               std::int64_t sample_rate) {
  const double nyquist_rate = static_cast<double>(sample_rate) / 2.0;
  // Written so that a NaN anywhere fails the test.
  const bool cutoffs_fit =
      low_freq > 0.0 && high_freq > low_freq && low_freq < nyquist_rate && high_freq < nyquist_rate;
  if (!cutoffs_fit || num_taps < 1 || num_taps > max_design_taps || num_taps % 2 == 0) {
    return refused(DesignRefusal::value);
  }

  const auto n_taps = static_cast<std::size_t>(num_taps);
  const double nu1 = low_freq / nyquist_rate;
  const double nu2 = high_freq / nyquist_rate;
  const double nu_c = (nu1 + nu2) / 2.0;
  const std::int64_t half = (num_taps - 1) / 2;

  // Each value is computed once for m <= 0 and mirrored, so that the coefficients
  // are symmetric to the last bit (cos(2*pi*n/(N-1)) and its mirror image can
  // differ in rounding).
  std::vector<double> h(n_taps);
  for (std::size_t n = 0; n <= static_cast<std::size_t>(half); ++n) {
    const auto m = static_cast<double>(static_cast<std::int64_t>(n) - half);
    const double ideal = nu2 * sinc(nu2 * m) - nu1 * sinc(nu1 * m);
    const double window =
        n_taps == 1 ? 1.0
                    : 0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) /
                                             static_cast<double>(n_taps - 1));
    h[n] = ideal * window;
    h[n_taps - 1 - n] = h[n];
  }
  double gain_at_centre = 0.0;
  for (std::size_t n = 0; n < n_taps; ++n) {
    const auto m = static_cast<double>(static_cast<std::int64_t>(n) - half);
    gain_at_centre += h[n] * std::cos(std::numbers::pi * m * nu_c);
  }
  // The gain at the band centre is well away from zero for every band and tap
  // count that passes the checks above; this only keeps a division by nothing out.
  if (!std::isfinite(gain_at_centre) || gain_at_centre == 0.0) {
    return refused(DesignRefusal::value);
  }
  for (double& value : h) {
    value /= gain_at_centre;
  }
  return BandpassDesign{std::nullopt, std::move(h)};
}

std::vector<double> steady_state(const std::vector<double>& coeffs) {
  if (coeffs.size() <= 1) {
    return {};
  }
  std::vector<double> state(coeffs.size() - 1);
  double running = 0.0;
  for (std::size_t k = state.size(); k-- > 0;) {
    running += coeffs[k + 1];
    state[k] = running;
  }
  return state;
}

void apply_live_start(std::span<double> state, float first_sample) noexcept {
  const auto level = static_cast<double>(first_sample);
  for (double& s : state) {
    s *= level;
  }
}

}  // namespace ostrel
