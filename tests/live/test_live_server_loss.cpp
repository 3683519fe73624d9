// SPDX-License-Identifier: GPL-3.0-or-later
// The sound server goes away under a connected window, through JACK and through
// PipeWire (its graph at 44.1 kHz and at 48 kHz, as desktops run it): the window
// notices within about a second, unchecks "Connect stream" and says "Status:
// Disconnected", with a few lines on standard error and no core kept busy;
// ticking again and closing each return within two seconds; once the server is
// back, the same window plays again (a new audio process, a fresh PortAudio),
// three rounds in a row; the process ends with status 0 and the settings file
// intact.
//
// The window runs in a process of its own (ostrel-window-driver), and each row
// starts a server of its own, so that killing it disturbs no other test.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <memory>
#include <optional>

#include "audio/client/live_stream.h"
#include "driven_window.h"
#include "process_cpu.h"
#include "sound_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// The bounds that a user meets (2 s for a tick or a close) hold for the release
// build; a sanitizer build runs many times slower, and its test preset sets
// OSTREL_TIME_SCALE to stretch them.
int scaled(int ms) {
  bool ok = false;
  const int scale = qEnvironmentVariableIntValue("OSTREL_TIME_SCALE", &ok);
  return ok && scale > 1 ? ms * scale : ms;
}

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
      .count();
}

// The window's process finds the row's server and no other, and draws offscreen.
QProcessEnvironment window_environment(const SoundServer& server, const QString& runtime_dir) {
  QProcessEnvironment environment = server.environment(runtime_dir);
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  return environment;
}

QString settings_text() {
  return QStringLiteral(
      "[GUI_CONFIG]\nx_pos = 100\ny_pos = 100\nwidth = 800\nheight = 300\n\n"
      "[FIR_CONFIG]\ninput_device_name = %1\noutput_device_name = %1\nlow_cutoff = 200\n"
      "high_cutoff = 2000\ntaps = 101\n\n");
}

// Sound flows once both analysers show a trace.
bool shows_traces(DrivenWindow& window) {
  const QRegularExpression traces(QStringLiteral("^traces [1-9]\\d* [1-9]\\d*$"));
  const QDeadlineTimer deadline(scaled(10000));
  while (!deadline.hasExpired()) {
    window.send(QStringLiteral("traces"));
    if (window.wait_for(QRegularExpression(QStringLiteral("^traces ")), scaled(2000))
            .value_or(QString())
            .contains(traces)) {
      return true;
    }
    QTest::qWait(100);
  }
  return false;
}

// The window unticks "Connect stream" within 2 s of `since` and its status
// reads "Status: Disconnected"; what went wrong, or an empty text. How long it
// took goes into *noticed_after.
QString disconnect_fault(DrivenWindow& window, long long since, long long* noticed_after) {
  const std::optional<QString> unticked =
      window.wait_for(QRegularExpression(QStringLiteral("^connect 0 (\\d+)$")), scaled(5000));
  if (!unticked) return QStringLiteral("'Connect stream' stayed checked");
  *noticed_after = unticked->section(' ', 2, 2).toLongLong() - since;
  if (*noticed_after > scaled(2000)) {
    return QStringLiteral("noticed only after %1 ms").arg(*noticed_after);
  }
  const bool disconnected =
      window.wait_for(QRegularExpression(QStringLiteral("^status \\d+ Status: Disconnected$")),
                      scaled(2000)) ||
      window.last(QStringLiteral("status ")).endsWith(QLatin1String(" Status: Disconnected"));
  return disconnected ? QString() : QStringLiteral("the status did not change to Disconnected");
}

}  // namespace

Q_DECLARE_METATYPE(SoundServer::Kind)

class TestLiveServerLoss : public QObject {
  Q_OBJECT

 private slots:
  void server_killed_while_connected_data();
  void server_killed_while_connected();
  void server_frozen_while_connected_data();
  void server_frozen_while_connected();
};

void TestLiveServerLoss::server_killed_while_connected_data() {
  QTest::addColumn<SoundServer::Kind>("kind");
  QTest::addColumn<int>("rate");  // PipeWire's graph clock
  // What the user does after the kill: waits for the window to notice, ticks
  // again with no server, then with the server back, three rounds; or closes
  // the window at once.
  QTest::addColumn<bool>("close_at_once");
  QTest::newRow("JACK, then a restarted server") << SoundServer::Kind::jack << 0 << false;
  QTest::newRow("JACK, closed at once") << SoundServer::Kind::jack << 0 << true;
  QTest::newRow("PipeWire 44.1 kHz, then a restarted server")
      << SoundServer::Kind::pipewire << 44100 << false;
  QTest::newRow("PipeWire 48 kHz, then a restarted server")
      << SoundServer::Kind::pipewire << 48000 << false;
  QTest::newRow("PipeWire 48 kHz, closed at once") << SoundServer::Kind::pipewire << 48000 << true;
}

void TestLiveServerLoss::server_killed_while_connected() {
  QFETCH(SoundServer::Kind, kind);
  QFETCH(int, rate);
  QFETCH(bool, close_at_once);
  constexpr int rounds = 3;

  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString work = dir.filePath(QStringLiteral("work"));
  const QString runtime = dir.filePath(QStringLiteral("runtime"));
  QVERIFY(QDir().mkpath(work) && QDir().mkpath(runtime));
  QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

  SoundServer server(kind, dir.filePath(QStringLiteral("server")), rate);
  QString error;
  QVERIFY2(server.start(&error), qPrintable(error));
  const QString settings = settings_text().arg(server.device());
  {
    QFile file(QDir(work).filePath(QStringLiteral("FIRcfg.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(settings.toUtf8()) > 0);
  }

  DrivenWindow window;
  QVERIFY2(window.start(qEnvironmentVariable("OSTREL_WINDOW_DRIVER"),
                        window_environment(server, runtime), work, &error),
           qPrintable(error));
  const auto fail = [&](const QString& what) {
    return what + QStringLiteral("; ") + window.describe();
  };

  QVERIFY2(window.run(QStringLiteral("connect"), scaled(10000)), qPrintable(fail("no connect")));
  QVERIFY2(window.run(QStringLiteral("filter on"), scaled(10000)), qPrintable(fail("no filter")));
  QVERIFY2(window.last(QStringLiteral("status "))
               .endsWith(QLatin1String(" Status: Stream Connected, Filter Active")),
           qPrintable(fail("the stream did not connect")));
  QVERIFY2(shows_traces(window), qPrintable(fail("the analysers never showed a trace")));

  if (close_at_once) {
    const long long killed_at = now_ms();
    server.kill();
    window.send(QStringLiteral("close"));
    const int status = window.wait_for_exit(scaled(2000));
    const long long closed_after = now_ms() - killed_at;
    QVERIFY2(status != -1, qPrintable(fail("the window did not close within 2 s")));
    QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0,
             qPrintable(fail(QStringLiteral("the process ended with status %1").arg(status))));
    qInfo("closed %lld ms after the kill", closed_after);
  } else {
    for (int round = 1; round <= rounds; ++round) {
      const qsizetype lines_before = window.standard_error().count('\n');
      const long long killed_at = now_ms();
      server.kill();
      long long noticed_after = 0;
      const QString fault = disconnect_fault(window, killed_at, &noticed_after);
      QVERIFY2(fault.isEmpty(), qPrintable(fail(fault)));
      qInfo("round %d: the window noticed the loss %lld ms after the kill", round, noticed_after);

      // Quiet and idle: whatever the audio library does as its server goes,
      // its process is ended, and its lines are summed up, not passed on.
      const long long idle_from = killed_at + scaled(2000);
      if (now_ms() < idle_from) QTest::qWait(static_cast<int>(idle_from - now_ms()));
      const double cpu = process_tree_cpu(window.pid(), 1000);
      qInfo("round %d: the window and its audio process used %.1f %% of a core", round,
            cpu * 100.0);
      QVERIFY2(cpu < 0.10,
               qPrintable(fail(QStringLiteral("%1 % of a core after the loss").arg(cpu * 100.0))));

      // Ticked again while the server is gone: refused with a box, at once,
      // and never the advice to start the program again.
      window.clear_last();
      const std::optional<int> refused = window.run(QStringLiteral("connect"), scaled(5000));
      const int tick_limit =
          static_cast<int>(ostrel::LiveStreamLimits{}.hello.count()) * ostrel::slow_build_scale +
          scaled(500);
      QVERIFY2(refused && *refused <= tick_limit,
               qPrintable(fail("the tick did not return in time")));
      const QString box = window.last(QStringLiteral("box "));
      QVERIFY2(!box.isEmpty(), qPrintable(fail("no box told why the connect failed")));
      QVERIFY2(!box.contains(QLatin1String("start it again")),
               qPrintable(fail("the box asks for a restart of the program")));

      QVERIFY2(server.restart(&error), qPrintable(error));
      window.clear_last();
      const std::optional<int> again = window.run(QStringLiteral("connect"), scaled(10000));
      QVERIFY2(again, qPrintable(fail("the tick did not return")));
      qInfo("round %d: connected again in %d ms", round, *again);
      QVERIFY2(window.last(QStringLiteral("status "))
                   .endsWith(QLatin1String(" Status: Stream Connected, Filter Active")),
               qPrintable(fail("the reconnect did not connect")));
      QVERIFY2(shows_traces(window), qPrintable(fail("no trace after the reconnect")));
      const qsizetype lines = window.standard_error().count('\n') - lines_before;
      QVERIFY2(lines <= 50,
               qPrintable(fail(QStringLiteral("%1 lines on standard error in one loss").arg(lines))));
    }

    const long long close_sent = now_ms();
    window.send(QStringLiteral("close"));
    const int status = window.wait_for_exit(scaled(2000));
    QVERIFY2(status != -1, qPrintable(fail("the window did not close within 2 s")));
    QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0,
             qPrintable(fail(QStringLiteral("the process ended with status %1").arg(status))));
    qInfo("closed in %lld ms", now_ms() - close_sent);
  }

  // The settings survived: the close saved what the window held.
  QFile file(QDir(work).filePath(QStringLiteral("FIRcfg.ini")));
  QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
  const QString saved = QString::fromUtf8(file.readAll());
  for (const QString& line : {QStringLiteral("input_device_name = %1").arg(server.device()),
                              QStringLiteral("output_device_name = %1").arg(server.device()),
                              QStringLiteral("low_cutoff = 200"),
                              QStringLiteral("high_cutoff = 2000"), QStringLiteral("taps = 101")}) {
    QVERIFY2(
        saved.split('\n').contains(line),
        qPrintable(QStringLiteral("no line '%1' in the saved settings:\n%2").arg(line, saved)));
  }

  // Standard error: the loss named once (unless the window closed before it
  // noticed), and nothing that says the program failed.
  const QString diagnostics = QString::fromUtf8(window.standard_error());
  const int losses = static_cast<int>(diagnostics.count(QLatin1String("Audio stream stopped: ")));
  QVERIFY2(close_at_once ? losses <= 1 : losses == rounds,
           qPrintable(fail(QStringLiteral("%1 loss lines").arg(losses))));
  QVERIFY2(!diagnostics.contains(QLatin1String("An unhandled error")) &&
               !diagnostics.contains(QLatin1String("Error saving")) &&
               !diagnostics.contains(QLatin1String("Assertion")),
           qPrintable(fail("standard error reports a failure")));
}

void TestLiveServerLoss::server_frozen_while_connected_data() {
  QTest::addColumn<SoundServer::Kind>("kind");
  QTest::newRow("JACK") << SoundServer::Kind::jack;
  QTest::newRow("PipeWire") << SoundServer::Kind::pipewire;
}

// The server stops answering (SIGSTOP) under a connected window, and comes back
// (SIGCONT) before the window closes. The window notices within 2 s; a tick
// while the server is frozen returns within the audio process's deadline with a
// box; once the server is back, the ended audio process's JACK client leaves
// the server; the close takes under 2 s and the process ends with 0, the
// settings intact.
void TestLiveServerLoss::server_frozen_while_connected() {
  QFETCH(SoundServer::Kind, kind);

  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString work = dir.filePath(QStringLiteral("work"));
  const QString runtime = dir.filePath(QStringLiteral("runtime"));
  QVERIFY(QDir().mkpath(work) && QDir().mkpath(runtime));
  QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

  SoundServer server(kind, dir.filePath(QStringLiteral("server")));
  QString error;
  QVERIFY2(server.start(&error), qPrintable(error));
  const QString settings = settings_text().arg(server.device());
  {
    QFile file(QDir(work).filePath(QStringLiteral("FIRcfg.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(settings.toUtf8()) > 0);
  }

  DrivenWindow window;
  QVERIFY2(window.start(qEnvironmentVariable("OSTREL_WINDOW_DRIVER"),
                        window_environment(server, runtime), work, &error),
           qPrintable(error));
  // Whatever happens, the server runs again before it is stopped.
  struct ThawAtEnd {
    SoundServer& server;
    ~ThawAtEnd() { server.thaw(); }
  } thaw_at_end{server};
  const auto fail = [&](const QString& what) {
    return what + QStringLiteral("; ") + window.describe();
  };

  QVERIFY2(window.run(QStringLiteral("connect"), scaled(10000)), qPrintable(fail("no connect")));
  QVERIFY2(window.last(QStringLiteral("status "))
               .endsWith(QLatin1String(" Status: Stream Connected, Filter Inactive")),
           qPrintable(fail("the stream did not connect")));
  // Frozen once sound flows.
  QVERIFY2(shows_traces(window), qPrintable(fail("the analysers never showed a trace")));

  const long long frozen_at = now_ms();
  server.freeze();
  long long noticed_after = 0;
  const QString fault = disconnect_fault(window, frozen_at, &noticed_after);
  QVERIFY2(fault.isEmpty(), qPrintable(fail(fault)));
  qInfo("the window noticed the frozen server %lld ms after the SIGSTOP", noticed_after);

  // Ticked again while the server is still frozen: the new audio process never
  // says hello, and the window answers within its deadline with a box.
  {
    window.clear_last();
    const std::optional<int> refused = window.run(QStringLiteral("connect"), scaled(10000));
    QVERIFY2(refused, qPrintable(fail("the tick did not return")));
    qInfo("a tick while the server is frozen took %d ms", *refused);
    // The tick waits on the new audio process no longer than the core's bound
    // for its hello, which a sanitizer build stretches as the core does, and
    // then shows its box.
    const int tick_limit =
        static_cast<int>(ostrel::LiveStreamLimits{}.hello.count()) * ostrel::slow_build_scale +
        scaled(500);
    QVERIFY2(
        *refused <= tick_limit,
        qPrintable(fail(
            QStringLiteral("the tick took %1 ms, more than %2 ms").arg(*refused).arg(tick_limit))));
    QVERIFY2(window.last(QStringLiteral("box "))
                 .startsWith(QLatin1String("box Stream Error\tFailed to start audio stream: ")),
             qPrintable(fail("no box told why the connect failed")));
  }

  server.thaw();
  if (kind == SoundServer::Kind::jack) {
    // The ended audio process's client leaves the server once it answers again.
    QStringList ports = server.portaudio_ports();
    const QDeadlineTimer deadline(scaled(10000));
    while (!ports.isEmpty() && !deadline.hasExpired()) {
      QTest::qWait(200);
      ports = server.portaudio_ports();
    }
    QVERIFY2(ports.isEmpty(), qPrintable(fail("PortAudio's ports stayed: " + ports.join(' '))));
  }

  const long long close_sent = now_ms();
  window.send(QStringLiteral("close"));
  const int status = window.wait_for_exit(scaled(2000));
  QVERIFY2(status != -1, qPrintable(fail("the window did not close within 2 s")));
  QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0,
           qPrintable(fail(QStringLiteral("the process ended with status %1").arg(status))));
  qInfo("closed in %lld ms", now_ms() - close_sent);

  QFile file(QDir(work).filePath(QStringLiteral("FIRcfg.ini")));
  QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
  const QStringList saved = QString::fromUtf8(file.readAll()).split('\n');
  for (const QString& line : {QStringLiteral("input_device_name = %1").arg(server.device()),
                              QStringLiteral("low_cutoff = 200"), QStringLiteral("taps = 101")}) {
    QVERIFY2(saved.contains(line), qPrintable(QStringLiteral("no line '%1' saved").arg(line)));
  }
  const QString diagnostics = QString::fromUtf8(window.standard_error());
  QCOMPARE(int(diagnostics.count(QLatin1String("Audio stream stopped: "))), 1);
  QVERIFY2(!diagnostics.contains(QLatin1String("Assertion")),
           qPrintable(fail("standard error reports a failure")));
}

QTEST_GUILESS_MAIN(TestLiveServerLoss)
#include "test_live_server_loss.moc"
