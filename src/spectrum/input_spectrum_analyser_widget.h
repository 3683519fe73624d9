#pragma once

#include "spectrum/spectrum_analyser_widget.h"

// The input analyser: the same drawing over -35 to +5 dB.
class InputSpectrumAnalyserWidget : public SpectrumAnalyserWidget {
  Q_OBJECT

 public:
  explicit InputSpectrumAnalyserWidget(const QString& title, QWidget* parent = nullptr);

  int map_db_to_y(double db, int height) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};
