// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/render_plot.h"

#include "options/phase_option.h"
#include "plot_loader.h"
#include "render/number_text.h"
#include "render/render_failure.h"

#include <filesystem>

namespace ostrel::render {
namespace {

// Gathers what a render's picture shows and writes it. The constructor opens the picture's file
// and sets up two spectra, which the render feeds chunk by chunk with the frames read and written.
// draw() then has data() evaluate the filter and both spectra at one shared set of frequencies, so
// that the curves line up, and writes the result. All frames must be taken before that, as data()
// uses the spectra as they stand.
std::string hz_text(double hz) { return shortest_text(hz) + " Hz"; }

}  // namespace

RenderPlot::RenderPlot(const std::string& path, int channels, int sample_rate)
    : path_(path), sample_rate_(sample_rate) {
  try {
    file_.emplace(path);
  } catch (const std::runtime_error& error) {
    fail(error.what());
  }
  // With 0 channels both spectra stay unset. take_input() and take_output() dereference them
  // unchecked, so they need a plot made with channels.
  if (channels > 0) {
    // One segment length serves both, because data() asks the input's spectrum for it and applies
    // it to the output's power too.
    const std::size_t length = plot::WelchSpectrum::segment_length_for(sample_rate);
    input_.emplace(channels, length);
    output_.emplace(channels, length);
  }
}

plot::PlotData RenderPlot::data(const std::string& input_name,
                                const std::optional<PlottedFilter>& filter) {
  plot::PlotData result;
  result.title = plot_title(input_name, sample_rate_, filter);
  result.sample_rate = sample_rate_;
  result.frequencies = plot::plot_frequencies(sample_rate_);
  if (filter) {
    result.response = plot::filter_response(filter->coeffs, filter->low_cutoff, filter->high_cutoff,
                                            sample_rate_, result.frequencies);
    // Writes into the response set just above, so this has to come second.
    plot::add_group_delay(*result.response, filter->played.empty() ? filter->coeffs : filter->played,
                          tools::phase_text(filter->phase), sample_rate_, result.frequencies);
  }
  if (input_ && output_) {
    const std::size_t length = input_->segment_length();
    result.spectra = plot::averaged_spectra(
        plot::spectrum_at(input_->power(), length, sample_rate_, result.frequencies),
        plot::spectrum_at(output_->power(), length, sample_rate_, result.frequencies));
  }
  return result;
}

void RenderPlot::draw(const std::string& input_name, std::span<const double> coeffs,
                      double low_cutoff, double high_cutoff, std::span<const double> played,
                      double phase) {
  std::optional<PlottedFilter> filter;
  if (!coeffs.empty()) {
    filter = PlottedFilter{coeffs, low_cutoff, high_cutoff, played, phase};
  }
  try {
    file_->write(data(input_name, filter));
  } catch (const std::runtime_error& error) {
    fail(error.what());
  }
}

void RenderPlot::fail(const std::string& reason) const {
  // Qualified, because the plain name would find this member first and call it without end.
  render::fail("cannot write plot '" + path_ + "': " + one_line(reason));
}

std::string plot_title(const std::string& input_name, int sample_rate,
                       const std::optional<PlottedFilter>& filter) {
  std::string title;
  if (!input_name.empty()) {
    // Only the last part of the path is kept: "/music/a.wav" at 44100 without a filter gives
    // "a.wav, 44100 Hz, not filtered".
    title = std::filesystem::path(input_name).filename().string() + ", ";
  }
  title += std::to_string(sample_rate) + " Hz";
  if (filter) {
    title += ", band " + hz_text(filter->low_cutoff) + " to " + hz_text(filter->high_cutoff) +
             ", " + std::to_string(filter->coeffs.size()) + " taps";
    if (filter->phase < linear_phase) {
      title += ", " + tools::phase_text(filter->phase);
    }
  } else {
    title += ", not filtered";
  }
  return title;
}

}  // namespace ostrel::render
