// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/phase_design.h"

#include "dsp/fftw_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace ostrel {
namespace {

// The floor under the magnitude before its logarithm, below the response's
// peak. A window design's stop band has zeros on the unit circle, where the log
// magnitude has no value; the floor keeps the cepstrum finite. Measured on
// 101 to 10001 taps at 64 points of transform per tap: from -110 to -160 dB the
// error barely moves (at 1001 taps the worst magnitude error lies between -97
// and -103 dB, the pass band's within 1.2e-4 dB); at -100 dB and above the
// floor fills the stop band's notches and moves the group delay (at -80 dB by
// about a frame at 1001 taps).
constexpr double magnitude_floor_db = -120.0;

// The transform's length per tap. The cepstrum of a response with zeros on the
// unit circle decays slowly and wraps around the transform; the worst
// magnitude error falls by about 15 dB for each doubling (10001 taps: -63 dB
// at 16 points per tap, -78 at 32, -93 at 64).
constexpr std::size_t points_per_tap = 64;
constexpr std::size_t shortest_cepstrum = std::size_t{1} << 15;
constexpr std::size_t longest_cepstrum = std::size_t{1} << 25;

// A phase between keeps its response's tails until what lies beyond them on
// either side is this fraction of its energy (-90 dB): measured at 101 to 10001
// taps, that holds the pass band within 0.002 dB and the worst stop-band level
// within 0.6 dB of the linear filter's.
constexpr double dropped_tail_energy = 1e-9;

// 2 pi k m / n, with k m reduced modulo n first so that the angle stays small
// and exact for any length.
double turn_angle(std::size_t k, std::size_t m, std::size_t n) {
  const auto reduced = static_cast<double>((static_cast<std::uint64_t>(k) * m) % n);
  return 2.0 * std::numbers::pi * reduced / static_cast<double>(n);
}

// The taps from `first` (negative: before the time origin, from the end of the
// circular response) for `count` taps.
std::vector<double> taps_from(const double* response, std::size_t n, std::ptrdiff_t first,
                              std::size_t count) {
  std::vector<double> taps(count);
  const auto length = static_cast<std::ptrdiff_t>(n);
  for (std::size_t i = 0; i < count; ++i) {
    const std::ptrdiff_t index = ((first + static_cast<std::ptrdiff_t>(i)) % length + length) % length;
    taps[i] = response[index];
  }
  return taps;
}

// How many taps of the tail that begins at response[start] and runs `step`
// (+1 or -1) for at most `limit` taps are needed so that what is left beyond
// them holds at most `allowed` energy.
std::size_t kept_tail(const double* response, std::size_t n, std::ptrdiff_t start, std::ptrdiff_t step,
                      std::size_t limit, double allowed) {
  const auto length = static_cast<std::ptrdiff_t>(n);
  double dropped = 0.0;
  std::size_t kept = limit;
  while (kept > 0) {
    const std::ptrdiff_t at = start + step * static_cast<std::ptrdiff_t>(kept - 1);
    const double value = response[(at % length + length) % length];
    if (dropped + value * value > allowed) {
      break;
    }
    dropped += value * value;
    --kept;
  }
  return kept;
}

PhasedFilter with_peak(PhasedFilter filter) {
  const auto largest = std::max_element(filter.coeffs.begin(), filter.coeffs.end(),
                                        [](double a, double b) { return std::abs(a) < std::abs(b); });
  filter.peak = static_cast<std::size_t>(largest - filter.coeffs.begin());
  return filter;
}

}  // namespace

std::size_t cepstrum_length(std::size_t taps) noexcept {
  return std::min(fast_fft_length(std::max(taps * points_per_tap, shortest_cepstrum)), longest_cepstrum);
}

PhasedFilter design_phase(std::span<const double> linear_coeffs, double phase) {
  const std::size_t taps = linear_coeffs.size();
  if (!(phase < linear_phase) || taps <= 1) {
    return PhasedFilter{std::vector<double>(linear_coeffs.begin(), linear_coeffs.end()), 0.0,
                        taps > 0 ? (taps - 1) / 2 : 0};
  }
  // The share of linear phase: 0 minimum, 1 linear.
  const double linear_share = std::max(phase, minimum_phase) / linear_phase;
  const bool between = linear_share > 0.0;
  const std::size_t delay = (taps - 1) / 2;

  const std::size_t n = cepstrum_length(taps);
  const std::size_t bins = n / 2 + 1;
  // One buffer, transformed in place: at a million taps it is 256 MB, and
  // FFTW's tables for the two directions take about 400 MB more.
  FftwRealBuffer buffer = fftw_real_buffer(2 * bins);
  double* real = buffer.get();
  auto* spectrum = reinterpret_cast<fftw_complex*>(real);
  const int length = static_cast<int>(n);
  const FftwPlan forward = FftwPlan::create(
      [&] { return fftw_plan_dft_r2c_1d(length, real, spectrum, FFTW_ESTIMATE); });
  const FftwPlan inverse = FftwPlan::create(
      [&] { return fftw_plan_dft_c2r_1d(length, spectrum, real, FFTW_ESTIMATE); });

  std::copy(linear_coeffs.begin(), linear_coeffs.end(), real);
  std::fill(real + taps, real + 2 * bins, 0.0);
  forward.execute();

  // For a phase between: where the zero-phase amplitude, the response with its
  // delay taken out, is negative. Its sign changes at the zeros on the unit
  // circle, where the minimum phase turns by pi as well; the linear phase must
  // turn with it, or the interpolated phase would turn by a fraction of pi
  // there and the filter would ring far beyond its length.
  std::vector<bool> negative_amplitude(between ? bins : 0);
  double peak = 0.0;
  for (std::size_t k = 0; k < bins; ++k) {
    const double magnitude = std::hypot(spectrum[k][0], spectrum[k][1]);
    peak = std::max(peak, magnitude);
    if (between) {
      const double angle = turn_angle(k, delay, n);
      negative_amplitude[k] = spectrum[k][0] * std::cos(angle) - spectrum[k][1] * std::sin(angle) < 0.0;
    }
    spectrum[k][0] = magnitude;
  }
  const double floor = peak * std::pow(10.0, magnitude_floor_db / 20.0);
  for (std::size_t k = 0; k < bins; ++k) {
    spectrum[k][0] = std::log(std::max(spectrum[k][0], floor)) / static_cast<double>(n);
    spectrum[k][1] = 0.0;
  }
  inverse.execute();

  // The real cepstrum, folded: the causal cepstrum of the minimum-phase filter.
  for (std::size_t q = 1; q < n / 2; ++q) {
    real[q] *= 2.0;
  }
  std::fill(real + n / 2 + 1, real + 2 * bins, 0.0);
  forward.execute();

  // A real filter's phase at half the rate is a whole number of pi. The
  // minimum phase's is 0 there, the linear phase's (taps - 1) / 2 turns of pi
  // and its sign changes; their interpolation need not be whole, and a phase
  // that jumps where the spectrum meets its mirror image rings in both
  // directions without end (a band that reaches half the rate lost 4 dB to the
  // cut tails). A delay of at most half a frame more or less makes it whole.
  double shift = 0.0;  // frames
  if (between) {
    std::size_t sign_changes = 0;
    for (std::size_t k = 1; k < bins; ++k) {
      sign_changes += negative_amplitude[k] != negative_amplitude[k - 1] ? 1U : 0U;
    }
    const double half_turns =
        linear_share * (static_cast<double>(sign_changes) - static_cast<double>(delay));
    shift = half_turns - std::round(half_turns);
  }

  // The log spectrum of the minimum-phase filter; its exponential, with the
  // phase interpolated for a phase between.
  double turns = 0.0;  // pi for each sign change of the zero-phase amplitude so far
  for (std::size_t k = 0; k < bins; ++k) {
    const double magnitude = std::exp(spectrum[k][0]) / static_cast<double>(n);
    double angle = spectrum[k][1];
    if (between) {
      if (k > 0 && negative_amplitude[k] != negative_amplitude[k - 1]) {
        turns += std::numbers::pi;
      }
      const double linear_angle =
          turns - 2.0 * std::numbers::pi * static_cast<double>(k) * static_cast<double>(delay) /
                      static_cast<double>(n);
      angle = linear_share * linear_angle + (1.0 - linear_share) * angle -
              2.0 * std::numbers::pi * static_cast<double>(k) * shift / static_cast<double>(n);
    }
    spectrum[k][0] = magnitude * std::cos(angle);
    spectrum[k][1] = magnitude * std::sin(angle);
  }
  inverse.execute();

  if (!between) {
    return with_peak(PhasedFilter{taps_from(real, n, 0, taps), 0.0});
  }
  // The tails before the time origin and after the linear filter's end, each
  // searched over one filter length (the transform is 64 times longer, so
  // neither reaches the other).
  double energy = 0.0;
  for (std::ptrdiff_t i = -static_cast<std::ptrdiff_t>(taps); i < 2 * static_cast<std::ptrdiff_t>(taps); ++i) {
    const double value = real[(i + static_cast<std::ptrdiff_t>(n)) % static_cast<std::ptrdiff_t>(n)];
    energy += value * value;
  }
  const double allowed = dropped_tail_energy * energy;
  const std::size_t lead = kept_tail(real, n, -1, -1, taps, allowed);
  const std::size_t trail = kept_tail(real, n, static_cast<std::ptrdiff_t>(taps), 1, taps, allowed);
  return with_peak(PhasedFilter{taps_from(real, n, -static_cast<std::ptrdiff_t>(lead), lead + taps + trail),
                                static_cast<double>(lead) + shift});
}

}  // namespace ostrel
