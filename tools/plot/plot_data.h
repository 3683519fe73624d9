// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

// What ostrel-render --plot draws, as numbers: the frequency axis, the designed
// filter's response and the averaged spectra of the input and the output, all
// sampled at the same plotted frequencies. No Qt and no drawing here, so that the
// data can be checked without looking at a picture. Any one thread.
namespace ostrel::plot {

// The plotted frequencies run from 10 Hz to half the rate, evenly spaced on a
// logarithmic axis.
inline constexpr std::size_t plot_points = 1000;
inline constexpr double lowest_plot_frequency = 10.0;

// The response axis reaches down at least this far, lower when the response does.
inline constexpr double response_axis_floor_db = -120.0;
inline constexpr double response_axis_top_db = 6.0;
// Values below these are drawn at them: a null of the response, digital silence.
inline constexpr double response_limit_db = -240.0;
inline constexpr double spectrum_limit_dbfs = -200.0;

struct FilterResponse {
  double low_cutoff = 0.0;   // Hz, as designed
  double high_cutoff = 0.0;  // Hz
  std::size_t taps = 0;
  std::vector<double> db;  // the gain at each plotted frequency, dB
  // Where the gain falls to -6 dB below and above the band, found on the exact
  // response; unset when the curve does not cross -6 dB there on the axis.
  std::optional<double> low_minus_6db;
  std::optional<double> high_minus_6db;
  double axis_bottom_db = response_axis_floor_db;  // the lower of -120 and the response's floor
  // The played filter's group delay in ms at the plotted frequencies inside
  // the band (delay_frequencies), where it says how late the band comes out;
  // outside it the stop band's zeros make it meaningless. Empty when no delay
  // was asked for.
  std::vector<double> delay_frequencies;
  std::vector<double> delay_ms;
  double delay_axis_top_ms = 0.0;  // a round value at or above the largest delay
  std::string phase;               // "linear phase", "minimum phase", "phase 25"
};

struct AveragedSpectra {
  std::vector<double> input_dbfs;  // at each plotted frequency
  std::vector<double> output_dbfs;
  double axis_bottom_dbfs = -140.0;
  double axis_top_dbfs = 0.0;
};

struct PlotData {
  std::string title;
  double sample_rate = 0.0;
  std::vector<double> frequencies;
  std::optional<FilterResponse> response;  // unset for a render without a filter
  std::optional<AveragedSpectra> spectra;  // unset for a design without a file
};

enum class PlotFormat { png, svg };

// PNG or SVG by the path's extension (either case); nullopt for any other.
std::optional<PlotFormat> plot_format_for(std::string_view path);

std::vector<double> plot_frequencies(double sample_rate);

// The gain of the symmetric filter coeffs at each frequency, exactly (not read
// off a transform), and its -6 dB points around the band.
FilterResponse filter_response(std::span<const double> coeffs, double low_cutoff,
                               double high_cutoff, double sample_rate,
                               std::span<const double> frequencies);

// Adds to response the group delay of `played` (the filter that the render
// plays: the design at its phase, which has the design's magnitude) over the
// band, and the phase's name.
void add_group_delay(FilterResponse& response, std::span<const double> played, std::string phase,
                     double sample_rate, std::span<const double> frequencies);

// The group delay of any taps at one frequency, in frames: the real part of
// sum n h[n] e^(-jwn) over sum h[n] e^(-jwn), summed directly.
double group_delay_at(std::span<const double> coeffs, double frequency, double sample_rate);

// The exact gain of coeffs at one frequency, as a factor (negative where the
// response's sign turns).
double amplitude_at(std::span<const double> coeffs, double frequency, double sample_rate);

// power: a Welch average over bins 0 to L/2 of an L-point transform
// (WelchSpectrum::power()). Each plotted frequency gets the strongest of the
// bins nearer to it than to its neighbours, so that a tone reads at its level
// (the average over the file keeps the noise's bins close to their mean), or
// where no bin is, the power interpolated between the two around it; in dBFS.
std::vector<double> spectrum_at(std::span<const double> power, std::size_t transform_length,
                                double sample_rate, std::span<const double> frequencies);

AveragedSpectra averaged_spectra(std::vector<double> input_dbfs, std::vector<double> output_dbfs);

}  // namespace ostrel::plot
