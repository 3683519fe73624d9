// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLine>
#include <QString>
#include <QWidget>

#include <span>
#include <vector>

// Draws one dB spectrum as a yellow trace over a fixed grid: 0 to 4 kHz across,
// -70 to +10 dB up the side. The widget knows nothing of audio: it spreads the
// vector it was last given evenly over its width.
//
// GUI thread only: construction, set_spectrum_data and painting. The audio thread
// never reaches a widget, so nothing here is locked.
//
// The paint handler only draws. Every number it draws with comes from
// map_db_to_y, map_hz_to_x, trace_segments and the two label texts, which tests
// call without painting.
class SpectrumAnalyserWidget : public QWidget {
  Q_OBJECT

 public:
  explicit SpectrumAnalyserWidget(const QString& analyser_title, QWidget* parent = nullptr);

  // Takes the vector over whole and schedules one repaint; several calls before
  // the next paint give one paint of the last vector.
  void set_spectrum_data(std::vector<double> data);

 protected:
  void paintEvent(QPaintEvent* event) override;

 public:
  // The y coordinate of a level, truncated toward zero: the bottom of the range
  // maps to height, the top to 0. Each class has its own range; the paint handler
  // calls this on the widget itself, so grid and trace follow the class's scale.
  virtual int map_db_to_y(double db, int height) const;
  // The x coordinate of a frequency, truncated toward zero: 0 Hz maps to 0 and
  // 4 kHz to width, one pixel right of the last column.
  int map_hz_to_x(double freq, int width) const;

  // The trace's separate segments at the given size, in drawing order. Point i
  // lies at i / count of the width, so the trace ends width / count short of the
  // right edge. A segment joins two neighbouring values only when both are finite.
  std::vector<QLine> trace_segments(int width, int height) const;

  // "-70 dB", "0 dB", "10 dB": a grid level as a whole number.
  static QString level_label(int db);
  // "0.0 kHz" ... "4.0 kHz": one digit after the point.
  static QString frequency_label(int khz);

  const std::vector<double>& data() const noexcept { return spectrum_data; }
  const QString& title_text() const noexcept { return title; }

 protected:
  // Truncates a pixel position toward zero. Positions beyond the int range are
  // held at its ends, since converting them would be undefined; the painter
  // clips such lines like any other point outside the widget. A position that is
  // not a number gives 0.
  static int truncate_to_pixel(double position);

  // The paint steps shared by both classes; levels are the class's horizontal grid
  // levels in dB, bottom to top.
  void paint_analyser(std::span<const int> levels);

 private:
  QString title;
  std::vector<double> spectrum_data{};
};
