// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/design_only.h"

#include "render/coefficients_file.h"
#include "render/exit_status.h"
#include "render/render_design.h"
#include "render/render_options.h"
#include "render/render_plot.h"
#include "render/replaced_files.h"
#include "render/same_file_refusal.h"

#include <optional>

namespace ostrel::render {

// Designs the filter without rendering audio and writes the requested plot and coefficients.
// Clashing paths are refused before any output is opened. The plot's file is registered first but
// drawn last, after the coefficients are written.
int render_design_only(const RenderOptions& options, std::ostream& err) {
  refuse_same_files(options);
  const DesignedFilter designed = designed_filter(options, options.design_rate);
  report_unreachable_band(err, designed, options.design_rate);
  ReplacedFiles files;
  std::optional<RenderPlot> plot;
  if (options.plot_path) {
    plot.emplace(*options.plot_path, 0, options.design_rate);
    files.add(ReplacedFiles::Role::plot, *options.plot_path, plot->file());
  }
  if (options.coeffs_path) {
    ReplacingFile& coeffs_file = files.open(ReplacedFiles::Role::coefficients, *options.coeffs_path);
    write_coefficients(coeffs_file, *options.coeffs_path, designed.played.coeffs, options.design_rate);
  }
  if (plot) {
    plot->draw("", designed.coeffs, designed.low, designed.high, designed.played.coeffs, options.phase);
  }
  // Comes last, so an exception from the writing or drawing above leaves before any file is
  // committed.
  files.commit();
  return exit_done;
}

}  // namespace ostrel::render
