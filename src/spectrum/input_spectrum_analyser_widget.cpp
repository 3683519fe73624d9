// SPDX-License-Identifier: GPL-3.0-or-later
#include "spectrum/input_spectrum_analyser_widget.h"

#include <array>

namespace {

// Gives the inherited drawing its input scale: paintEvent() passes the grid levels to
// paint_analyser(), which calls back into map_db_to_y() for grid and trace alike.
constexpr double level_offset = 35.0;
constexpr double db_range = 40.0;
constexpr std::array<int, 9> grid_levels{-35, -30, -25, -20, -15, -10, -5, 0, 5};

}  // namespace

InputSpectrumAnalyserWidget::InputSpectrumAnalyserWidget(const QString& analyser_title,
                                                         QWidget* parent)
    : SpectrumAnalyserWidget(analyser_title, parent) {}

void InputSpectrumAnalyserWidget::paintEvent(QPaintEvent*) { paint_analyser(grid_levels); }

int InputSpectrumAnalyserWidget::map_db_to_y(double db, int height) const {
  // Over 200 pixels, 5 dB gives 1.0 and y 0, -15 dB gives 0.5 and y 100.
  const double normalized_db = (db + level_offset) / db_range;
  return truncate_to_pixel(height * (1.0 - normalized_db));
}
