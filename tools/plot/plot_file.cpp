// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot_file.h"

#include "plot_loader.h"

#include <utility>

namespace ostrel::plot {
namespace {

// Settles the picture's format from its path, then encodes plot data into the replacing file.
PlotFormat format_of(const std::string& path) {
  const std::optional<PlotFormat> format = plot_format_for(path);
  if (!format) {
    throw PlotError("its name must end in .png or .svg");
  }
  return *format;
}

}  // namespace

// format_ is declared before file_, so a wrong extension throws before the temporary file is
// opened.
PlotFile::PlotFile(std::string path)
    : path_(std::move(path)),
      format_(format_of(path_)),
      file_(path_, ReplacingFile::Fallback::none, ReplacingFile::Durability::flushed) {}

void PlotFile::write(const PlotData& data) { file_.write_all(encode_plot(data, format_)); }

}  // namespace ostrel::plot
