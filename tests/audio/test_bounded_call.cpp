// SPDX-License-Identifier: GPL-3.0-or-later
// A call into a library that may never return: its result when it returns in
// time; otherwise the caller goes on at the deadline and the call is left to
// finish on its own.
#include <QTest>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "audio/bounded_call.h"

using namespace std::chrono_literals;

class TestBoundedCall : public QObject {
  Q_OBJECT

 private slots:
  void result_of_a_call_in_time();
  void call_past_its_deadline_is_left_behind();
};

void TestBoundedCall::result_of_a_call_in_time() {
  QCOMPARE(ostrel::call_with_deadline([] { return 42; }, 5000ms), std::optional<int>(42));
  QCOMPARE(ostrel::call_with_deadline([] { return -9986; }, 5000ms), std::optional<int>(-9986));
  // A call waited for to its end leaves no thread behind.
  QCOMPARE(ostrel::calls_still_running(), std::size_t{0});
}

void TestBoundedCall::call_past_its_deadline_is_left_behind() {
  // The latch and the flag belong to the call (shared), as the rule for work
  // left behind asks.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  const auto started = std::chrono::steady_clock::now();
  const std::optional<int> result = ostrel::call_with_deadline(
      [release, finished] {
        while (!release->load()) std::this_thread::sleep_for(1ms);
        finished->store(true);
        return 1;
      },
      100ms);
  QVERIFY(!result);
  QVERIFY2(std::chrono::steady_clock::now() - started < 5s,
           "the caller waited far past its deadline");
  QVERIFY(!finished->load());
  // A thread of ours is still inside "the library".
  QCOMPARE(ostrel::calls_still_running(), std::size_t{1});
  // Once released, the call left behind ends on its own.
  release->store(true);
  QTRY_VERIFY_WITH_TIMEOUT(finished->load(), 5000);
  QTRY_COMPARE_WITH_TIMEOUT(ostrel::calls_still_running(), std::size_t{0}, 5000);
}

QTEST_GUILESS_MAIN(TestBoundedCall)
#include "test_bounded_call.moc"
