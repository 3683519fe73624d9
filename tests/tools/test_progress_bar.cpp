// SPDX-License-Identifier: GPL-3.0-or-later
// The renderer's progress bar: when it is wanted, and what it draws.
#include "render/progress_bar.h"

#include <QTest>

#include <sstream>

using ostrel::render::ProgressBar;

// Feeds the bar frame counts and compares the complete text it leaves in a string stream, so one
// redraw too many, a missing carriage return or a stray newline fails a test. The tests share
// nothing: each builds its own bar and stream.
class TestProgressBar : public QObject {
  Q_OBJECT

 private slots:
  void wanted_only_on_a_terminal_for_long_files_data();
  void wanted_only_on_a_terminal_for_long_files();
  void draws_each_whole_percent_once();
  void disabled_bar_writes_nothing();
  void end_line_only_after_a_drawn_bar();
  void counts_seconds_when_the_length_is_unknown();
};

void TestProgressBar::wanted_only_on_a_terminal_for_long_files_data() {
  QTest::addColumn<bool>("terminal");
  QTest::addColumn<qint64>("frames");
  QTest::addColumn<int>("sample_rate");
  QTest::addColumn<bool>("wanted");

  QTest::newRow("terminal, 60 s") << true << qint64{60 * 48000} << 48000 << true;
  // The limit is strict: at 48000 Hz, 240001 frames want a bar and 240000 do not.
  QTest::newRow("terminal, just over 5 s") << true << qint64{5 * 48000 + 1} << 48000 << true;
  QTest::newRow("terminal, exactly 5 s") << true << qint64{5 * 48000} << 48000 << false;
  QTest::newRow("terminal, 1 s") << true << qint64{44100} << 44100 << false;
  // A length of -1 frames means unknown, which counts as long on a terminal but changes nothing
  // for a pipe.
  QTest::newRow("terminal, unknown length") << true << qint64{-1} << 48000 << true;
  QTest::newRow("pipe, unknown length") << false << qint64{-1} << 48000 << false;
  QTest::newRow("pipe, 60 s") << false << qint64{60 * 48000} << 48000 << false;
}

void TestProgressBar::wanted_only_on_a_terminal_for_long_files() {
  QFETCH(bool, terminal);
  QFETCH(qint64, frames);
  QFETCH(int, sample_rate);
  QFETCH(bool, wanted);
  QCOMPARE(ProgressBar::wanted(terminal, frames, sample_rate), wanted);
}

void TestProgressBar::draws_each_whole_percent_once() {
  std::ostringstream stream;
  ProgressBar bar(stream, 1000, true);
  bar.update(0);
  bar.update(9);  // still 0 %
  bar.update(500);
  bar.update(1000);
  bar.end_line();

  const std::string empty = "\rostrel-render: [" + std::string(40, '.') + "]   0%";
  // Half of 1000 frames fills 20 of the 40 cells. The percentage is padded to three places, so
  // each drawing has the same width and covers the one before it.
  const std::string half = "\rostrel-render: [" + std::string(20, '#') + std::string(20, '.') + "]  50%";
  const std::string full = "\rostrel-render: [" + std::string(40, '#') + "] 100%";
  QCOMPARE(QString::fromStdString(stream.str()), QString::fromStdString(empty + half + full + "\n"));
}

void TestProgressBar::disabled_bar_writes_nothing() {
  std::ostringstream stream;
  ProgressBar bar(stream, 1000, false);
  bar.update(0);
  bar.update(1000);
  bar.end_line();
  QCOMPARE(QString::fromStdString(stream.str()), QString());
}

void TestProgressBar::end_line_only_after_a_drawn_bar() {
  std::ostringstream stream;
  ProgressBar bar(stream, 1000, true);
  // Nothing has been drawn yet, so there is no line to end.
  bar.end_line();
  QCOMPARE(QString::fromStdString(stream.str()), QString());
  bar.update(250);
  bar.end_line();
  // The second call must add nothing: the expected text holds one newline.
  bar.end_line();
  const std::string quarter = "\rostrel-render: [" + std::string(10, '#') + std::string(30, '.') + "]  25%\n";
  QCOMPARE(QString::fromStdString(stream.str()), QString::fromStdString(quarter));
}

// Read from a pipe, the length is known only at the end: no percentage, the
// seconds of sound done instead, each whole second drawn once.
void TestProgressBar::counts_seconds_when_the_length_is_unknown() {
  std::ostringstream stream;
  // The fourth argument is the sample rate; at 1000 Hz the frame counts read as milliseconds.
  ProgressBar bar(stream, -1, true, 1000);
  bar.update(0);
  bar.update(999);  // still 0 s
  bar.update(1000);
  // 62.5 s is cut to 62, and the seconds skipped since 1 are not drawn afterwards.
  bar.update(62500);
  bar.end_line();
  QCOMPARE(QString::fromStdString(stream.str()),
           QStringLiteral("\rostrel-render: 0 s of sound done\rostrel-render: 1 s of sound done"
                          "\rostrel-render: 62 s of sound done\n"));
}

QTEST_GUILESS_MAIN(TestProgressBar)
#include "test_progress_bar.moc"
