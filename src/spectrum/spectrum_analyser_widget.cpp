// SPDX-License-Identifier: GPL-3.0-or-later
#include "spectrum/spectrum_analyser_widget.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPen>

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

namespace {

constexpr double level_offset = 70.0;
constexpr double db_range = 80.0;
constexpr std::array<int, 9> grid_levels{-70, -60, -50, -40, -30, -20, -10, 0, 10};

constexpr double top_frequency = 4000.0;
constexpr std::array<int, 5> grid_khz{0, 1, 2, 3, 4};

}  // namespace

SpectrumAnalyserWidget::SpectrumAnalyserWidget(const QString& analyser_title, QWidget* parent)
    : QWidget(parent), title(analyser_title) {
  setMinimumHeight(120);
  setAutoFillBackground(true);
}

void SpectrumAnalyserWidget::set_spectrum_data(std::vector<double> data) {
  spectrum_data = std::move(data);
  update();
}

void SpectrumAnalyserWidget::paintEvent(QPaintEvent*) { paint_analyser(grid_levels); }

int SpectrumAnalyserWidget::map_db_to_y(double db, int height) const {
  const double normalized_db = (db + level_offset) / db_range;
  return truncate_to_pixel(height * (1.0 - normalized_db));
}

int SpectrumAnalyserWidget::map_hz_to_x(double freq, int width) const {
  const double normalized_freq = freq / top_frequency;
  return truncate_to_pixel(width * normalized_freq);
}

std::vector<QLine> SpectrumAnalyserWidget::trace_segments(int width, int height) const {
  // A value that is not a finite number has no level, so it gets no point: the
  // segments on either side of it are left out and the trace shows a gap there.
  // Drawing it at the bottom of the range instead would show a dip to the floor
  // that the sound never had.
  std::vector<QLine> segments;
  const std::size_t count = spectrum_data.size();
  if (count < 2) return segments;
  segments.reserve(count - 1);
  const double points = static_cast<double>(count);
  for (std::size_t i = 0; i + 1 < count; ++i) {
    const double value1 = spectrum_data[i];
    const double value2 = spectrum_data[i + 1];
    if (!std::isfinite(value1) || !std::isfinite(value2)) continue;
    const int x1 = truncate_to_pixel(static_cast<double>(i) / points * width);
    const int x2 = truncate_to_pixel(static_cast<double>(i + 1) / points * width);
    segments.emplace_back(x1, map_db_to_y(value1, height), x2, map_db_to_y(value2, height));
  }
  return segments;
}

QString SpectrumAnalyserWidget::level_label(int db) { return QString::number(db) + " dB"; }

QString SpectrumAnalyserWidget::frequency_label(int khz) {
  return QString::number(static_cast<double>(khz), 'f', 1) + " kHz";
}

int SpectrumAnalyserWidget::truncate_to_pixel(double position) {
  if (std::isnan(position)) return 0;
  constexpr double lowest = std::numeric_limits<int>::min();
  constexpr double highest = std::numeric_limits<int>::max();
  if (position <= lowest) return std::numeric_limits<int>::min();
  if (position >= highest) return std::numeric_limits<int>::max();
  return static_cast<int>(position);
}

void SpectrumAnalyserWidget::paint_analyser(std::span<const int> levels) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);

  const int w = width();
  const int h = height();
  painter.fillRect(0, 0, w, h, QColor(0, 0, 0));

  QPen grid_pen(QColor(200, 200, 200, 100));
  grid_pen.setWidth(1);
  painter.setPen(grid_pen);
  for (const int level : levels) {
    const int y = map_db_to_y(level, h);
    painter.drawLine(0, y, w, y);
    painter.drawText(0, y, level_label(level));
  }
  for (const int khz : grid_khz) {
    const int x = map_hz_to_x(khz * 1000.0, w);
    painter.drawLine(x, 0, x, h);
    painter.drawText(x, h - 5, frequency_label(khz));
  }

  if (!spectrum_data.empty()) {
    QPen trace_pen(QColor(255, 255, 0));
    trace_pen.setWidth(2);
    painter.setPen(trace_pen);
    for (const QLine& segment : trace_segments(w, h)) painter.drawLine(segment);
  }

  // The title goes last, over grid and trace, in its own font; the next paint
  // starts a new painter, so the grid labels keep the widget's font.
  painter.setPen(QColor(255, 255, 255));
  painter.setFont(QFont("Arial", 12));
  painter.drawText(10, 20, title);
}
