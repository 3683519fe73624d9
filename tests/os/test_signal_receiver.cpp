// SPDX-License-Identifier: GPL-3.0-or-later
// The signal receiver in process: a burst of one signal is taken once, the
// descriptor wakes a poll and is drained by the take, SIGTERM and SIGINT are
// named as the stop over anything else, the handlers interrupt blocking calls
// (no SA_RESTART), the old dispositions come back, and signals confined to
// wait() reach no other thread.
#include "os/signal_receiver.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <QTest>

#include <chrono>
#include <stdexcept>
#include <thread>

using ostrel::SignalReceiver;
using ostrel::SignalSet;

namespace {

bool readable(int fd, int timeout_ms) {
  pollfd wake{fd, POLLIN, 0};
  return ::poll(&wake, 1, timeout_ms) == 1 && (wake.revents & POLLIN) != 0;
}

SignalSet set_of(const QList<int>& sent) {
  SignalSet set;
  for (const int signal_number : sent) set.add(signal_number);
  return set;
}

QString names(SignalSet set) {
  QStringList list;
  for (int signal_number = 1; signal_number < 64; ++signal_number) {
    if (set.contains(signal_number)) list << QString::fromLatin1(sigabbrev_np(signal_number));
  }
  return QLatin1Char('{') + list.join(QLatin1Char(',')) + QLatin1Char('}');
}

sighandler_t disposition(int signal_number) {
  struct sigaction current {};
  ::sigaction(signal_number, nullptr, &current);
  return current.sa_handler;
}

}  // namespace

class TestSignalReceiver : public QObject {
  Q_OBJECT

 private slots:
  void a_burst_is_taken_once();
  void a_signal_waits_until_taken();
  void stop_wins_data();
  void stop_wins();
  void handlers_interrupt_blocking_calls();
  void old_dispositions_come_back();
  void delivered_only_in_wait();
};

void TestSignalReceiver::a_burst_is_taken_once() {
  SignalReceiver receiver({SIGHUP, SIGUSR1, SIGTERM});
  QVERIFY(!readable(receiver.fd(), 0));
  // raise() delivers to this thread before it returns.
  for (int i = 0; i < 30; ++i) QCOMPARE(::raise(SIGHUP), 0);
  QCOMPARE(::raise(SIGUSR1), 0);
  QVERIFY(readable(receiver.fd(), 5000));
  const SignalSet taken = receiver.take();
  QVERIFY2(taken == set_of({SIGHUP, SIGUSR1}), qPrintable(names(taken)));
  QVERIFY2(!readable(receiver.fd(), 0), "the descriptor still wakes after the take");
  QVERIFY(receiver.take().empty());
}

void TestSignalReceiver::a_signal_waits_until_taken() {
  SignalReceiver receiver({SIGUSR1});
  QCOMPARE(::raise(SIGUSR1), 0);
  // pending() looks without taking: the signal stays for the take.
  QVERIFY2(receiver.pending() == set_of({SIGUSR1}), qPrintable(names(receiver.pending())));
  QVERIFY(readable(receiver.fd(), 0));
  QVERIFY2(receiver.take() == set_of({SIGUSR1}), "the signal was lost before its take");
  QVERIFY(receiver.pending().empty());
}

void TestSignalReceiver::stop_wins_data() {
  QTest::addColumn<QList<int>>("sent");
  QTest::addColumn<int>("stop");  // 0: none
  QTest::newRow("a reload alone") << QList<int>{SIGHUP} << 0;
  QTest::newRow("a status request alone") << QList<int>{SIGUSR1} << 0;
  QTest::newRow("SIGTERM after a burst of reloads") << QList<int>{SIGHUP, SIGUSR1, SIGTERM} << int{SIGTERM};
  QTest::newRow("SIGINT with a reload") << QList<int>{SIGINT, SIGHUP} << int{SIGINT};
  QTest::newRow("both stops: SIGTERM, the service manager's") << QList<int>{SIGINT, SIGTERM} << int{SIGTERM};
}

void TestSignalReceiver::stop_wins() {
  QFETCH(QList<int>, sent);
  QFETCH(int, stop);
  SignalReceiver receiver({SIGHUP, SIGUSR1, SIGINT, SIGTERM});
  for (const int signal_number : sent) QCOMPARE(::raise(signal_number), 0);
  const SignalSet taken = receiver.take();
  QVERIFY2(taken == set_of(sent), qPrintable(names(taken)));
  QCOMPARE(taken.stop_signal().value_or(0), stop);
}

void TestSignalReceiver::handlers_interrupt_blocking_calls() {
  SignalReceiver receiver({SIGHUP, SIGTERM});
  for (const int signal_number : {SIGHUP, SIGTERM}) {
    struct sigaction current {};
    QCOMPARE(::sigaction(signal_number, nullptr, &current), 0);
    QVERIFY2(current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN,
             qPrintable(QStringLiteral("%1 is not handled").arg(sigabbrev_np(signal_number))));
    QVERIFY2((current.sa_flags & SA_RESTART) == 0,
             qPrintable(QStringLiteral("%1 restarts the calls that it interrupts")
                            .arg(sigabbrev_np(signal_number))));
  }
}

void TestSignalReceiver::old_dispositions_come_back() {
  QVERIFY(disposition(SIGUSR2) == SIG_DFL);
  const sighandler_t hangup_before = disposition(SIGHUP);
  {
    const SignalReceiver receiver({SIGUSR2});
    QVERIFY(disposition(SIGUSR2) != SIG_DFL);
    QVERIFY_THROWS_EXCEPTION(std::logic_error, SignalReceiver({SIGHUP}));
    // The refused second receiver left the first one's handler in place.
    QVERIFY(disposition(SIGUSR2) != SIG_DFL);
    QVERIFY(disposition(SIGHUP) == hangup_before);
  }
  QVERIFY(disposition(SIGUSR2) == SIG_DFL);
  // A new receiver may be made once the first is gone.
  const SignalReceiver again({SIGUSR2});
  QVERIFY(again.fd() >= 0);
}

void TestSignalReceiver::delivered_only_in_wait() {
  sigset_t before;
  QCOMPARE(::pthread_sigmask(SIG_BLOCK, nullptr, &before), 0);
  QVERIFY(!sigismember(&before, SIGUSR1));
  {
    SignalReceiver receiver({SIGUSR1, SIGHUP});
    receiver.deliver_only_in_wait();
    // A thread started from now on has the signals blocked.
    bool blocked_in_new_thread = false;
    std::thread([&blocked_in_new_thread] {
      sigset_t mask;
      ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
      blocked_in_new_thread = sigismember(&mask, SIGUSR1) == 1 && sigismember(&mask, SIGHUP) == 1;
    }).join();
    QVERIFY2(blocked_in_new_thread, "a new thread may take the signals");

    // Raised on this thread, which blocks them: they wait, coalesced, for wait().
    for (int i = 0; i < 30; ++i) QCOMPARE(::raise(SIGUSR1), 0);
    QCOMPARE(::raise(SIGHUP), 0);
    QVERIFY2(receiver.pending().empty(), qPrintable(names(receiver.pending())));
    QVERIFY(!readable(receiver.fd(), 0));
    const SignalSet taken = receiver.wait(std::chrono::milliseconds(5000));
    QVERIFY2(taken == set_of({SIGUSR1, SIGHUP}), qPrintable(names(taken)));
    QVERIFY(receiver.wait(std::chrono::milliseconds(0)).empty());
  }
  sigset_t after;
  QCOMPARE(::pthread_sigmask(SIG_BLOCK, nullptr, &after), 0);
  QVERIFY2(!sigismember(&after, SIGUSR1) && !sigismember(&after, SIGHUP),
           "the receiver left the signals blocked");
}

QTEST_GUILESS_MAIN(TestSignalReceiver)
#include "test_signal_receiver.moc"
