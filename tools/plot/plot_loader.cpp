// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot_loader.h"

#include "plot_painter.h"

#include "os/program_module.h"

namespace ostrel::plot {

std::string encode_plot(const PlotData& data, PlotFormat format) {
  // Kept loaded to the end of the process: Qt's platform plugin and fonts stay
  // registered with it.
  EncodePlotFunction* encode = nullptr;
  try {
    encode = reinterpret_cast<EncodePlotFunction*>(
        module_function(OSTREL_PLOT_MODULE_FROM_PROGRAM, encode_plot_symbol, "drawing module"));
  } catch (const std::runtime_error& failure) {
    throw PlotError(failure.what());
  }
  std::string bytes;
  std::string error;
  if (!encode(&data, format, &bytes, &error)) {
    throw PlotError(error);
  }
  return bytes;
}

}  // namespace ostrel::plot
