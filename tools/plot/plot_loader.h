// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "plot_data.h"

#include <stdexcept>
#include <string>

// Loads the drawing module (plot_painter.h) on first use and draws with it. The
// module sits beside the program's libraries, at a path relative to the
// running executable, in the build tree as where it is installed. Main thread.
namespace ostrel::plot {

// What went wrong, as one line without the plot's name.
class PlotError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// data drawn and encoded as format. Throws PlotError.
std::string encode_plot(const PlotData& data, PlotFormat format);

}  // namespace ostrel::plot
