// SPDX-License-Identifier: GPL-3.0-or-later
// The sound server goes away under a playing ostrel-live: killed, frozen
// (SIGSTOP, then SIGCONT), or frozen while the program is told to stop. Through
// JACK as through PipeWire (its graph at 44.1 kHz and at 48 kHz, as desktops run
// it), on PipeWire both through its own node and through PortAudio's ALSA
// devices (--backend alsa), it says so once, with few lines on standard error and its process tree
// idle 2 s after the loss, tries again every 2 s with a new audio process and
// plays again once the server is back, without a restart, round after round.
// SIGTERM ends it with status 0 within 2 s, also while the server is frozen.
//
// Each row starts a server of its own, so that killing it disturbs no other
// test; the test runs in a private /dev/shm where the system allows it (see
// test_live_server_loss).
#include <signal.h>
#include <algorithm>
#include <sys/wait.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QTest>

#include "child_process.h"
#include "process_cpu.h"
#include "sound_server.h"

namespace {

int scaled(int ms) {
  bool ok = false;
  const int scale = qEnvironmentVariableIntValue("OSTREL_TIME_SCALE", &ok);
  return ok && scale > 1 ? ms * scale : ms;
}

QString settings_text(const QString& device) {
  return QStringLiteral(
             "[GUI_CONFIG]\nx_pos = 100\ny_pos = 100\nwidth = 800\nheight = 300\n\n"
             "[FIR_CONFIG]\ninput_device_name = %1\noutput_device_name = %1\nlow_cutoff = 200\n"
             "high_cutoff = 2000\ntaps = 201\n\n")
      .arg(device);
}

int count_of(const QByteArray& text, const char* piece) {
  return static_cast<int>(text.count(piece));
}

}  // namespace

Q_DECLARE_METATYPE(SoundServer::Kind)

class TestLiveServiceLoss : public QObject {
  Q_OBJECT

 private slots:
  void server_goes_away_data();
  void server_goes_away();
};

void TestLiveServiceLoss::server_goes_away_data() {
  QTest::addColumn<SoundServer::Kind>("kind");
  QTest::addColumn<int>("rate");              // PipeWire's graph clock
  QTest::addColumn<bool>("freeze");           // SIGSTOP, else SIGKILL
  QTest::addColumn<bool>("sigterm_at_once");  // stopped while the server is frozen or gone
  QTest::addColumn<int>("rounds");            // of loss and return
  QTest::addColumn<QStringList>("options");   // of ostrel-live
  const auto jack = SoundServer::Kind::jack;
  const auto pipewire = SoundServer::Kind::pipewire;
  const QStringList none;
  const QStringList alsa{QStringLiteral("--backend"), QStringLiteral("alsa")};
  QTest::newRow("JACK killed and restarted, three rounds") << jack << 0 << false << false << 3 << none;
  QTest::newRow("JACK frozen and thawed") << jack << 0 << true << false << 1 << none;
  QTest::newRow("JACK frozen, SIGTERM: exit 0") << jack << 0 << true << true << 1 << none;
  QTest::newRow("PipeWire's node, 48 kHz, killed and restarted, three rounds")
      << pipewire << 48000 << false << false << 3 << none;
  QTest::newRow("PipeWire's node frozen and thawed") << pipewire << 48000 << true << false << 1 << none;
  QTest::newRow("PipeWire's node frozen, SIGTERM: exit 0")
      << pipewire << 48000 << true << true << 1 << none;
  QTest::newRow("PipeWire through ALSA, 44.1 kHz, killed and restarted, three rounds")
      << pipewire << 44100 << false << false << 3 << alsa;
  QTest::newRow("PipeWire through ALSA, 48 kHz, killed and restarted, three rounds")
      << pipewire << 48000 << false << false << 3 << alsa;
  QTest::newRow("PipeWire through ALSA frozen and thawed")
      << pipewire << 48000 << true << false << 1 << alsa;
  QTest::newRow("PipeWire through ALSA frozen, SIGTERM: exit 0")
      << pipewire << 48000 << true << true << 1 << alsa;
  QTest::newRow("PipeWire through ALSA killed, SIGTERM: exit 0")
      << pipewire << 48000 << false << true << 1 << alsa;
}

void TestLiveServiceLoss::server_goes_away() {
  QFETCH(SoundServer::Kind, kind);
  QFETCH(int, rate);
  QFETCH(bool, freeze);
  QFETCH(bool, sigterm_at_once);
  QFETCH(int, rounds);
  QFETCH(QStringList, options);

  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString work = dir.filePath(QStringLiteral("work"));
  const QString runtime = dir.filePath(QStringLiteral("runtime"));
  QVERIFY(QDir().mkpath(work) && QDir().mkpath(runtime));
  QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

  SoundServer server(kind, dir.filePath(QStringLiteral("server")), rate);
  QString error;
  QVERIFY2(server.start(&error), qPrintable(error));
  {
    QFile file(QDir(work).filePath(QStringLiteral("FIRcfg.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly) &&
            file.write(settings_text(server.device()).toUtf8()) > 0);
  }
  QProcessEnvironment environment = server.environment(runtime);
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    environment.remove(QString::fromLatin1(name));
  }

  auto program = std::make_unique<ChildProcess>();
  const auto start = [&](ChildProcess& started) {
    if (!started.start(QStringLiteral(OSTREL_LIVE_EXE), options, environment, &error,
                       ChildProcess::Stdio::null, work)) {
      return false;
    }
    if (!QTest::qWaitFor(
            [&] { return started.error_output().contains("ostrel-live: playing from"); },
            scaled(10000))) {
      error = QStringLiteral("no start line within 10 s: %1").arg(started.describe());
      return false;
    }
    return true;
  };
  QVERIFY2(start(*program), qPrintable(error));
  const auto stop_within_2_s = [&](ChildProcess& stopped, const char* when) {
    QElapsedTimer stopping;
    stopping.start();
    stopped.signal(SIGTERM);
    const int status = stopped.wait(scaled(2000));
    QVERIFY2(status != -1, qPrintable(QStringLiteral("still running 2 s after SIGTERM %1: %2")
                                          .arg(QLatin1String(when), stopped.describe())));
    QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0,
             qPrintable(QStringLiteral("status %1 after SIGTERM %2, expected exit 0: %3")
                            .arg(status)
                            .arg(QLatin1String(when), stopped.describe())));
    qInfo("ended %lld ms after SIGTERM %s", static_cast<long long>(stopping.elapsed()), when);
  };

  for (int round = 1; round <= rounds; ++round) {
    // Let it play a little first, so that a loss is a loss and not a slow start.
    QTest::qWait(500);
    const qsizetype lines_before = program->error_output().count('\n');
    const std::vector<pid_t> audio = child_processes(program->pid());
    QVERIFY2(audio.size() == 1, qPrintable(QStringLiteral("round %1: %2 audio processes: %3")
                                                .arg(round)
                                                .arg(audio.size())
                                                .arg(program->describe())));
    const pid_t lost_process = audio.front();
    QElapsedTimer since_loss;
    since_loss.start();
    if (freeze) {
      server.freeze();
    } else {
      server.kill();
    }
    if (sigterm_at_once) {
      stop_within_2_s(*program, freeze ? "with the server frozen" : "with the server gone");
      server.thaw();
      return;
    }

    const auto losses = [&] {
      return count_of(program->error_output(), "ostrel-live: Audio stream stopped: ");
    };
    QVERIFY2(QTest::qWaitFor([&] { return losses() == round; }, scaled(3000)),
             qPrintable(QStringLiteral("round %1: the loss was not said within 3 s: %2")
                            .arg(round)
                            .arg(program->describe())));
    qInfo("round %d: the loss was said after %lld ms", round,
          static_cast<long long>(since_loss.elapsed()));
    QVERIFY2(program->error_output().contains("; trying again every 2 s"),
             qPrintable(program->describe()));
    // Quiet and idle: the audio process that met the loss was ended whole,
    // whatever its library did (spin, hang, flood), and ostrel-live itself
    // waits. What the whole tree uses is reported: the retry's new audio
    // process probes every sound server it may find, some 0.1 s of a core
    // every 2 s, many times that in a sanitizer build.
    const qint64 idle_from = scaled(2000) - since_loss.elapsed();
    if (idle_from > 0) QTest::qWait(static_cast<int>(idle_from));
    QVERIFY2(::kill(lost_process, 0) != 0,
             qPrintable(QStringLiteral("round %1: the audio process that met the loss still runs: %2")
                            .arg(round)
                            .arg(program->describe())));
    const double own_cpu = process_cpu(program->pid(), 2000);
    const double tree_cpu = process_tree_cpu(program->pid(), 2000);
    qInfo("round %d: ostrel-live used %.1f %% of a core, with its audio processes %.1f %%", round,
          own_cpu * 100.0, tree_cpu * 100.0);
    QVERIFY2(own_cpu < 0.10,
             qPrintable(QStringLiteral("round %1: %2 % of a core after the loss: %3")
                            .arg(round)
                            .arg(own_cpu * 100.0)
                            .arg(program->describe())));
    if (freeze) {
      server.thaw();
    } else {
      QVERIFY2(server.restart(&error), qPrintable(error));
    }
    QElapsedTimer since_return;
    since_return.start();
    const auto reconnects = [&] {
      return count_of(program->error_output(), "ostrel-live: reconnected, ");
    };
    QVERIFY2(
        QTest::qWaitFor([&] { return reconnects() == round; }, scaled(10000)),
        qPrintable(QStringLiteral("round %1: no reconnect within 10 s of the server's return: %2")
                       .arg(round)
                       .arg(program->describe())));
    qInfo("round %d: reconnected %lld ms after the server's return", round,
          static_cast<long long>(since_return.elapsed()));
    const qsizetype lines = program->error_output().count('\n') - lines_before;
    QVERIFY2(lines <= 50, qPrintable(QStringLiteral("round %1: %2 lines on standard error: %3")
                                         .arg(round)
                                         .arg(lines)
                                         .arg(program->describe())));
  }
  // Still playing: the watch would say so within a few seconds if the sound
  // stopped again.
  QTest::qWait(3000);
  QVERIFY2(program->running(), qPrintable(program->describe()));
  stop_within_2_s(*program, "after the reconnect");
  const QByteArray diagnostics = program->error_output();
  QCOMPARE(count_of(diagnostics, "ostrel-live: Audio stream stopped: "), rounds);
  QCOMPARE(count_of(diagnostics, "ostrel-live: reconnected, "), rounds);
  // Nothing repeats: each line of ours stands there once per round at most.
  // Flagged blocks are the server's doing and are reported as they come.
  QHash<QByteArray, int> seen;
  for (const QByteArray& line : diagnostics.split('\n')) {
    if (line.isEmpty() || line.startsWith("ostrel-live: Stream callback status:")) continue;
    const int times = ++seen[line];
    QVERIFY2(times <= rounds, qPrintable(QStringLiteral("'%1' stands %2 times on standard error "
                                                        "after %3 rounds")
                                             .arg(QString::fromUtf8(line))
                                             .arg(times)
                                             .arg(rounds)));
  }
}

QTEST_GUILESS_MAIN(TestLiveServiceLoss)
#include "test_live_service_loss.moc"
