// SPDX-License-Identifier: GPL-3.0-or-later
// ostrel-live's flagged-block lines on a clock of the test's own: at most one a
// second, the first at once, the rest of the second gathered (flags joined,
// blocks counted) into the next, and nothing lost at a stop; each line marked
// as ostrel-live's.
#include "live/flagged_block_lines.h"

#include <QTest>

using ostrel::BlockStatus;
using ostrel::live::FlaggedBlockLines;

namespace {

// "ms:flags:blocks" items, comma-separated.
struct Item {
  int ms = 0;
  unsigned long flags = 0;
  std::uint64_t blocks = 0;
};

QList<Item> items(const QString& text) {
  QList<Item> list;
  for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    const QStringList fields = part.split(QLatin1Char(':'));
    list.push_back({fields.value(0).toInt(), fields.value(1).toULong(), fields.value(2).toULongLong()});
  }
  return list;
}

QString text(int ms, const BlockStatus& status) {
  return QStringLiteral("%1:%2:%3").arg(ms).arg(status.flags).arg(status.blocks);
}

}  // namespace

class TestFlaggedBlockLines : public QObject {
  Q_OBJECT

 private slots:
  void at_most_one_line_a_second_data();
  void at_most_one_line_a_second();
  void marked_as_ostrel_live_data();
  void marked_as_ostrel_live();
};

void TestFlaggedBlockLines::at_most_one_line_a_second_data() {
  QTest::addColumn<QString>("reports");  // what the stream reported, at which tick
  QTest::addColumn<int>("stop_ms");      // the stop, which writes what is left
  QTest::addColumn<QString>("lines");    // the lines written, when

  QTest::newRow("one report: its line at once") << "0:2:1" << 5000 << "0:2:1";
  QTest::newRow("a report a tick for 3 s: one line a second, every block counted")
      << [] {
           QString reports;
           for (int ms = 0; ms < 3000; ms += 100) reports += QStringLiteral("%1:2:1,").arg(ms);
           return reports;
         }()
      << 5000 << "0:2:1,1000:2:10,2000:2:10,3000:2:9";
  QTest::newRow("the flags of the second joined in its line")
      << "0:2:1,300:4:2,600:1:1" << 5000 << "0:2:1,1000:5:3";
  QTest::newRow("after a quiet second the next report is written at once")
      << "0:2:1,1500:4:1,2600:2:1" << 5000 << "0:2:1,1500:4:1,2600:2:1";
  QTest::newRow("the stop writes what the second had gathered")
      << "0:2:1,200:8:4" << 500 << "0:2:1,500:8:4";
  QTest::newRow("reports without blocks write nothing") << "0:0:0,100:0:0" << 5000 << "";
}

void TestFlaggedBlockLines::at_most_one_line_a_second() {
  QFETCH(QString, reports);
  QFETCH(int, stop_ms);
  QFETCH(QString, lines);

  FlaggedBlockLines flagged;
  const FlaggedBlockLines::Clock::time_point start{};
  QStringList written;
  const QList<Item> reported = items(reports);
  // The service's tick: the stream's reports, then what is due.
  for (int ms = 0; ms <= 5000; ms += 100) {
    const auto now = start + std::chrono::milliseconds(ms);
    if (ms == stop_ms) {
      if (const auto line = flagged.rest()) written << text(ms, *line);
      break;
    }
    for (const Item& item : reported) {
      if (item.ms != ms) continue;
      if (const auto line = flagged.add(BlockStatus{item.flags, item.blocks}, now)) {
        written << text(ms, *line);
      }
    }
    if (const auto line = flagged.due(now)) written << text(ms, *line);
  }
  QCOMPARE(written.join(QLatin1Char(',')), lines);
}

void TestFlaggedBlockLines::marked_as_ostrel_live_data() {
  QTest::addColumn<qulonglong>("flags");
  QTest::addColumn<qulonglong>("blocks");
  QTest::addColumn<QString>("line");
  // PortAudio's paInputOverflow and paOutputUnderflow.
  QTest::newRow("one block") << 2ULL << 1ULL << "ostrel-live: Stream callback status: paInputOverflow";
  QTest::newRow("blocks counted")
      << 6ULL << 3ULL
      << "ostrel-live: Stream callback status: paInputOverflow paOutputUnderflow (3 blocks)";
  QTest::newRow("no known flag: no line") << 0x100ULL << 1ULL << "";
}

void TestFlaggedBlockLines::marked_as_ostrel_live() {
  QFETCH(qulonglong, flags);
  QFETCH(qulonglong, blocks);
  QFETCH(QString, line);
  QCOMPARE(QString::fromStdString(ostrel::live::flagged_block_line(
               BlockStatus{static_cast<unsigned long>(flags), static_cast<std::uint64_t>(blocks)})),
           line);
}

QTEST_GUILESS_MAIN(TestFlaggedBlockLines)
#include "test_flagged_block_lines.moc"
