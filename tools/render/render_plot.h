// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/phase_design.h"
#include "plot_data.h"
#include "plot_file.h"
#include "welch_spectrum.h"

#include <optional>
#include <span>
#include <string>

// What --plot takes from a render: the spectra of the frames read and of the
// frames written, and the designed filter; then the picture, written beside
// OUTPUT and put in place with it (ReplacedFiles). Failures are RenderFailures
// that name the plot.
namespace ostrel::render {

// The designed filter, for the picture: the window's design (its magnitude),
// and the filter played, the design at its phase (its group delay).
struct PlottedFilter {
  std::span<const double> coeffs;
  double low_cutoff = 0.0;
  double high_cutoff = 0.0;
  std::span<const double> played;  // empty: coeffs themselves, linear phase
  double phase = linear_phase;
};

class RenderPlot {
 public:
  // Opens the plot's temporary file: a path that cannot be written is refused
  // here, before the render. channels and sample_rate: the input's; 0 channels
  // for a plot of the design alone.
  RenderPlot(const std::string& path, int channels, int sample_rate);

  // Frames as read from INPUT. Called on the reading thread only.
  void take_input(const float* interleaved, std::size_t frames) {
    input_->add(interleaved, frames);
  }
  // Frames as written to OUTPUT. Called on the writing thread only.
  void take_output(const float* interleaved, std::size_t frames) {
    output_->add(interleaved, frames);
  }

  // What the picture shows, once all frames are taken; filter unset for
  // --no-filter. input_name: INPUT's name for the title, empty for the design
  // alone.
  plot::PlotData data(const std::string& input_name, const std::optional<PlottedFilter>& filter);

  // Draws data() into the temporary file: coeffs as designed for the cut-offs
  // low_cutoff and high_cutoff, none for --no-filter; played, the filter played
  // at `phase` (empty: coeffs).
  void draw(const std::string& input_name, std::span<const double> coeffs, double low_cutoff,
            double high_cutoff, std::span<const double> played = {}, double phase = linear_phase);

  // The picture's temporary file, for the caller to put in place.
  ReplacingFile& file() noexcept { return file_->file(); }

 private:
  [[noreturn]] void fail(const std::string& reason) const;

  std::string path_;
  std::optional<plot::PlotFile> file_;
  int sample_rate_;
  std::optional<plot::WelchSpectrum> input_;
  std::optional<plot::WelchSpectrum> output_;
};

// The title line: the file's name, the rate, the cut-offs, the taps and a
// phase other than linear.
std::string plot_title(const std::string& input_name, int sample_rate,
                       const std::optional<PlottedFilter>& filter);

}  // namespace ostrel::render
