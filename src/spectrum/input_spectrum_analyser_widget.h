// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "spectrum/spectrum_analyser_widget.h"

// The input analyser: the same drawing over -35 to +5 dB. It takes the output
// analyser's trace, labels and title and brings only its own scale: the grid
// levels of its paint handler and its map_db_to_y. GUI thread only.
class InputSpectrumAnalyserWidget : public SpectrumAnalyserWidget {
  Q_OBJECT

 public:
  explicit InputSpectrumAnalyserWidget(const QString& analyser_title, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 public:
  int map_db_to_y(double db, int height) const override;
};
