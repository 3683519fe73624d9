// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "plot_data.h"
#include "settings/replacing_file.h"

#include <string>

// The picture that --plot names, written as OUTPUT is: to a temporary file
// beside it, which the caller puts in place (file()). Main thread.
namespace ostrel::plot {

class PlotFile {
 public:
  // Refuses a path that ends in neither .png nor .svg (PlotError), and opens the
  // temporary file, so that a folder that does not exist or cannot be written
  // is refused before anything is rendered (FileReplaceError).
  explicit PlotFile(std::string path);

  const std::string& path() const noexcept { return path_; }

  // Draws data into the temporary file. Throws PlotError or FileReplaceError.
  void write(const PlotData& data);

  ReplacingFile& file() noexcept { return file_; }

 private:
  std::string path_;
  PlotFormat format_;
  ReplacingFile file_;
};

}  // namespace ostrel::plot
