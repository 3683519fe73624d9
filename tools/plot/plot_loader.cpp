// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot_loader.h"

#include "plot_painter.h"

#include "os/program_module.h"

#include <dlfcn.h>

#include <system_error>

namespace ostrel::plot {

std::string encode_plot(const PlotData& data, PlotFormat format) {
  std::error_code found;
  const std::string path = module_beside_program(OSTREL_PLOT_MODULE_FROM_PROGRAM, found).string();
  if (found) {
    throw PlotError("cannot find the running program: " + found.message());
  }
  // Kept loaded to the end of the process: Qt's platform plugin and fonts stay
  // registered with it.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* reason = ::dlerror();
    throw PlotError("cannot load the drawing module: " +
                    std::string(reason != nullptr ? reason : path));
  }
  auto* encode = reinterpret_cast<EncodePlotFunction*>(::dlsym(module, encode_plot_symbol));
  if (encode == nullptr) {
    throw PlotError("the drawing module '" + path + "' lacks " + encode_plot_symbol);
  }
  std::string bytes;
  std::string error;
  if (!encode(&data, format, &bytes, &error)) {
    throw PlotError(error);
  }
  return bytes;
}

}  // namespace ostrel::plot
