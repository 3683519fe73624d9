// SPDX-License-Identifier: GPL-3.0-or-later
// ostrel-live's main loop with real signals to this process and actions of the
// test's own: a burst of 30 SIGHUPs in 0.4 s is one reload, a SIGTERM after it
// is served at once, SIGTERM wins over SIGHUPs that came with it, a burst
// of SIGUSR1 is one status line, and a descriptor waited on beside the signals
// wakes the loop without keeping a signal out. The
// settling of SIGHUPs into reloads is also checked on a clock of the test's own.
#include "live/live_failure.h"
#include "live/live_loop.h"
#include "live/reload_settle.h"
#include "os/signal_receiver.h"

#include <signal.h>
#include <unistd.h>

#include <QTest>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace std::chrono_literals;
using ostrel::live::LoopActions;
using ostrel::live::ReloadSettle;

namespace {

// Counts what the loop asked for; each member is set on the loop's thread and
// read on the test's.
struct Counted {
  std::atomic<int> reloads{0};
  std::atomic<int> stops{0};
  std::atomic<int> ticks{0};
  std::atomic<int> statuses{0};

  LoopActions actions() {
    LoopActions actions;
    actions.tick = [this](auto) {
      ++ticks;
      return std::optional<int>();
    };
    actions.reload = [this] {
      ++reloads;
      return std::optional<int>();
    };
    actions.stop = [this] { ++stops; };
    actions.status = [this] { ++statuses; };
    return actions;
  }
};

// The times (ms after the start) at which SIGHUPs come, as a text: "0,13,26".
QList<int> times(const QString& text) {
  QList<int> list;
  for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) list << part.toInt();
  return list;
}

}  // namespace

class TestLiveLoop : public QObject {
  Q_OBJECT

 private slots:
  void reloads_settle_data();
  void reloads_settle();
  void a_burst_then_sigterm_data();
  void a_burst_then_sigterm();
  void sigterm_wins_over_sighups_taken_with_it();
  void a_burst_of_sigusr1_is_one_status_line();
  void descriptors_waited_on_beside_the_signals();
};

void TestLiveLoop::reloads_settle_data() {
  QTest::addColumn<QString>("requests");  // ms
  QTest::addColumn<QList<int>>("reloads");  // ms at which the reloads are due, in order

  QString burst;
  for (int i = 0; i < 30; ++i) burst += QString::number(i * 400 / 29) + QLatin1Char(',');
  QTest::newRow("one SIGHUP: 0.3 s later") << QStringLiteral("0") << QList<int>{300};
  QTest::newRow("30 in 0.4 s: one reload, 0.3 s after the last") << burst << QList<int>{700};
  QTest::newRow("two bursts a second apart: two reloads")
      << QStringLiteral("0,50,100,1500,1550") << QList<int>{400, 1850};
  QString steady;
  for (int t = 0; t <= 4900; t += 100) steady += QString::number(t) + QLatin1Char(',');
  QTest::newRow("one every 0.1 s for 5 s: a reload 2 s after the first unanswered one, and one after the last")
      << steady << QList<int>{2000, 4100, 5200};
}

void TestLiveLoop::reloads_settle() {
  QFETCH(QString, requests);
  QFETCH(QList<int>, reloads);
  ReloadSettle settle;
  const ReloadSettle::Clock::time_point start{};
  QList<int> made;
  const QList<int> requested = times(requests);
  qsizetype next = 0;
  for (int t = 0; t <= 10000; ++t) {
    const auto now = start + std::chrono::milliseconds(t);
    while (next < requested.size() && requested[next] == t) {
      settle.requested(now);
      ++next;
    }
    if (settle.due(now)) {
      made << t;
      settle.clear();
    }
  }
  QCOMPARE(made, reloads);
}

void TestLiveLoop::a_burst_then_sigterm_data() {
  QTest::addColumn<int>("quiet_ms");    // the loop's settling of SIGHUPs
  QTest::addColumn<int>("longest_ms");
  QTest::addColumn<int>("pace_ms");     // between two SIGHUPs of the burst
  QTest::addColumn<int>("reloads");     // waited for before SIGTERM is sent, and the count at the end
  // Room for a test thread that the machine holds back between two signals:
  // a burst is one reload however it is paced within a second.
  QTest::newRow("30 in 0.4 s: one reload, then SIGTERM is served at once")
      << 1000 << 5000 << 13 << 1;
  QTest::newRow("SIGTERM before the burst has settled: no reload, the stop at once")
      << 10000 << 10000 << 0 << 0;
}

void TestLiveLoop::a_burst_then_sigterm() {
  QFETCH(int, quiet_ms);
  QFETCH(int, longest_ms);
  QFETCH(int, pace_ms);
  QFETCH(int, reloads);
  ostrel::SignalReceiver receiver({SIGINT, SIGTERM, SIGHUP});
  Counted counted;
  ostrel::live::LoopTiming timing;
  timing.reload_quiet = std::chrono::milliseconds(quiet_ms);
  timing.reload_longest = std::chrono::milliseconds(longest_ms);
  auto loop = std::async(std::launch::async, [&] {
    return ostrel::live::run_live_loop(receiver, counted.actions(), timing);
  });

  for (int i = 0; i < 30; ++i) {
    QCOMPARE(::kill(::getpid(), SIGHUP), 0);
    // Paces the burst, as a script's loop sends them.
    std::this_thread::sleep_for(std::chrono::milliseconds(pace_ms));
  }
  if (reloads > 0) {
    QVERIFY2(QTest::qWaitFor([&] { return counted.reloads.load() >= reloads; }, 10000),
             "no reload within 10 s of the burst");
  }
  QCOMPARE(::kill(::getpid(), SIGTERM), 0);
  QVERIFY2(loop.wait_for(2s) == std::future_status::ready, "SIGTERM was not served within 2 s");
  QCOMPARE(loop.get(), ostrel::live::exit_stopped);
  QCOMPARE(counted.reloads.load(), reloads);
  QCOMPARE(counted.stops.load(), 1);
}

void TestLiveLoop::sigterm_wins_over_sighups_taken_with_it() {
  ostrel::SignalReceiver receiver({SIGINT, SIGTERM, SIGHUP});
  // As in the program: the signals come only in the loop's wait.
  receiver.deliver_only_in_wait();
  Counted counted;
  // Raised on this thread before the loop runs: all of them wait for its first
  // take, which must serve the stop and nothing else.
  for (int i = 0; i < 30; ++i) QCOMPARE(::raise(SIGHUP), 0);
  QCOMPARE(::raise(SIGINT), 0);
  QCOMPARE(::raise(SIGHUP), 0);
  ostrel::live::LoopTiming timing;
  timing.reload_quiet = 0ms;
  QCOMPARE(ostrel::live::run_live_loop(receiver, counted.actions(), timing), ostrel::live::exit_stopped);
  QCOMPARE(counted.reloads.load(), 0);
  QCOMPARE(counted.ticks.load(), 0);
  QCOMPARE(counted.stops.load(), 1);
}

void TestLiveLoop::a_burst_of_sigusr1_is_one_status_line() {
  ostrel::SignalReceiver receiver({SIGINT, SIGTERM, SIGHUP, SIGUSR1});
  receiver.deliver_only_in_wait();
  Counted counted;
  LoopActions actions = counted.actions();
  // The status line asks for the stop, so that the loop ends after it.
  actions.status = [&counted] {
    ++counted.statuses;
    ::raise(SIGTERM);
  };
  for (int i = 0; i < 30; ++i) QCOMPARE(::raise(SIGUSR1), 0);
  QCOMPARE(ostrel::live::run_live_loop(receiver, actions), ostrel::live::exit_stopped);
  QCOMPARE(counted.statuses.load(), 1);
  QCOMPARE(counted.stops.load(), 1);
}

void TestLiveLoop::descriptors_waited_on_beside_the_signals() {
  ostrel::SignalReceiver receiver({SIGINT, SIGTERM, SIGHUP});
  int pipe_fds[2] = {-1, -1};
  QCOMPARE(::pipe(pipe_fds), 0);
  Counted counted;
  LoopActions actions = counted.actions();
  std::atomic<int> bytes{0};
  std::atomic<int> readies{0};
  // Work is there before the first wait: the loop must not sleep on it.
  std::atomic<bool> work_at_first{true};
  actions.watched = [&](std::vector<pollfd>& fds) {
    fds.push_back(pollfd{pipe_fds[0], POLLIN, 0});
    return work_at_first.exchange(false);
  };
  actions.ready = [&](std::span<const pollfd> fds) -> std::optional<int> {
    ++readies;
    if (fds.size() == 1 && (fds[0].revents & POLLIN) != 0) {
      char byte = 0;
      if (::read(pipe_fds[0], &byte, 1) == 1) ++bytes;
    }
    return std::nullopt;
  };
  // Ticks far apart, so that only the descriptor or a signal wakes the loop.
  ostrel::live::LoopTiming timing;
  timing.tick_interval = 60s;
  auto loop = std::async(std::launch::async,
                         [&] { return ostrel::live::run_live_loop(receiver, actions, timing); });
  QVERIFY2(QTest::qWaitFor([&] { return readies.load() >= 1; }, 2000),
           "work there before the wait was not served at once");
  QCOMPARE(::write(pipe_fds[1], "a", 1), ssize_t{1});
  QVERIFY2(QTest::qWaitFor([&] { return bytes.load() == 1; }, 2000),
           "a readable descriptor did not wake the loop");
  QCOMPARE(::kill(::getpid(), SIGTERM), 0);
  QVERIFY2(loop.wait_for(2s) == std::future_status::ready,
           "SIGTERM was not served while the loop waited on a descriptor");
  QCOMPARE(loop.get(), ostrel::live::exit_stopped);
  QCOMPARE(counted.ticks.load(), 0);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

QTEST_GUILESS_MAIN(TestLiveLoop)
#include "test_live_loop.moc"
