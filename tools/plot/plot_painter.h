// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "plot_data.h"

#include <string>

// The drawing of a plot, kept in a module of its own (ostrel-plot-painter.so)
// that links Qt Gui and Qt Svg, so that ostrel-render loads those only when it
// draws. The module exports one function, looked up by name.
namespace ostrel::plot {

// The picture's size in pixels, for PNG and SVG alike.
inline constexpr int plot_width = 1600;
inline constexpr int plot_height = 1000;

// Draws data and encodes it as format into bytes; on failure returns false and
// says why in error (one line). Creates the offscreen platform's application
// when there is none. Called on the main thread.
using EncodePlotFunction = bool(const PlotData* data, PlotFormat format, std::string* bytes,
                                std::string* error);
inline constexpr const char* encode_plot_symbol = "ostrel_encode_plot";

}  // namespace ostrel::plot
