// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot_data.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <utility>
#include <numbers>

namespace ostrel::plot {
namespace {

// Computes the curves and axis limits of the plot as plain numbers, with no state kept between
// calls. plot_frequencies makes the ascending axis at which filter_response, add_group_delay and
// spectrum_at then take their values. filter_response has to come before add_group_delay, which
// reads the cutoffs it stored to know where the band lies. Two curves from spectrum_at go through
// averaged_spectra, which gives them a common axis.
constexpr double minus_6db = -6.0;

// The sign is dropped, and an amplitude of 0, whose logarithm is minus infinity, comes out as
// response_limit_db.
double to_db(double amplitude) {
  return std::max(20.0 * std::log10(std::abs(amplitude)), response_limit_db);
}

// Bisects the -6 dB crossing between a frequency inside the band (gain above
// -6 dB) and one outside it.
double crossing(std::span<const double> coeffs, double inside, double outside, double sample_rate) {
  // Inside keeps passing and outside keeps failing, whichever is the higher frequency. Sixty
  // halvings shrink a gap of 1000 Hz below 1e-15 Hz, so a fixed count is enough and the loop needs
  // no tolerance.
  for (int i = 0; i < 60; ++i) {
    const double middle = 0.5 * (inside + outside);
    if (to_db(amplitude_at(coeffs, middle, sample_rate)) >= minus_6db) {
      inside = middle;
    } else {
      outside = middle;
    }
  }
  return 0.5 * (inside + outside);
}

}  // namespace

std::optional<PlotFormat> plot_format_for(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a folder: "out.d/plot" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return std::nullopt;
  }
  std::string extension(path.substr(dot + 1));
  for (char& c : extension) {
    // tolower is undefined for negative values, which a plain char beyond ASCII may have.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (extension == "png") {
    return PlotFormat::png;
  }
  if (extension == "svg") {
    return PlotFormat::svg;
  }
  return std::nullopt;
}

std::vector<double> plot_frequencies(double sample_rate) {
  const double highest = sample_rate / 2.0;
  // A rate so low that 10 Hz is near its top still gets a decade.
  const double lowest = std::min(lowest_plot_frequency, highest / 10.0);
  std::vector<double> frequencies(plot_points);
  // Equal steps of the logarithm: at a rate of 48000 the axis spans 10 to 24000 Hz, and each point
  // is about 1.0078 times the one before.
  const double ratio = std::log(highest / lowest);
  for (std::size_t i = 0; i < plot_points; ++i) {
    frequencies[i] =
        lowest * std::exp(ratio * static_cast<double>(i) / static_cast<double>(plot_points - 1));
  }
  // Rounding in exp could leave the last point just off half the rate.
  frequencies.back() = highest;
  return frequencies;
}

double amplitude_at(std::span<const double> coeffs, double frequency, double sample_rate) {
  // Symmetric taps: H(w) = e^(-jwM) (h[M] + 2 sum_k h[M-k] cos(kw)), M the
  // middle; the cosines come from the recurrence cos((k+1)w) = 2cos(w)cos(kw) -
  // cos((k-1)w).
  if (coeffs.empty()) {
    return 0.0;
  }
  // The centre tap of an odd count, 2 for five taps. Only taps up to the middle are read, so
  // symmetry is the caller's promise. Taps 0.25, 0.5, 0.25 give 0.5 + 2 * 0.25 = 1 at 0 Hz and 0
  // at half the rate.
  const std::size_t middle = coeffs.size() / 2;
  const double w = 2.0 * std::numbers::pi * frequency / sample_rate;
  const double twice_cos = 2.0 * std::cos(w);
  double previous = 1.0;  // cos(0)
  double current = std::cos(w);
  double sum = coeffs[middle];
  // On entry to each pass current is cos(kw) and previous is cos((k-1)w).
  for (std::size_t k = 1; k <= middle; ++k) {
    sum += 2.0 * coeffs[middle - k] * current;
    const double next = twice_cos * current - previous;
    previous = current;
    current = next;
  }
  return sum;
}

FilterResponse filter_response(std::span<const double> coeffs, double low_cutoff,
                               double high_cutoff, double sample_rate,
                               std::span<const double> frequencies) {
  FilterResponse response;
  response.low_cutoff = low_cutoff;
  response.high_cutoff = high_cutoff;
  response.taps = coeffs.size();
  response.db.reserve(frequencies.size());
  double lowest = 0.0;
  for (const double f : frequencies) {
    response.db.push_back(to_db(amplitude_at(coeffs, f, sample_rate)));
    lowest = std::min(lowest, response.db.back());
  }
  // Rounded down to a multiple of 20: a lowest gain of -133 dB puts the bottom at -140.
  response.axis_bottom_db = std::min(response_axis_floor_db, std::floor(lowest / 20.0) * 20.0);

  // The crossings nearest the band's centre, where the design has unit gain.
  const double centre = 0.5 * (low_cutoff + high_cutoff);
  // Index of the first plotted frequency at or above the centre; the search relies on ascending
  // frequencies.
  const auto above_centre = static_cast<std::size_t>(
      std::lower_bound(frequencies.begin(), frequencies.end(), centre) - frequencies.begin());
  const auto passes = [&](std::size_t i) { return response.db[i] >= minus_6db; };
  // Without a passing centre, crossing would have no inside end to start from, so both points stay
  // unset.
  if (to_db(amplitude_at(coeffs, centre, sample_rate)) < minus_6db) {
    return response;
  }
  // Walks down from the centre to the first failing point. The inside end is the neighbour that
  // just passed, or the centre itself when the very first point fails.
  for (std::size_t i = above_centre; i-- > 0;) {
    if (!passes(i)) {
      const double inside = i + 1 < above_centre ? frequencies[i + 1] : centre;
      response.low_minus_6db = crossing(coeffs, inside, frequencies[i], sample_rate);
      break;
    }
  }
  for (std::size_t i = above_centre; i < frequencies.size(); ++i) {
    if (!passes(i)) {
      const double inside = i > above_centre ? frequencies[i - 1] : centre;
      response.high_minus_6db = crossing(coeffs, inside, frequencies[i], sample_rate);
      break;
    }
  }
  return response;
}

double group_delay_at(std::span<const double> coeffs, double frequency, double sample_rate) {
  // e^(-jwn) by one rotation a tap; at a million taps the rounding it gathers
  // stays far below what a plot shows.
  const double w = 2.0 * std::numbers::pi * frequency / sample_rate;
  const std::complex<double> step = std::polar(1.0, -w);
  std::complex<double> turn = 1.0;
  std::complex<double> sum;
  std::complex<double> weighted;
  for (std::size_t n = 0; n < coeffs.size(); ++n) {
    const std::complex<double> term = coeffs[n] * turn;
    sum += term;
    weighted += static_cast<double>(n) * term;
    turn *= step;
  }
  // A null of the response, or no taps, would divide by zero, so it reads as 0. A single tap at
  // index 3 gives a delay of 3 frames.
  return std::norm(sum) > 0.0 ? (weighted / sum).real() : 0.0;
}

void add_group_delay(FilterResponse& response, std::span<const double> played, std::string phase,
                     double sample_rate, std::span<const double> frequencies) {
  response.phase = std::move(phase);
  double largest = 0.0;
  for (const double f : frequencies) {
    if (f < response.low_cutoff || f > response.high_cutoff) {
      continue;
    }
    response.delay_frequencies.push_back(f);
    // Frames to milliseconds: 480 frames at a rate of 48000 are 10 ms.
    response.delay_ms.push_back(1000.0 * group_delay_at(played, f, sample_rate) / sample_rate);
    largest = std::max(largest, response.delay_ms.back());
  }
  // 1, 2 or 5 times a power of ten.
  double top = std::pow(10.0, std::floor(std::log10(std::max(largest, 1e-3))));
  // For a largest delay of 37 ms top starts at 10; 10 and 20 are too small, so 50 is taken. The
  // step of 10 serves delays such as 60, which need 100.
  for (const double step : {1.0, 2.0, 5.0, 10.0}) {
    if (step * top >= largest) {
      top *= step;
      break;
    }
  }
  response.delay_axis_top_ms = top;
}

std::vector<double> spectrum_at(std::span<const double> power, std::size_t transform_length,
                                double sample_rate, std::span<const double> frequencies) {
  std::vector<double> dbfs(frequencies.size(), spectrum_limit_dbfs);
  if (power.size() < 2) {
    return dbfs;
  }
  const double bin_width = sample_rate / static_cast<double>(transform_length);
  const double last_bin = static_cast<double>(power.size() - 1);
  for (std::size_t i = 0; i < frequencies.size(); ++i) {
    // The geometric mean is the halfway point on a logarithmic axis. The first and last points
    // have no neighbour on one side and end at their own frequency.
    const double below = i > 0 ? std::sqrt(frequencies[i - 1] * frequencies[i]) : frequencies[i];
    const double above = i + 1 < frequencies.size() ? std::sqrt(frequencies[i] * frequencies[i + 1])
                                                    : frequencies[i];
    const double first = std::ceil(below / bin_width);
    const double last = std::min(std::floor(above / bin_width), last_bin);
    double level = 0.0;
    // With bins 10 Hz apart, 996 to 1004 Hz holds bin 100, while 12 to 18 Hz gives first 2 and
    // last 1, so no bin. A range that reaches no further than bin 0 is interpolated too.
    if (first <= last && last > 0.0) {
      for (double k = std::max(first, 0.0); k <= last; k += 1.0) {
        level = std::max(level, power[static_cast<std::size_t>(k)]);
      }
    } else {
      // At 15 Hz with 10 Hz bins this is 1.5, half of bin 1 and half of bin 2. The caps keep both
      // indices within power at the top end.
      const double at = std::min(frequencies[i] / bin_width, last_bin);
      const auto k = static_cast<std::size_t>(std::floor(at));
      const std::size_t next = std::min(k + 1, power.size() - 1);
      const double part = at - static_cast<double>(k);
      level = power[k] * (1.0 - part) + power[next] * part;
    }
    // Zero power has no logarithm and keeps the limit the vector was filled with.
    if (level > 0.0) {
      dbfs[i] = std::max(10.0 * std::log10(level), spectrum_limit_dbfs);
    }
  }
  return dbfs;
}

AveragedSpectra averaged_spectra(std::vector<double> input_dbfs, std::vector<double> output_dbfs) {
  AveragedSpectra spectra;
  double lowest = 0.0;
  double highest = spectrum_limit_dbfs;
  for (const std::vector<double>* curve : {&input_dbfs, &output_dbfs}) {
    for (const double value : *curve) {
      lowest = std::min(lowest, value);
      highest = std::max(highest, value);
    }
  }
  // A peak of 3.2 dBFS raises the top to 10; peaks at or below 0 leave it at 0. The bottom lies at
  // least 60 dB under it: a lowest value of -96 gives -120.
  spectra.axis_top_dbfs = std::max(0.0, std::ceil(highest / 10.0) * 10.0);
  // Room below the lowest value, so that a flat noise floor does not lie on the frame.
  spectra.axis_bottom_dbfs =
      std::min(spectra.axis_top_dbfs - 60.0, std::floor((lowest - 10.0) / 20.0) * 20.0);
  // Moved only now, because the loop above reads both curves through pointers to the parameters.
  spectra.input_dbfs = std::move(input_dbfs);
  spectra.output_dbfs = std::move(output_dbfs);
  return spectra;
}

}  // namespace ostrel::plot
