// SPDX-License-Identifier: GPL-3.0-or-later
// The JACK shutdown hook behind PortAudio's registration: every registration of
// a long session works (PortAudio registers again at each restart), and a
// shutdown reaches the registered callback and is noted.
#include <QTest>
#include <vector>

#include "audio/jack_shutdown_watch.h"

namespace {

struct Registered {
  ostrel::ShutdownCallback hook;
  void* hook_arg;
};
std::vector<Registered> registered;

void fake_libjack(void*, ostrel::ShutdownCallback hook, void* arg) {
  registered.push_back({hook, arg});
}

std::vector<int> shut_down;
void callback(void* arg) { shut_down.push_back(*static_cast<int*>(arg)); }

}  // namespace

class TestJackShutdownWatch : public QObject {
  Q_OBJECT

 private slots:
  void two_hundred_registrations_all_work();
};

void TestJackShutdownWatch::two_hundred_registrations_all_work() {
  constexpr int count = 200;
  std::vector<int> args(count);
  for (int i = 0; i < count; ++i) {
    args[static_cast<std::size_t>(i)] = i;
    ostrel::register_shutdown_hook(nullptr, callback, &args[static_cast<std::size_t>(i)],
                                   fake_libjack);
  }
  QCOMPARE(int(registered.size()), count);
  QVERIFY(!ostrel::jack_server_lost());
  // The last registration, and the first, each reach their own callback.
  for (int i : {count - 1, 0, 63, 64}) {
    const Registered& r = registered[static_cast<std::size_t>(i)];
    r.hook(r.hook_arg);
    QVERIFY2(!shut_down.empty() && shut_down.back() == i,
             qPrintable(QStringLiteral("registration %1 called back %2")
                            .arg(i)
                            .arg(shut_down.empty() ? -1 : shut_down.back())));
  }
  QVERIFY(ostrel::jack_server_lost());
}

QTEST_GUILESS_MAIN(TestJackShutdownWatch)
#include "test_jack_shutdown_watch.moc"
