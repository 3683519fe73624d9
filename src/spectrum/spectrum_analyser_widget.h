#pragma once

#include <QString>
#include <QVector>
#include <QWidget>

#include <vector>

// Draws one dB spectrum as a yellow trace over a fixed grid: 0 to 4 kHz across,
// -70 to +10 dB up the side. The widget knows nothing of audio: it spreads the
// vector it was last given evenly over its width. GUI thread only.
class SpectrumAnalyserWidget : public QWidget {
  Q_OBJECT

 public:
  explicit SpectrumAnalyserWidget(const QString& title, QWidget* parent = nullptr);

  void set_spectrum_data(std::vector<double> data);

  const std::vector<double>& data() const noexcept { return spectrum_data; }
  const QString& title_text() const noexcept { return title; }

  virtual int map_db_to_y(double db, int height) const;
  int map_hz_to_x(double freq, int width) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

  // Paints the whole widget with the given grid levels (bottom to top); both
  // classes' paint handlers call it with their own levels.
  void paint_analyser(const int* grid_levels, int grid_level_count);

 private:
  QString title;
  std::vector<double> spectrum_data;
};
