// SPDX-License-Identifier: GPL-3.0-or-later
// The two analysers without looking at pixels: construction, the two mappings,
// the trace's segments, the label texts, and the repaints that
// set_spectrum_data schedules.
#include "spectrum/input_spectrum_analyser_widget.h"
#include "spectrum/spectrum_analyser_widget.h"

#include <QEvent>
#include <QList>
#include <QStringList>
#include <QTest>

#include <limits>
#include <memory>
#include <vector>

// Checks both analyser widgets through their public calls, mostly without showing them. Each slot
// ending in _data fills a table, and Qt Test runs the slot of the same name without the suffix
// once per row, where QFETCH reads the columns by name. Most rows carry a kind that make_analyser
// turns into a widget, so one table covers both decibel scales. The last two tests show a widget
// and use PaintRecorder to see which data each paint found. The metatype declaration lets a vector
// of doubles serve as a column type.
Q_DECLARE_METATYPE(std::vector<double>)

namespace {

constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
// The ends where the mappings are expected to stop for values too large for an int. Converting
// such a double straight to int is undefined behaviour in C++.
constexpr int int_min = std::numeric_limits<int>::min();
constexpr int int_max = std::numeric_limits<int>::max();

// "output" is the SpectrumAnalyserWidget, "input" the InputSpectrumAnalyserWidget;
// both are used through the base class, as the paint handler uses them.
std::unique_ptr<SpectrumAnalyserWidget> make_analyser(const QString& kind,
                                                      const QString& title = "Analyser") {
  // Any kind other than "input" gives the output widget, so the tables must spell the two kinds
  // exactly as here.
  if (kind == "input") return std::make_unique<InputSpectrumAnalyserWidget>(title);
  return std::make_unique<SpectrumAnalyserWidget>(title);
}

// QCOMPARE shows the values of a QList where they differ.
QList<double> as_list(const std::vector<double>& values) {
  return QList<double>(values.begin(), values.end());
}

// Turns each segment into text such as "(0,150)-(300,300)", start point first, so that expected
// traces can be written as strings and a failed comparison prints readable coordinates.
QStringList describe(const std::vector<QLine>& segments) {
  QStringList out;
  for (const QLine& s : segments) {
    out << QString("(%1,%2)-(%3,%4)").arg(s.x1()).arg(s.y1()).arg(s.x2()).arg(s.y2());
  }
  return out;
}

// Records the vector each paint of a widget found, paint by paint.
class PaintRecorder : public QObject {
 public:
  explicit PaintRecorder(SpectrumAnalyserWidget* watched) : widget(watched) {
    // An event filter sees an event before the widget handles it, so data() is read as the paint
    // is about to begin. Installing it before show() lets the first paint be recorded too.
    widget->installEventFilter(this);
  }

  std::vector<std::vector<double>> painted;

 protected:
  // Copies the vector instead of keeping a reference, because the next set_spectrum_data changes
  // what data() returns. Returning false passes the event on; with true the widget would never
  // paint.
  bool eventFilter(QObject* object, QEvent* event) override {
    if (object == widget && event->type() == QEvent::Paint) painted.push_back(widget->data());
    return false;
  }

 private:
  // Not owned. The tests declare the widget before the recorder, so the recorder is destroyed
  // first and the pointer stays valid for as long as it is used.
  SpectrumAnalyserWidget* widget;
};

}  // namespace

// Qt Test finds the tests through the private slots, which is why they must stay in that section.
// A slot with a _data twin runs once per row, one without runs once.
class TestSpectrumAnalyserWidget : public QObject {
  Q_OBJECT

 private slots:
  void construction_data();
  void construction();
  void grid_levels_fall_on_eighths_data();
  void grid_levels_fall_on_eighths();
  void map_db_to_y_data();
  void map_db_to_y();
  void map_hz_to_x_data();
  void map_hz_to_x();
  void trace_segments_data();
  void trace_segments();
  void trace_ends_short_of_the_right_edge_data();
  void trace_ends_short_of_the_right_edge();
  void labels_data();
  void labels();
  void two_calls_before_a_paint_give_one_paint_of_the_second();
  void empty_vector_after_a_trace_repaints_without_it();
};

void TestSpectrumAnalyserWidget::construction_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("title");
  QTest::newRow("output") << "output"
                          << "Output Spectrum";
  QTest::newRow("input") << "input"
                         << "Input Spectrum";
}

void TestSpectrumAnalyserWidget::construction() {
  QFETCH(QString, kind);
  QFETCH(QString, title);
  QWidget parent;
  std::unique_ptr<SpectrumAnalyserWidget> owned = make_analyser(kind, title);
  // Ownership passes from the unique_ptr to the parent: a QWidget deletes its children in its
  // destructor, so the analyser goes when this function ends.
  SpectrumAnalyserWidget* analyser = owned.release();
  analyser->setParent(&parent);
  QCOMPARE(analyser->parentWidget(), &parent);
  QCOMPARE(analyser->minimumHeight(), 120);
  // Only the height has a lower limit; a minimum width of 0 is the value of a QWidget on which
  // none was set.
  QCOMPARE(analyser->minimumWidth(), 0);
  QVERIFY(analyser->autoFillBackground());
  QVERIFY(analyser->data().empty());
  QCOMPARE(analyser->title_text(), title);

  QWidget other_parent;
  // The second way to get a parent, through the constructor. Here the unique_ptr keeps ownership:
  // it is declared after other_parent, so it deletes the widget first, and the widget then takes
  // itself off its parent's list of children.
  auto with_parent = kind == "input"
                         ? std::make_unique<InputSpectrumAnalyserWidget>(title, &other_parent)
                         : std::make_unique<SpectrumAnalyserWidget>(title, &other_parent);
  QCOMPARE(with_parent->parentWidget(), &other_parent);
}

// The nine levels of each class, bottom to top, land on the same rows: height * k / 8
// truncated, k = 8 down to 0.
void TestSpectrumAnalyserWidget::grid_levels_fall_on_eighths_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<int>("height");
  QTest::addColumn<QList<int>>("levels");
  QTest::addColumn<QList<int>>("expected_y");
  // The output scale spans 80 dB in steps of 10, the input scale 40 dB in steps of 5, so equal
  // positions in the two lists are equal fractions of the height. The second level is 70/80 down
  // on one and 35/40 on the other, both 7/8; at height 137 that is 119.875, hence row 119.
  const QList<int> output_levels{-70, -60, -50, -40, -30, -20, -10, 0, 10};
  const QList<int> input_levels{-35, -30, -25, -20, -15, -10, -5, 0, 5};
  const QList<int> rows_120{120, 105, 90, 75, 60, 45, 30, 15, 0};
  const QList<int> rows_137{137, 119, 102, 85, 68, 51, 34, 17, 0};
  QTest::newRow("output, height 120") << "output" << 120 << output_levels << rows_120;
  QTest::newRow("output, height 137") << "output" << 137 << output_levels << rows_137;
  QTest::newRow("input, height 120") << "input" << 120 << input_levels << rows_120;
  QTest::newRow("input, height 137") << "input" << 137 << input_levels << rows_137;
}

void TestSpectrumAnalyserWidget::grid_levels_fall_on_eighths() {
  QFETCH(QString, kind);
  QFETCH(int, height);
  QFETCH(QList<int>, levels);
  QFETCH(QList<int>, expected_y);
  const auto analyser = make_analyser(kind);
  // The rows are collected first and compared as one list, so a failure names the first index that
  // differs and not merely that some level is wrong.
  QList<int> y;
  for (const int level : levels) y << analyser->map_db_to_y(level, height);
  QCOMPARE(y, expected_y);
}

// The expected rows follow height * (top - db) / span, with top 10 and span 80 for output, top 5
// and span 40 for input. Row 0 is the top of the widget, so louder levels give smaller numbers.
void TestSpectrumAnalyserWidget::map_db_to_y_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<double>("db");
  QTest::addColumn<int>("height");
  QTest::addColumn<int>("expected");
  QTest::newRow("output bottom") << "output" << -70.0 << 300 << 300;
  QTest::newRow("output middle") << "output" << -30.0 << 300 << 150;
  QTest::newRow("output top") << "output" << 10.0 << 300 << 0;
  // A tiny negative product truncates to 0, where floor would give -1.
  QTest::newRow("output a hair above the top") << "output" << 10.0000001 << 300 << 0;
  // 300 * -0.125 = -37.5: toward zero is -37, floor would be -38.
  QTest::newRow("output above the range") << "output" << 20.0 << 300 << -37;
  // 300 * 1.375 = 412.5, drawn below the widget and clipped.
  QTest::newRow("output below the range") << "output" << -100.0 << 300 << 412;
  // 301 * 0.4375 = 131.6875.
  QTest::newRow("output truncates a fraction") << "output" << -25.0 << 301 << 131;
  QTest::newRow("input bottom") << "input" << -35.0 << 300 << 300;
  QTest::newRow("input middle") << "input" << -15.0 << 300 << 150;
  QTest::newRow("input top") << "input" << 5.0 << 300 << 0;
  QTest::newRow("input a hair above the top") << "input" << 5.0000001 << 300 << 0;
  // 300 * -0.275 = -82.5.
  QTest::newRow("input above the range") << "input" << 16.0 << 300 << -82;
  // The same -70 dB that sits on the bottom edge of the output scale is 75/40 = 1.875 heights down
  // on the input scale: 300 * 1.875 = 562.5, truncated to 562.
  QTest::newRow("input output's bottom is far below") << "input" << -70.0 << 300 << 562;
  // Beyond the int range the result holds at its ends instead of overflowing.
  QTest::newRow("output huge level") << "output" << 1e300 << 300 << int_min;
  QTest::newRow("output huge negative level") << "output" << -1e300 << 300 << int_max;
  // The sign flips because y grows downwards: an infinitely high level ends at the smallest int,
  // an infinitely low one at the largest.
  QTest::newRow("output +inf") << "output" << infinity << 300 << int_min;
  QTest::newRow("input -inf") << "input" << -infinity << 300 << int_max;
  // NaN has no place on either scale, and the expected answer is a plain 0, the same as for the
  // top level. The trace never uses it, since it skips non-finite values.
  QTest::newRow("output NaN") << "output" << not_a_number << 300 << 0;
  QTest::newRow("input NaN") << "input" << not_a_number << 300 << 0;
  // With no height each level collapses to row 0, even one from the middle of the scale.
  QTest::newRow("output zero height") << "output" << -30.0 << 0 << 0;
}

void TestSpectrumAnalyserWidget::map_db_to_y() {
  QFETCH(QString, kind);
  QFETCH(double, db);
  QFETCH(int, height);
  QFETCH(int, expected);
  const auto analyser = make_analyser(kind);
  QCOMPARE(analyser->map_db_to_y(db, height), expected);
}

// The expected columns follow width * freq / 4000, truncated. At width 601, 1 kHz gives 150.25 and
// so 150, and 3 kHz gives 450.75 and so 450; rounding would give 451.
void TestSpectrumAnalyserWidget::map_hz_to_x_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<double>("freq");
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("expected");
  QTest::newRow("601: 0 kHz") << "output" << 0.0 << 601 << 0;
  QTest::newRow("601: 1 kHz") << "output" << 1000.0 << 601 << 150;
  QTest::newRow("601: 2 kHz") << "output" << 2000.0 << 601 << 300;
  QTest::newRow("601: 3 kHz") << "output" << 3000.0 << 601 << 450;
  QTest::newRow("601: 4 kHz is one right of the last column") << "output" << 4000.0 << 601 << 601;
  QTest::newRow("input inherits: 601, 3 kHz") << "input" << 3000.0 << 601 << 450;
  // 600 * 3999 / 4000 = 599.85, so the last hertz below the end still falls on the last column.
  QTest::newRow("600: 3999 Hz") << "output" << 3999.0 << 600 << 599;
  // 600 * -0.0025 = -1.5: toward zero is -1, floor would be -2.
  QTest::newRow("negative truncates toward zero") << "output" << -10.0 << 600 << -1;
  QTest::newRow("huge frequency holds at the end") << "output" << 1e300 << 600 << int_max;
  QTest::newRow("NaN") << "output" << not_a_number << 600 << 0;
}

void TestSpectrumAnalyserWidget::map_hz_to_x() {
  QFETCH(QString, kind);
  QFETCH(double, freq);
  QFETCH(int, width);
  QFETCH(int, expected);
  const auto analyser = make_analyser(kind);
  QCOMPARE(analyser->map_hz_to_x(freq, width), expected);
}

// Point i of n lies at x = width * i / n, with y from the decibel mapping of that kind. A segment
// needs two neighbouring points, so an empty vector and a single value both give none.
void TestSpectrumAnalyserWidget::trace_segments_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("height");
  QTest::addColumn<std::vector<double>>("values");
  QTest::addColumn<QStringList>("expected");
  QTest::newRow("empty") << "output" << 600 << 300 << std::vector<double>{} << QStringList{};
  QTest::newRow("single value") << "output" << 600 << 300 << std::vector<double>{-30.0}
                                << QStringList{};
  QTest::newRow("two values end at the middle")
      << "output" << 600 << 300 << std::vector<double>{-30.0, -70.0}
      << QStringList{"(0,150)-(300,300)"};
  // Points at 0, 33.3 and 66.7 of 100 pixels: 66, not 67.
  QTest::newRow("x truncated toward zero")
      << "output" << 100 << 120 << std::vector<double>{-70.0, 10.0, -30.0}
      << QStringList{"(0,120)-(33,0)", "(33,0)-(66,60)"};
  QTest::newRow("input's own scale")
      << "input" << 400 << 120 << std::vector<double>{-35.0, 5.0, -15.0}
      << QStringList{"(0,120)-(133,0)", "(133,0)-(266,60)"};
  QTest::newRow("out of range values are kept")
      << "output" << 600 << 300 << std::vector<double>{20.0, -100.0}
      << QStringList{"(0,-37)-(300,412)"};
  // Only neighbours that are both finite are joined.
  QTest::newRow("non-finite values leave gaps")
      << "output" << 1000 << 300 << std::vector<double>{-30.0,    -30.0, not_a_number, -30.0, -30.0,
                                                        infinity, -30.0, -infinity,    -30.0, -30.0}
      << QStringList{"(0,150)-(100,150)", "(300,150)-(400,150)", "(800,150)-(900,150)"};
  QTest::newRow("only non-finite values")
      << "output" << 600 << 300
      << std::vector<double>{not_a_number, infinity, -infinity, not_a_number} << QStringList{};
  // The middle point at (200,150) is ordinary, so both segments are kept and only their outer ends
  // are held at the int limits.
  QTest::newRow("huge finite values hold at the int range")
      << "output" << 600 << 300 << std::vector<double>{1e300, -30.0, -1e300}
      << QStringList{QString("(0,%1)-(200,150)").arg(int_min),
                     QString("(200,150)-(400,%1)").arg(int_max)};
}

void TestSpectrumAnalyserWidget::trace_segments() {
  QFETCH(QString, kind);
  QFETCH(int, width);
  QFETCH(int, height);
  QFETCH(std::vector<double>, values);
  QFETCH(QStringList, expected);
  const auto analyser = make_analyser(kind);
  // The widget is never shown or resized: trace_segments takes the size as arguments and reads
  // only the stored data.
  analyser->set_spectrum_data(values);
  QCOMPARE(describe(analyser->trace_segments(width, height)), expected);
}

// The divisor is the number of values, so the last point lies (count - 1) / count
// of the way across.
void TestSpectrumAnalyserWidget::trace_ends_short_of_the_right_edge_data() {
  QTest::addColumn<int>("count");
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("last_x");
  // 600 * 169 / 170 = 596.47 and, in the next row, 600 * 184 / 185 = 596.76; both truncate to 596.
  // Dividing by count - 1 instead would put the last point at 600.
  QTest::newRow("170 values at 600") << 170 << 600 << 596;
  QTest::newRow("185 values at 600") << 185 << 600 << 596;
  QTest::newRow("2048 values at 601") << 2048 << 601 << 600;
  QTest::newRow("3 values at 90") << 3 << 90 << 60;
}

void TestSpectrumAnalyserWidget::trace_ends_short_of_the_right_edge() {
  QFETCH(int, count);
  QFETCH(int, width);
  QFETCH(int, last_x);
  SpectrumAnalyserWidget analyser("Output Spectrum");
  analyser.set_spectrum_data(std::vector<double>(static_cast<std::size_t>(count), -30.0));
  const std::vector<QLine> segments = analyser.trace_segments(width, 300);
  // Must come first: a failed QCOMPARE leaves the function, so front() and back() below are not
  // reached with an empty vector. All values here are finite, so no gaps reduce the number.
  QCOMPARE(segments.size(), static_cast<std::size_t>(count - 1));
  QCOMPARE(segments.front().x1(), 0);
  QCOMPARE(segments.back().x2(), last_x);
  // Each segment has to start at the x where the one before ended, or the drawn line would show
  // breaks between pixels.
  for (std::size_t i = 1; i < segments.size(); ++i) {
    QVERIFY2(segments[i].x1() == segments[i - 1].x2(),
             qPrintable(QString("segment %1 starts at x=%2, the previous ends at x=%3")
                            .arg(i)
                            .arg(segments[i].x1())
                            .arg(segments[i - 1].x2())));
  }
}

// Levels are whole numbers without a plus sign, frequencies carry one decimal place even when it
// is zero. The level and frequency in a row are independent and only share it to keep the table
// short.
void TestSpectrumAnalyserWidget::labels_data() {
  QTest::addColumn<int>("db");
  QTest::addColumn<QString>("level_text");
  QTest::addColumn<int>("khz");
  QTest::addColumn<QString>("frequency_text");
  QTest::newRow("bottom of output, 0 kHz") << -70 << "-70 dB" << 0 << "0.0 kHz";
  QTest::newRow("bottom of input, 1 kHz") << -35 << "-35 dB" << 1 << "1.0 kHz";
  QTest::newRow("zero, 2 kHz") << 0 << "0 dB" << 2 << "2.0 kHz";
  QTest::newRow("top of input, 3 kHz") << 5 << "5 dB" << 3 << "3.0 kHz";
  QTest::newRow("top of output, 4 kHz") << 10 << "10 dB" << 4 << "4.0 kHz";
}

void TestSpectrumAnalyserWidget::labels() {
  QFETCH(int, db);
  QFETCH(QString, level_text);
  QFETCH(int, khz);
  QFETCH(QString, frequency_text);
  QCOMPARE(SpectrumAnalyserWidget::level_label(db), level_text);
  QCOMPARE(SpectrumAnalyserWidget::frequency_label(khz), frequency_text);
}

void TestSpectrumAnalyserWidget::two_calls_before_a_paint_give_one_paint_of_the_second() {
  SpectrumAnalyserWidget analyser("Output Spectrum");
  analyser.resize(600, 300);
  PaintRecorder recorder(&analyser);
  analyser.show();
  QVERIFY(QTest::qWaitForWindowExposed(&analyser));
  // Showing the widget causes paints of its own. They are waited for, the remaining events are
  // handled and the record is cleared, so that the count below holds only paints caused by the two
  // calls.
  QTRY_VERIFY2_WITH_TIMEOUT(!recorder.painted.empty(), "the shown widget never painted", 5000);
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  recorder.painted.clear();

  const std::vector<double> first{-10.0, -20.0, -30.0};
  const std::vector<double> second{-40.0, -50.0};
  analyser.set_spectrum_data(first);
  analyser.set_spectrum_data(second);
  // No event loop has run since the calls, so a paint recorded by now could only have been made
  // directly inside set_spectrum_data.
  QVERIFY2(recorder.painted.empty(), "set_spectrum_data painted on its own");
  QTRY_COMPARE_WITH_TIMEOUT(recorder.painted.size(), std::size_t{1}, 5000);
  // The wait above stops as soon as one paint is seen. Handling the events still queued gives a
  // second paint the chance to appear, which would make the size 2.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  QCOMPARE(recorder.painted.size(), std::size_t{1});
  QCOMPARE(as_list(recorder.painted.front()), as_list(second));
  QCOMPARE(as_list(analyser.data()), as_list(second));
}

void TestSpectrumAnalyserWidget::empty_vector_after_a_trace_repaints_without_it() {
  InputSpectrumAnalyserWidget analyser("Input Spectrum");
  analyser.resize(600, 300);
  PaintRecorder recorder(&analyser);
  analyser.show();
  QVERIFY(QTest::qWaitForWindowExposed(&analyser));
  analyser.set_spectrum_data({-10.0, -20.0});
  // Waits for a paint that found two values, not for a certain number of paints, because paints
  // from show() may still arrive and their number depends on the platform.
  QTRY_VERIFY2_WITH_TIMEOUT(
      !recorder.painted.empty() && recorder.painted.back().size() == 2,
      qPrintable(QString("%1 paints, none of the two values").arg(recorder.painted.size())), 5000);
  QVERIFY(!analyser.trace_segments(600, 300).empty());
  // The baseline for the next wait. Paints are only counted from here on, and as data() is read at
  // paint time, one that arrives after the next call finds the empty vector.
  const std::size_t paints_with_trace = recorder.painted.size();

  analyser.set_spectrum_data({});
  QTRY_VERIFY2_WITH_TIMEOUT(recorder.painted.size() > paints_with_trace,
                            "set_spectrum_data with an empty vector scheduled no paint", 5000);
  QCOMPARE(as_list(recorder.painted.back()), QList<double>{});
  QVERIFY(analyser.trace_segments(600, 300).empty());
}

// Generates main() with the application object that widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestSpectrumAnalyserWidget)
#include "test_spectrum_analyser_widget.moc"
