// SPDX-License-Identifier: GPL-3.0-or-later
// The watch over a running stream: PortAudio's word that it ended, and callbacks
// that stop coming.
#include <QTest>
#include <chrono>
#include <vector>

#include "audio/client/stream_watch.h"

using ostrel::StreamVerdict;
using ostrel::StreamWatch;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(StreamVerdict)

namespace {

// What one look at the stream reports: milliseconds since the start, the running total of
// callbacks (not those since the last look), and whether PortAudio still calls the stream active.
struct Look {
  int at_ms;
  int calls;
  bool active;
};

// Turns a verdict into text for the failure message; the "?" is reached only by a value outside
// the three cases.
const char* name(StreamVerdict verdict) {
  switch (verdict) {
    case StreamVerdict::running:
      return "running";
    case StreamVerdict::ended:
      return "ended";
    case StreamVerdict::stalled:
      return "stalled";
  }
  return "?";
}

}  // namespace

// Has to follow the definition of Look, which is why it stands apart from the declaration for
// StreamVerdict.
Q_DECLARE_METATYPE(std::vector<Look>)

class TestStreamWatch : public QObject {
  Q_OBJECT

 private slots:
  void verdicts_data();
  void verdicts();
  void stall_limit_data();
  void stall_limit();
};

void TestStreamWatch::verdicts_data() {
  QTest::addColumn<std::vector<Look>>("looks");
  QTest::addColumn<StreamVerdict>("last");
  QTest::addColumn<int>("silent_ms");

  // Blocks of 2048 frames at 48 kHz come every 43 ms; the watch looks every 100.
  QTest::newRow("callbacks keep coming")
      << std::vector<Look>{{100, 2, true}, {200, 5, true}, {1500, 35, true}, {3000, 70, true}}
      << StreamVerdict::running << 0;
  QTest::newRow("PortAudio ends the stream")
      << std::vector<Look>{{100, 2, true}, {200, 5, false}} << StreamVerdict::ended << 0;
  // The count rises from 2 to 7, but the inactive flag outweighs that progress.
  QTest::newRow("ended also while callbacks come")
      << std::vector<Look>{{100, 2, true}, {200, 7, false}} << StreamVerdict::ended << 0;
  // The count last rose at 200, so the silence is 1200 - 200 = 1000 ms. Exactly the limit does not
  // yet count as a stall.
  QTest::newRow("callbacks stop: still running at one second")
      << std::vector<Look>{{100, 2, true}, {200, 5, true}, {1200, 5, true}}
      << StreamVerdict::running << 1000;
  QTest::newRow("callbacks stop: stalled past one second")
      << std::vector<Look>{{100, 2, true}, {200, 5, true}, {1300, 5, true}}
      << StreamVerdict::stalled << 1100;
  // With no callback so far, silence counts from the start, and the allowance is two seconds
  // instead of one.
  QTest::newRow("the first callback may take two seconds")
      << std::vector<Look>{{100, 0, true}, {1900, 0, true}} << StreamVerdict::running << 1900;
  QTest::newRow("no first callback within two seconds")
      << std::vector<Look>{{100, 0, true}, {2100, 0, true}} << StreamVerdict::stalled << 2100;
  // The callback at 1500 ends the longer allowance. The look at 2400 is 900 ms later, the one at
  // 2600 is 1100 ms later and past the one-second limit.
  QTest::newRow("a late first callback, then a stall of one second")
      << std::vector<Look>{{1500, 1, true}, {2400, 1, true}, {2600, 1, true}}
      << StreamVerdict::stalled << 1100;
  // The sixth callback, seen at 1150, restarts the count: 2100 - 1150 = 950 ms. Counted from 200
  // it would be 1900 ms, a stall.
  QTest::newRow("progress resets the stall")
      << std::vector<Look>{{200, 5, true}, {1100, 5, true}, {1150, 6, true}, {2100, 6, true}}
      << StreamVerdict::running << 950;
}

void TestStreamWatch::verdicts() {
  QFETCH(std::vector<Look>, looks);
  QFETCH(StreamVerdict, last);
  QFETCH(int, silent_ms);
  // Times are handed to the watch, so any fixed point serves as the start and no test has to
  // sleep.
  const StreamWatch::Clock::time_point start{};
  StreamWatch watch;
  watch.start(start, StreamWatch::stall_limit(2048.0 / 48000.0));
  StreamVerdict verdict = StreamVerdict::running;
  for (const Look& look : looks) {
    // Each look updates the watch's state, but only the verdict of the last one is kept and
    // compared.
    verdict = watch.look(start + std::chrono::milliseconds(look.at_ms),
                         static_cast<std::uint64_t>(look.calls), look.active);
  }
  QVERIFY2(verdict == last,
           qPrintable(QStringLiteral("%1, expected %2").arg(name(verdict), name(last))));
  QCOMPARE(std::chrono::duration_cast<std::chrono::milliseconds>(watch.silent_for()).count(),
           static_cast<long long>(silent_ms));
}

void TestStreamWatch::stall_limit_data() {
  QTest::addColumn<double>("block_seconds");
  QTest::addColumn<int>("limit_ms");
  QTest::newRow("48 kHz") << 2048.0 / 48000.0 << 1000;
  // One block lasts 256 ms, and four make 1024 ms, just over the one-second minimum. At 48 kHz
  // four blocks are about 171 ms, so the minimum holds.
  QTest::newRow("8 kHz") << 2048.0 / 8000.0 << 1024;
  QTest::newRow("1 kHz") << 2048.0 / 1000.0 << 8192;
  // A zero block length also falls back to the minimum.
  QTest::newRow("no block length") << 0.0 << 1000;
}

// Four block periods when that is longer than a second: at low rates a server
// may deliver one block a quarter of a second apart and more.
void TestStreamWatch::stall_limit() {
  QFETCH(double, block_seconds);
  QFETCH(int, limit_ms);
  QCOMPARE(
      std::chrono::duration_cast<std::chrono::milliseconds>(StreamWatch::stall_limit(block_seconds))
          .count(),
      static_cast<long long>(limit_ms));
}

QTEST_GUILESS_MAIN(TestStreamWatch)
#include "test_stream_watch.moc"
