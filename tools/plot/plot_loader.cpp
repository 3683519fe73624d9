// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot_loader.h"

#include "plot_painter.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace ostrel::plot {
namespace {

std::filesystem::path module_path() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    throw PlotError("cannot find the running program: " + error.message());
  }
  return executable.parent_path() / OSTREL_PLOT_MODULE_FROM_PROGRAM;
}

}  // namespace

std::string encode_plot(const PlotData& data, PlotFormat format) {
  const std::string path = module_path().lexically_normal().string();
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
