// SPDX-License-Identifier: GPL-3.0-or-later
// A live stream's life through the audio-host seam, against scripted hosts: a
// stop that never returns, a close that fails, a stream that stops calling back,
// a call inside the filter when the gate shuts, an initialise that never
// returns, a JACK server lost or frozen, an ALSA stream lost. Each row checks
// the host calls in their order, the events, what was abandoned, and whether a
// later connect can still work. The hosts are scripted with latches, never with
// timing: a bound is crossed only by a call that never returns.
#include <QTest>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

#include "audio/live_event_text.h"
#include "audio/live_stream.h"
#include "dsp/live_filter.h"
#include "scripted_host.h"

using namespace std::chrono_literals;
using ostrel::LiveEvent;
using ostrel::LiveEventKind;
using ostrel::LiveStream;
using ostrel::Refusal;

namespace {

enum class Trigger {
  none,           // construct only
  disconnect,     // two blocks, then a disconnect
  stall,          // one block, then no callback for ten seconds
  ended,          // one block, then the host ends the stream
  ended_refresh,  // as ended, then the devices are listed afresh
  jack_lost,      // one block, then JACK's server shuts the client down
  freeze_thaw,    // one block, a stall, then the frozen server calls again
  busy_gate,      // a call inside the filter while the stream is stopped
  connect_only,   // the connect itself is what the row is about
};

const char* refusal_name(Refusal refusal) {
  switch (refusal) {
    case Refusal::none:
      return "none";
    case Refusal::session_failed:
      return "session_failed";
    case Refusal::server_not_answering:
      return "server_not_answering";
    case Refusal::wedged:
      return "wedged";
    case Refusal::jack_lost:
      return "jack_lost";
    case Refusal::no_input_info:
      return "no_input_info";
    case Refusal::no_output_info:
      return "no_output_info";
    case Refusal::unusable_rate:
      return "unusable_rate";
    case Refusal::open_failed:
      return "open_failed";
    case Refusal::start_failed:
      return "start_failed";
  }
  return "?";
}

QString describe(const LiveEvent& event) {
  switch (event.kind) {
    case LiveEventKind::lost:
      switch (event.loss) {
        case ostrel::LossReason::jack_shut_down:
          return QStringLiteral("lost:jack");
        case ostrel::LossReason::ended:
          return QStringLiteral("lost:ended");
        case ostrel::LossReason::stalled:
          return QStringLiteral("lost:stalled");
      }
      break;
    case LiveEventKind::blocks_flagged:
      return QStringLiteral("flagged");
    case LiveEventKind::output_muted:
      return QStringLiteral("muted");
    case LiveEventKind::release_failed:
      return QStringLiteral("release_failed:%1/%2")
          .arg(QString::fromStdString(event.stop_error), QString::fromStdString(event.close_error));
  }
  return QStringLiteral("?");
}

// "stop#1,close#2" -> {stop: 1, close: 2}
std::map<std::string, int> occurrences(const QString& text) {
  std::map<std::string, int> result;
  for (const QString& item : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    const QStringList parts = item.split(QLatin1Char('#'));
    result[parts[0].toStdString()] = parts[1].toInt();
  }
  return result;
}

// Limits that no call of a scripted host crosses unless it never returns.
ostrel::LiveStreamLimits test_limits() {
  ostrel::LiveStreamLimits limits;
  limits.initialise = limits.terminate = limits.open = limits.start = limits.stop = limits.close =
      1000ms;
  limits.gate = 300ms;
  return limits;
}

}  // namespace

class TestLiveStream : public QObject {
  Q_OBJECT

 private slots:
  void scripted_host_data();
  void scripted_host();
  void connect_plays_the_filter_and_disconnect_releases();
};

void TestLiveStream::scripted_host_data() {
  QTest::addColumn<QString>("fail_at");
  QTest::addColumn<QString>("hang_at");
  QTest::addColumn<bool>("on_jack");
  QTest::addColumn<int>("trigger");
  QTest::addColumn<QStringList>("calls");
  QTest::addColumn<QStringList>("events");
  QTest::addColumn<int>("abandoned");
  QTest::addColumn<bool>("filter_kept");  // abandoned with the stream; a fresh one in its place
  QTest::addColumn<QString>("next_connect");

  const QStringList up{"initialise", "open", "start"};

  QTest::newRow("a stop that never returns")
      << ""
      << "stop#1" << false << int(Trigger::disconnect) << (up + QStringList{"stop"})
      << QStringList{} << 1 << true << "wedged";
  QTest::newRow("a close that fails")
      << "close#1"
      << "" << false << int(Trigger::disconnect)
      << (up + QStringList{"stop", "close", "open", "start"})
      << QStringList{"release_failed:/Internal PortAudio error"} << 0 << false << "none";
  QTest::newRow("a stream that stops calling back")
      << ""
      << "" << false << int(Trigger::stall)
      << (up + QStringList{"cancel", "stop", "close", "open", "start"})
      << QStringList{"lost:stalled"} << 0 << false << "none";
  QTest::newRow("a call inside the filter when the gate shuts")
      << ""
      << "" << false << int(Trigger::busy_gate) << (up + QStringList{"stop", "open", "start"})
      << QStringList{} << 1 << true << "none";
  QTest::newRow("an initialise that never returns")
      << ""
      << "initialise#1" << false << int(Trigger::none) << QStringList{"initialise"} << QStringList{}
      << 0 << false << "wedged";
  QTest::newRow("an initialise that never returns after a loss")
      << ""
      << "initialise#2" << false << int(Trigger::ended_refresh)
      << (up + QStringList{"cancel", "stop", "close", "terminate", "initialise"})
      << QStringList{"lost:ended", "refresh:server_not_answering"} << 0 << false << "wedged";
  QTest::newRow("a terminate that never returns after a loss")
      << ""
      << "terminate#1" << false << int(Trigger::ended_refresh)
      << (up + QStringList{"cancel", "stop", "close", "terminate"})
      << QStringList{"lost:ended", "refresh:server_not_answering"} << 0 << false << "wedged";
  QTest::newRow("a restart after a loss")
      << ""
      << "" << false << int(Trigger::ended_refresh)
      << (up + QStringList{"cancel", "stop", "close", "terminate", "initialise", "open", "start"})
      << QStringList{"lost:ended", "refresh:none"} << 0 << false << "none";
  QTest::newRow("a JACK server lost") << ""
                                      << "" << true << int(Trigger::jack_lost) << up
                                      << QStringList{"lost:jack"} << 1 << true << "jack_lost";
  QTest::newRow("a JACK server frozen, then thawed")
      << ""
      << "" << true << int(Trigger::freeze_thaw)
      << (up + QStringList{"stop", "close", "open", "start"}) << QStringList{"lost:stalled"} << 1
      << true << "none";
  QTest::newRow("an ALSA stream lost: cancel, then stop")
      << ""
      << "" << false << int(Trigger::ended)
      << (up + QStringList{"cancel", "stop", "close", "open", "start"}) << QStringList{"lost:ended"}
      << 0 << false << "none";
  QTest::newRow("an ALSA stream lost whose stop never returns")
      << ""
      << "stop#1" << false << int(Trigger::ended) << (up + QStringList{"cancel", "stop"})
      << QStringList{"lost:ended"} << 1 << true << "wedged";
  QTest::newRow("an open that never returns")
      << ""
      << "open#1" << false << int(Trigger::connect_only) << QStringList{"initialise", "open"}
      << QStringList{"connect:server_not_answering"} << 0 << true << "wedged";
  QTest::newRow("a start that never returns")
      << ""
      << "start#1" << false << int(Trigger::connect_only) << up
      << QStringList{"connect:server_not_answering"} << 1 << true << "wedged";
  QTest::newRow("a start that fails")
      << "start#1"
      << "" << false << int(Trigger::connect_only) << (up + QStringList{"close", "open", "start"})
      << QStringList{"connect:start_failed:Internal PortAudio error"} << 0 << false << "none";
}

void TestLiveStream::scripted_host() {
  QFETCH(QString, fail_at);
  QFETCH(QString, hang_at);
  QFETCH(bool, on_jack);
  QFETCH(int, trigger);
  QFETCH(QStringList, calls);
  QFETCH(QStringList, events);
  QFETCH(int, abandoned);
  QFETCH(bool, filter_kept);
  QFETCH(QString, next_connect);

  auto owned = std::make_unique<ScriptedHost>(
      ScriptedHost::Script{occurrences(fail_at), occurrences(hang_at), on_jack});
  ScriptedHost& host = *owned;
  // The host outlives this row: a call left hanging holds it until released.
  struct ReleaseAtEnd {
    ScriptedHost& host;
    ~ReleaseAtEnd() { host.release(); }
  } release_at_end{host};

  QStringList seen;
  {
    LiveStream live(std::move(owned), test_limits());
    const std::weak_ptr<ostrel::LiveFilter> first = live.shared_filter();
    const auto take = [&](const std::vector<LiveEvent>& taken) {
      for (const LiveEvent& event : taken) seen << describe(event);
    };
    const auto connect = [&] {
      return live.connect(0, 1, 48000, std::vector<double>{0.25, 0.5, 0.25}, true);
    };

    if (Trigger(trigger) != Trigger::none) {
      const ostrel::Outcome connected = connect();
      if (Trigger(trigger) == Trigger::connect_only) {
        QVERIFY2(!connected.ok(), "the connect went through");
        QString text = QStringLiteral("connect:%1").arg(refusal_name(connected.refusal));
        if (!connected.host_error.empty())
          text += ":" + QString::fromStdString(connected.host_error);
        seen << text;
        // A stream that never ran is not watched: no loss.
        take(live.poll());
      } else {
        QVERIFY2(connected.ok(), refusal_name(connected.refusal));
        QCOMPARE(host.deliver(), int(paContinue));
      }
    }

    switch (Trigger(trigger)) {
      case Trigger::none:
      case Trigger::connect_only:
        break;
      case Trigger::disconnect:
        QCOMPARE(host.deliver(), int(paContinue));
        live.disconnect();
        take(live.take_events());
        break;
      case Trigger::stall:
        take(live.poll());
        take(live.poll(LiveStream::Clock::now() + 10s));
        take(live.poll());
        break;
      case Trigger::ended:
      case Trigger::ended_refresh:
        host.end_stream();
        take(live.poll());
        take(live.poll());
        if (Trigger(trigger) == Trigger::ended_refresh) {
          QVERIFY(live.needs_refresh());
          seen << QStringLiteral("refresh:%1").arg(refusal_name(live.refresh_devices().refusal));
        }
        break;
      case Trigger::jack_lost:
        host.lose_jack_server();
        take(live.poll());
        QVERIFY(!live.can_reconnect());
        break;
      case Trigger::freeze_thaw:
        take(live.poll());
        take(live.poll(LiveStream::Clock::now() + 10s));
        // The server answers again: its next call meets the shut gate.
        QCOMPARE(host.deliver(), int(paAbort));
        take(live.poll());
        QVERIFY2(host.wait_for_call("close", 1, 10000), "the thawed JACK stream was never closed");
        break;
      case Trigger::busy_gate: {
        ostrel::LiveFilter& filter = live.filter();
        std::unique_lock hold(filter.spectrum_lock);
        // A flagged block: its flags are counted before the processor reaches
        // the spectrum lock, so the call is surely inside once they show.
        host.deliver_on_thread(0.25F, paInputOverflow);
        std::uint64_t flagged = 0;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (flagged == 0 && std::chrono::steady_clock::now() < deadline) {
          flagged += filter.take_status().blocks;
          std::this_thread::yield();
        }
        QVERIFY2(flagged == 1, qPrintable(QStringLiteral("%1 flagged blocks").arg(flagged)));
        live.disconnect();
        hold.unlock();
        host.join_delivery();
        take(live.take_events());
        break;
      }
    }

    const std::shared_ptr<ostrel::LiveFilter> current = live.shared_filter();
    const bool fresh = current.get() != first.lock().get() || first.expired();
    QVERIFY2(!fresh || !first.expired(), "a filter was freed");
    QVERIFY2(fresh == filter_kept,
             qPrintable(
                 QStringLiteral("filter abandoned: %1, expected %2").arg(fresh).arg(filter_kept)));
    QCOMPARE(int(live.abandoned_streams()), abandoned);

    // A call of an abandoned stream's host reaches no filter: silence, and the
    // host is asked to end the stream.
    if (abandoned > 0 && Trigger(trigger) != Trigger::freeze_thaw &&
        Trigger(trigger) != Trigger::busy_gate) {
      const int result = host.deliver(0.5F);
      if (result != -1) {
        QCOMPARE(result, int(paAbort));
        for (float v : host.last_output()) QCOMPARE(v, 0.0F);
      }
    }

    if (live.session_ok() || Trigger(trigger) == Trigger::none) {
      const ostrel::Outcome next = connect();
      QCOMPARE(QString(refusal_name(next.refusal)), next_connect);
    }
    QCOMPARE(seen, events);
    QCOMPARE(host.calls(), calls);
  }
}

void TestLiveStream::connect_plays_the_filter_and_disconnect_releases() {
  auto owned = std::make_unique<ScriptedHost>(ScriptedHost::Script{});
  ScriptedHost& host = *owned;
  LiveStream live(std::move(owned), test_limits());
  QVERIFY(live.session_ok());
  QCOMPARE(live.find_input(QStringLiteral("capture")), std::optional<int>(0));
  QCOMPARE(live.find_output(QStringLiteral("playback")), std::optional<int>(1));
  QCOMPARE(live.find_output(QStringLiteral("capture")), std::optional<int>());
  const ostrel::RateCheck rate = live.check_connect(0, 1);
  QVERIFY(rate.outcome.ok());
  QCOMPARE(rate.sample_rate, std::int64_t{48000});

  // A gain of one half: a constant input of 0.5 plays 0.25 from the first block
  // (the live start fits the state to the first sample).
  QVERIFY(live.connect(0, 1, rate.sample_rate, std::vector<double>{0.5}, true).ok());
  QVERIFY(live.is_active());
  QCOMPARE(host.deliver(0.5F), int(paContinue));
  for (float v : host.last_output())
    QVERIFY2(std::abs(v - 0.25F) < 1e-6F, qPrintable(QString::number(v)));
  live.filter().filter_active.store(false);
  QCOMPARE(host.deliver(0.5F), int(paContinue));
  for (float v : host.last_output()) QCOMPARE(v, 0.5F);
  QVERIFY(live.poll().empty());
  live.disconnect();
  QVERIFY(!live.has_stream());
  QVERIFY(live.take_events().empty());
  QCOMPARE(host.calls(), (QStringList{"initialise", "open", "start", "stop", "close"}));
}

QTEST_GUILESS_MAIN(TestLiveStream)
#include "test_live_stream.moc"
