// SPDX-License-Identifier: GPL-3.0-or-later
// The two analysers painted into an image: black background, the grid in its
// translucent grey, the yellow trace where its values put it, and the white title
// over everything.
#include "spectrum/input_spectrum_analyser_widget.h"
#include "spectrum/spectrum_analyser_widget.h"

#include <QImage>
#include <QList>
#include <QPair>
#include <QRect>
#include <QTest>

#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

Q_DECLARE_METATYPE(std::vector<double>)

namespace {

using ColumnRange = QPair<int, int>;

constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// A grid line of width 1 on a whole coordinate covers half of each of the two
// pixel rows (or columns) beside it. Its colour is (200, 200, 200) at alpha 100,
// so over black the two together take 200 * 100 / 255 = 78.4, about 39 each.
constexpr int full_grid_grey = 200 * 100 / 255;
constexpr int grey_tolerance = 4;

std::unique_ptr<SpectrumAnalyserWidget> make_analyser(const QString& kind) {
  if (kind == "input") return std::make_unique<InputSpectrumAnalyserWidget>("Input Spectrum");
  return std::make_unique<SpectrumAnalyserWidget>("Output Spectrum");
}

// The image starts blue, so a pixel that the widget left unpainted shows.
QImage paint(SpectrumAnalyserWidget& analyser, int width, int height) {
  analyser.resize(width, height);
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(0, 0, 255));
  analyser.render(&image);
  return image;
}

QString describe(QRgb c) {
  return QString("(%1, %2, %3)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c));
}

bool is_black(QRgb c) { return qRed(c) == 0 && qGreen(c) == 0 && qBlue(c) == 0; }

bool is_grey(QRgb c) { return qRed(c) == qGreen(c) && qGreen(c) == qBlue(c) && qRed(c) > 0; }

// Yellow, whole or blended with black or the grid: red and green equal, well
// above blue.
bool is_yellow(QRgb c) { return std::abs(qRed(c) - qGreen(c)) <= 2 && qRed(c) - qBlue(c) >= 40; }

bool column_has_yellow(const QImage& image, int x) {
  for (int y = 0; y < image.height(); ++y) {
    if (is_yellow(image.pixel(x, y))) return true;
  }
  return false;
}

int yellow_pixel_count(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) count += is_yellow(image.pixel(x, y)) ? 1 : 0;
  }
  return count;
}

QList<QPoint> pure_white_pixels(const QImage& image, const QRect& area) {
  QList<QPoint> white;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (image.pixel(x, y) == qRgb(255, 255, 255)) white << QPoint(x, y);
    }
  }
  return white;
}

// Checks the line at a whole coordinate: the two pixels beside it are grey and
// together carry one full blend, the next ones out are black. pixel(i) reads the
// i-th pixel along the probe; count is the image's extent along it. A failure
// returns from here only, so callers check QTest::currentTestFailed().
template <typename Pixel>
void verify_grid_line(int at, int count, Pixel pixel, const QString& what) {
  int sum = 0;
  int inside = 0;
  for (const int i : {at - 1, at}) {
    if (i < 0 || i >= count) continue;
    ++inside;
    sum += qRed(pixel(i));
    QVERIFY2(is_grey(pixel(i)),
             qPrintable(
                 QString("%1 at %2: %3, expected grey").arg(what).arg(i).arg(describe(pixel(i)))));
  }
  QVERIFY2(inside > 0, qPrintable(QString("%1 at %2 lies wholly outside").arg(what).arg(at)));
  const int expected = inside == 2 ? full_grid_grey : full_grid_grey / 2;
  QVERIFY2(std::abs(sum - expected) <= grey_tolerance,
           qPrintable(QString("%1 at %2: grey sums to %3, expected %4")
                          .arg(what)
                          .arg(at)
                          .arg(sum)
                          .arg(expected)));
  for (const int i : {at - 2, at + 1}) {
    if (i < 0 || i >= count) continue;
    QVERIFY2(is_black(pixel(i)), qPrintable(QString("%1 at %2: pixel %3 is %4, expected black")
                                                .arg(what)
                                                .arg(at)
                                                .arg(i)
                                                .arg(describe(pixel(i)))));
  }
}

}  // namespace

class TestSpectrumAnalyserPaint : public QObject {
  Q_OBJECT

 private slots:
  void horizontal_grid_lines_data();
  void horizontal_grid_lines();
  void vertical_grid_lines_data();
  void vertical_grid_lines();
  void grid_labels_are_drawn_data();
  void grid_labels_are_drawn();
  void trace_columns_data();
  void trace_columns();
  void constant_trace_lies_on_its_level_data();
  void constant_trace_lies_on_its_level();
  void no_trace_without_two_values_data();
  void no_trace_without_two_values();
  void empty_vector_after_a_trace_draws_no_trace();
  void title_is_white_and_drawn_last_data();
  void title_is_white_and_drawn_last();
};

void TestSpectrumAnalyserPaint::horizontal_grid_lines_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<int>("height");
  QTest::addColumn<QList<int>>("rows");
  const QList<int> rows_300{300, 262, 225, 187, 150, 112, 75, 37, 0};
  const QList<int> rows_137{137, 119, 102, 85, 68, 51, 34, 17, 0};
  QTest::newRow("output, 300 high") << "output" << 300 << rows_300;
  QTest::newRow("input, 300 high") << "input" << 300 << rows_300;
  QTest::newRow("output, 137 high") << "output" << 137 << rows_137;
  QTest::newRow("input, 137 high") << "input" << 137 << rows_137;
}

void TestSpectrumAnalyserPaint::horizontal_grid_lines() {
  QFETCH(QString, kind);
  QFETCH(int, height);
  QFETCH(QList<int>, rows);
  const auto analyser = make_analyser(kind);
  const QImage image = paint(*analyser, 600, height);
  // Between the 2 and 3 kHz lines, clear of labels and title.
  const int probe_x = 375;
  for (const int row : rows) {
    verify_grid_line(
        row, height, [&](int y) { return image.pixel(probe_x, y); },
        QString("row for y=%1").arg(row));
    if (QTest::currentTestFailed()) return;
  }
  for (qsizetype k = 0; k + 1 < rows.size(); ++k) {
    const int between = (rows[k] + rows[k + 1]) / 2;
    QVERIFY2(is_black(image.pixel(probe_x, between)),
             qPrintable(QString("between rows %1 and %2, y=%3: %4, expected black")
                            .arg(rows[k])
                            .arg(rows[k + 1])
                            .arg(between)
                            .arg(describe(image.pixel(probe_x, between)))));
  }
}

void TestSpectrumAnalyserPaint::vertical_grid_lines_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<int>("width");
  QTest::addColumn<QList<int>>("columns");
  QTest::newRow("output, 601 wide") << "output" << 601 << QList<int>{0, 150, 300, 450, 601};
  QTest::newRow("input, 601 wide") << "input" << 601 << QList<int>{0, 150, 300, 450, 601};
  QTest::newRow("output, 600 wide") << "output" << 600 << QList<int>{0, 150, 300, 450, 600};
}

void TestSpectrumAnalyserPaint::vertical_grid_lines() {
  QFETCH(QString, kind);
  QFETCH(int, width);
  QFETCH(QList<int>, columns);
  const auto analyser = make_analyser(kind);
  const QImage image = paint(*analyser, width, 300);
  // Between the two grid rows at y=37 and y=75, clear of labels and title.
  const int probe_y = 56;
  for (const int column : columns) {
    verify_grid_line(
        column, width, [&](int x) { return image.pixel(x, probe_y); },
        QString("column for x=%1").arg(column));
    if (QTest::currentTestFailed()) return;
  }
  for (qsizetype k = 0; k + 1 < columns.size(); ++k) {
    const int between = (columns[k] + columns[k + 1]) / 2;
    QVERIFY2(is_black(image.pixel(between, probe_y)),
             qPrintable(QString("between columns %1 and %2, x=%3: %4, expected black")
                            .arg(columns[k])
                            .arg(columns[k + 1])
                            .arg(between)
                            .arg(describe(image.pixel(between, probe_y)))));
  }
}

void TestSpectrumAnalyserPaint::grid_labels_are_drawn_data() {
  QTest::addColumn<QString>("kind");
  QTest::newRow("output") << "output";
  QTest::newRow("input") << "input";
}

// The level labels sit just above their rows at the left edge, the frequency
// labels just above the bottom right of their columns; both in the grid's grey.
void TestSpectrumAnalyserPaint::grid_labels_are_drawn() {
  QFETCH(QString, kind);
  const auto analyser = make_analyser(kind);
  const QImage image = paint(*analyser, 600, 300);
  const auto has_grey = [&](const QRect& area) {
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) {
        if (is_grey(image.pixel(x, y))) return true;
      }
    }
    return false;
  };
  for (const int row : {262, 225, 187, 150, 112, 75, 37}) {
    const QRect area(2, row - 8, 30, 6);
    QVERIFY2(has_grey(area), qPrintable(QString("no level label above the row at y=%1").arg(row)));
  }
  for (const int column : {150, 300, 450}) {
    const QRect area(column + 2, 300 - 12, 30, 5);
    QVERIFY2(has_grey(area),
             qPrintable(QString("no frequency label beside the column at x=%1").arg(column)));
  }
  const QRect above_labels(200, 192, 50, 28);
  QVERIFY2(!has_grey(above_labels), "grey between the lines, away from every label");
}

// Which columns the trace must reach and which it must leave empty.
void TestSpectrumAnalyserPaint::trace_columns_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<int>("width");
  QTest::addColumn<std::vector<double>>("values");
  QTest::addColumn<QList<ColumnRange>>("yellow");
  QTest::addColumn<QList<ColumnRange>>("clear");
  QTest::newRow("two values at 600: left half only")
      << "output" << 600 << std::vector<double>{-35.0, -35.0} << QList<ColumnRange>{{0, 300}}
      << QList<ColumnRange>{{302, 599}};
  // The pen's square cap reaches one pixel past each end: the trace ending at
  // x=596 covers pixel column 596 and leaves 597 on.
  QTest::newRow("170 values at 600 end at 596")
      << "output" << 600 << std::vector<double>(170, -35.0) << QList<ColumnRange>{{0, 596}}
      << QList<ColumnRange>{{597, 599}};
  // 184 / 185 * 600 = 596.76, truncated, not rounded.
  QTest::newRow("185 values at 600 end at 596")
      << "input" << 600 << std::vector<double>(185, -20.0) << QList<ColumnRange>{{0, 596}}
      << QList<ColumnRange>{{597, 599}};
  QTest::newRow("non-finite values leave gaps")
      << "output" << 1000 << std::vector<double>{-35.0,    -35.0, not_a_number, -35.0, -35.0,
                                                 infinity, -35.0, -infinity,    -35.0, -35.0}
      << QList<ColumnRange>{{0, 100}, {300, 400}, {800, 900}}
      << QList<ColumnRange>{{101, 298}, {401, 798}, {901, 999}};
  QTest::newRow("only non-finite values")
      << "input" << 600
      << std::vector<double>{not_a_number, infinity, -infinity, not_a_number, not_a_number}
      << QList<ColumnRange>{} << QList<ColumnRange>{{0, 599}};
  // Far beyond the range, the points leave the widget straight up and down at x=200.
  QTest::newRow("huge finite values")
      << "output" << 600 << std::vector<double>{1e300, -35.0, -1e300}
      << QList<ColumnRange>{{199, 200}} << QList<ColumnRange>{{0, 197}, {202, 599}};
}

void TestSpectrumAnalyserPaint::trace_columns() {
  QFETCH(QString, kind);
  QFETCH(int, width);
  QFETCH(std::vector<double>, values);
  QFETCH(QList<ColumnRange>, yellow);
  QFETCH(QList<ColumnRange>, clear);
  const auto analyser = make_analyser(kind);
  analyser->set_spectrum_data(values);
  const QImage image = paint(*analyser, width, 300);
  for (const ColumnRange& range : yellow) {
    for (int x = range.first; x <= range.second; ++x) {
      QVERIFY2(column_has_yellow(image, x),
               qPrintable(QString("column %1 has no trace, expected trace in %2..%3")
                              .arg(x)
                              .arg(range.first)
                              .arg(range.second)));
    }
  }
  for (const ColumnRange& range : clear) {
    for (int x = range.first; x <= range.second; ++x) {
      QVERIFY2(!column_has_yellow(image, x),
               qPrintable(QString("column %1 has trace, expected none in %2..%3")
                              .arg(x)
                              .arg(range.first)
                              .arg(range.second)));
    }
  }
}

// A trace of width 2 on a whole row covers the pixel rows on either side of it.
void TestSpectrumAnalyserPaint::constant_trace_lies_on_its_level_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<double>("level");
  QTest::addColumn<int>("row");
  QTest::newRow("output -35 dB") << "output" << -35.0 << 168;
  QTest::newRow("input -20 dB") << "input" << -20.0 << 187;
  QTest::newRow("input -35 dB, bottom edge") << "input" << -35.0 << 300;
}

void TestSpectrumAnalyserPaint::constant_trace_lies_on_its_level() {
  QFETCH(QString, kind);
  QFETCH(double, level);
  QFETCH(int, row);
  const auto analyser = make_analyser(kind);
  analyser->set_spectrum_data(std::vector<double>(4, level));
  const QImage image = paint(*analyser, 600, 300);
  const int x = 250;
  for (int y = 0; y < 300; ++y) {
    const bool expected = y == row - 1 || y == row;
    QVERIFY2(is_yellow(image.pixel(x, y)) == expected,
             qPrintable(QString("(%1, %2) is %3, expected %4")
                            .arg(x)
                            .arg(y)
                            .arg(describe(image.pixel(x, y)))
                            .arg(expected ? "trace" : "no trace")));
  }
}

void TestSpectrumAnalyserPaint::no_trace_without_two_values_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<std::vector<double>>("values");
  QTest::newRow("output, empty") << "output" << std::vector<double>{};
  QTest::newRow("input, empty") << "input" << std::vector<double>{};
  QTest::newRow("output, one value") << "output" << std::vector<double>{-35.0};
  QTest::newRow("input, one value") << "input" << std::vector<double>{-20.0};
}

void TestSpectrumAnalyserPaint::no_trace_without_two_values() {
  QFETCH(QString, kind);
  QFETCH(std::vector<double>, values);
  const auto analyser = make_analyser(kind);
  analyser->set_spectrum_data(values);
  const QImage image = paint(*analyser, 600, 300);
  QCOMPARE(yellow_pixel_count(image), 0);
}

void TestSpectrumAnalyserPaint::empty_vector_after_a_trace_draws_no_trace() {
  SpectrumAnalyserWidget analyser("Output Spectrum");
  analyser.set_spectrum_data(std::vector<double>(170, -35.0));
  QVERIFY(yellow_pixel_count(paint(analyser, 600, 300)) > 0);
  analyser.set_spectrum_data({});
  QCOMPARE(yellow_pixel_count(paint(analyser, 600, 300)), 0);
}

void TestSpectrumAnalyserPaint::title_is_white_and_drawn_last_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<double>("level_through_title");
  // Both levels put the trace on row 14, through the title's letters.
  QTest::newRow("output") << "output" << 6.25;
  QTest::newRow("input") << "input" << 3.125;
}

// The title is the only white: at x=10 with its baseline at y=20. Drawn last, it
// keeps every one of its solid white pixels when a trace runs through it.
void TestSpectrumAnalyserPaint::title_is_white_and_drawn_last() {
  QFETCH(QString, kind);
  QFETCH(double, level_through_title);
  const auto analyser = make_analyser(kind);
  const QImage plain = paint(*analyser, 600, 300);
  const QRect title_area(8, 0, 250, 28);
  const QList<QPoint> title_white = pure_white_pixels(plain, title_area);
  QVERIFY2(title_white.size() >= 20,
           qPrintable(QString("%1 solid white pixels in the title area").arg(title_white.size())));
  const QList<QPoint> all_white = pure_white_pixels(plain, plain.rect());
  QCOMPARE(all_white.size(), title_white.size());
  for (const QPoint& p : title_white) {
    QVERIFY2(p.x() >= 10 && p.y() <= 20 + 5,
             qPrintable(QString("white at (%1, %2), away from the title").arg(p.x()).arg(p.y())));
  }

  analyser->set_spectrum_data(std::vector<double>(8, level_through_title));
  QCOMPARE(analyser->trace_segments(600, 300).front().y1(), 14);
  const QImage traced = paint(*analyser, 600, 300);
  bool trace_in_title_rows = false;
  for (int x = 10; x < 250; ++x) trace_in_title_rows |= is_yellow(traced.pixel(x, 14));
  QVERIFY2(trace_in_title_rows, "the trace does not cross the title area");
  QCOMPARE(pure_white_pixels(traced, title_area), title_white);
}

QTEST_MAIN(TestSpectrumAnalyserPaint)
#include "test_spectrum_analyser_paint.moc"
