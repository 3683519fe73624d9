// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/band_reach.h"

#include "dsp/bandpass_design.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

namespace ostrel {
namespace {

// Judges whether a finished band-pass design delivers the band asked for, and words a one-line
// warning when it does not. band_warning measures the given coefficients inside the band and, only
// if that passes, beyond each cut-off. Where a measure falls short it searches for a tap count
// that would do; every probe of that search is a whole new design, measured the same way. All
// gains come from one response routine that relies on odd-length, symmetric coefficients. Nothing
// is kept between calls.
constexpr int grid_points = 33;

// The zero-phase response of a symmetric filter of 2M + 1 taps at angular
// frequency w, h[M] + 2 * sum h[M + k] cos(k w), by Clenshaw's recurrence: two
// multiplications a tap instead of a cosine.
double zero_phase_response(std::span<const double> coeffs, double w) {
  // Needs at least one coefficient, since size - 1 below would wrap round. band_warning meets this
  // by returning before it measures the edges when coeffs is empty.
  const std::size_t middle = coeffs.size() / 2;
  const double x = std::cos(w);
  double next = 0.0;
  double after_next = 0.0;
  // Works from the outermost pair inwards, as each step needs the two before it. Taps a, b, a at w
  // = 0 give x = 1, next = 2a and the result b + 2a, the sum of the taps. A single tap skips the
  // loop.
  for (std::size_t k = coeffs.size() - 1 - middle; k >= 1; --k) {
    const double current = 2.0 * coeffs[middle + k] + 2.0 * x * next - after_next;
    after_next = next;
    next = current;
  }
  return coeffs[middle] + x * next - after_next;
}

// Grid points beyond a cut-off: the -6 dB point, where there is one, lies
// within the transition beyond it, and the response falls on from there.
constexpr int edge_grid_points = 129;
constexpr double edge_db = -6.0;

// The zero-phase response can be negative, so its sign is dropped to leave a plain gain.
double gain_at(std::span<const double> coeffs, double frequency, int sample_rate) {
  return std::abs(zero_phase_response(coeffs, 2.0 * std::numbers::pi * frequency / sample_rate));
}

// Two tests must hold: a gain of -7 to -5 dB at the cut-off, and a fall to -6 dB or lower beyond
// it. The second is the test band_warning applies, so a tap count advised here would not draw the
// same warning again.
bool makes_edge(double low, double high, int sample_rate, BandEdge edge, std::int64_t taps) {
  const BandpassDesign design = design_bandpass(low, high, taps, sample_rate);
  if (design.refusal) {
    return false;
  }
  const double cutoff = edge == BandEdge::low ? low : high;
  const double gain = gain_at(design.coeffs, cutoff, sample_rate);
  return gain > 0.0 && std::abs(20.0 * std::log10(gain) - edge_db) <= 1.0 &&
         lowest_gain_beyond(design.coeffs, edge, cutoff, sample_rate) <= std::pow(10.0, edge_db / 20.0);
}

std::string shortest(double value) {
  std::array<char, 64> text{};
  const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value);
  static_cast<void>(error);
  return std::string(text.data(), end);
}

// A gain of 0.5 reads "-6.0 dB"; zero has no finite logarithm and gets its own text.
std::string decibels_text(double gain) {
  if (!(gain > 0.0)) {
    return "-inf dB";
  }
  std::array<char, 64> text{};
  const auto [end, error] =
      std::to_chars(text.data(), text.data() + text.size(), 20.0 * std::log10(gain), std::chars_format::fixed, 1);
  static_cast<void>(error);
  return std::string(text.data(), end) + " dB";
}

// The fewest odd taps from from_taps up to max_design_taps for which `enough`
// holds, by doubling and then halving the interval; nullopt when none does.
std::optional<std::int64_t> fewest_taps(std::int64_t from_taps, const std::function<bool(std::int64_t)>& enough_at);

// The floor is 10^(-1/20), about 0.891.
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
  // The window is 1 at the centre tap, so that tap was (high - low) / half_rate until the design
  // divided it by its centre gain; this quotient recovers that divisor. For 1000 to 1001 Hz at 48
  // kHz a single tap ends up as 1, so scale is 1/24000, about -88 dB.
  const double scale = (high - low) / half_rate / coeffs[coeffs.size() / 2];
  double peak = 0.0;
  for (int i = 0; i < grid_points; ++i) {
    // Dividing by 32 makes point 0 the low edge, 16 the centre and 32 the high edge.
    const double frequency = low + (high - low) * i / (grid_points - 1);
    const double w = 2.0 * std::numbers::pi * frequency / sample_rate;
    peak = std::max(peak, std::abs(zero_phase_response(coeffs, w)));
  }
  return peak * std::abs(scale);
}

std::optional<std::int64_t> fewest_taps_reaching(double low, double high, int sample_rate,
                                                 std::int64_t from_taps) {
  return fewest_taps(from_taps, [&](std::int64_t taps) { return reaches(low, high, sample_rate, taps); });
}

std::optional<std::int64_t> fewest_taps_making_edge(double low, double high, int sample_rate, BandEdge edge,
                                                    std::int64_t from_taps) {
  return fewest_taps(from_taps,
                     [&](std::int64_t taps) { return makes_edge(low, high, sample_rate, edge, taps); });
}

double lowest_gain_beyond(std::span<const double> coeffs, BandEdge edge, double cutoff, int sample_rate) {
  // The cut-off itself is left out: the -6 dB must lie beyond it.
  const double room = edge == BandEdge::low ? cutoff : sample_rate / 2.0 - cutoff;
  double lowest = std::numeric_limits<double>::infinity();
  for (int i = 0; i < edge_grid_points; ++i) {
    // The low side runs from 0 Hz and stops one step short of the cut-off; the high side starts
    // one step past it and ends at half the rate. For a low cut-off of 200 Hz the last point is
    // about 198.4 Hz.
    const double frequency = edge == BandEdge::low ? room * i / edge_grid_points
                                                   : cutoff + room * (i + 1) / edge_grid_points;
    lowest = std::min(lowest, gain_at(coeffs, frequency, sample_rate));
  }
  return lowest;
}

std::optional<std::string> band_warning(std::span<const double> coeffs, double low, double high, int sample_rate) {
  const auto taps = static_cast<std::int64_t>(coeffs.size());
  const std::string taps_text = std::to_string(taps) + (taps == 1 ? " tap" : " taps");
  const std::string rate_text = std::to_string(sample_rate) + " Hz";
  const double peak = band_peak_gain(coeffs, low, high, sample_rate);
  if (peak < std::pow(10.0, band_reach_db / 20.0)) {
    const std::optional<std::int64_t> enough = fewest_taps_reaching(low, high, sample_rate, taps);
    const std::string advice = enough ? std::to_string(*enough) + " taps reach it within 1 dB"
                                      : "not even " + std::to_string(max_design_taps) + " taps reach it within 1 dB";
    return taps_text + " cannot make the band " + shortest(low) + "-" + shortest(high) + " Hz at " + rate_text +
           ": the window method's gain in it peaks at " + decibels_text(peak) +
           " before the design scales it to 0 dB; " + advice;
  }

  struct Missed {
    BandEdge edge;
    double cutoff;
    double lowest;
  };
  std::vector<Missed> missed;
  const double floor = std::pow(10.0, edge_db / 20.0);
  // Low comes first, so when both are missed, missed[0] is the low cut-off and missed[1] the high
  // one, as the last message assumes.
  for (const auto& [edge, cutoff] : {std::pair{BandEdge::low, low}, std::pair{BandEdge::high, high}}) {
    const double lowest = lowest_gain_beyond(coeffs, edge, cutoff, sample_rate);
    if (lowest > floor) {
      missed.push_back({edge, cutoff, lowest});
    }
  }
  if (missed.empty()) {
    return std::nullopt;
  }
  const auto where = [](const Missed& m) {
    return std::string(m.edge == BandEdge::low ? "below " : "above ") + shortest(m.cutoff) + " Hz";
  };
  const auto advice = [&](const Missed& m) {
    // Each edge is searched separately, so the two counts in one message can differ.
    const std::optional<std::int64_t> enough = fewest_taps_making_edge(low, high, sample_rate, m.edge, taps);
    return enough ? std::to_string(*enough) + " taps" : "not even " + std::to_string(max_design_taps) + " taps";
  };
  if (missed.size() == 1) {
    const Missed& m = missed.front();
    const std::string name = m.edge == BandEdge::low ? "low" : "high";
    return taps_text + " cannot make the " + name + " cut-off " + shortest(m.cutoff) + " Hz at " + rate_text +
           ": " + where(m) + " the response falls no lower than " + decibels_text(m.lowest) +
           ", short of -6 dB; " + advice(m) + " bring it within 1 dB of -6 dB there";
  }
  return taps_text + " cannot make the cut-offs " + shortest(low) + " and " + shortest(high) + " Hz at " +
         rate_text + ": the response falls no lower than " + decibels_text(missed[0].lowest) + " " +
         where(missed[0]) + " and " + decibels_text(missed[1].lowest) + " " + where(missed[1]) +
         ", short of -6 dB; " + advice(missed[0]) + " bring the low one within 1 dB of -6 dB, " +
         advice(missed[1]) + " the high one";
}

namespace {

std::optional<std::int64_t> fewest_taps(std::int64_t from_taps, const std::function<bool(std::int64_t)>& enough_at) {
  // A start below 1 becomes 1 and an even one moves up, because the design refuses both.
  std::int64_t short_of = odd(std::max<std::int64_t>(from_taps, 1));
  if (enough_at(short_of)) {
    return short_of;
  }
  std::int64_t enough = short_of;
  for (;;) {
    // The count just tried was the largest allowed, or above it, and it failed.
    if (enough >= max_design_taps) {
      return std::nullopt;
    }
    enough = std::min(odd(2 * enough + 1), max_design_taps);
    if (enough_at(enough)) {
      break;
    }
    short_of = enough;
  }
  // short_of has failed, enough has passed, and both are odd, so a gap of 2 leaves nothing between
  // them. The halving counts on larger designs passing once a smaller one does.
  while (enough - short_of > 2) {
    // With 101 failed and 203 passed, 101 + 51 = 152 becomes 153. Rounding up stays below enough
    // only while the gap exceeds 2; at 2 it would land on enough and the loop would not end.
    const std::int64_t middle = odd(short_of + (enough - short_of) / 2);
    if (enough_at(middle)) {
      enough = middle;
    } else {
      short_of = middle;
    }
  }
  return enough;
}

}  // namespace

}  // namespace ostrel
