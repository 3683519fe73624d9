// SPDX-License-Identifier: GPL-3.0-or-later
// What ostrel-live adds to the sound's way on JACK: a click fed into its input
// ports comes out of its output ports no later than one period after the
// filter's own delay (the place of its largest tap: (taps - 1) / 2 frames at
// linear phase, a few dozen at minimum phase), at the server's period, whatever
// that is. The click is timed by ostrel-convolver-probe, a JACK client of the
// benchmarks that feeds a convolver's ports and records them on the server's
// frame clock. Each row starts a JACK server of its own at its period.
#include <signal.h>
#include <sys/wait.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

#include "child_process.h"
#include "dsp/bandpass_design.h"
#include "dsp/phase_design.h"
#include "sound_server.h"

namespace {

int scaled(int ms) {
  bool ok = false;
  const int scale = qEnvironmentVariableIntValue("OSTREL_TIME_SCALE", &ok);
  return ok && scale > 1 ? ms * scale : ms;
}


// A JACK server of its own at `period` with ostrel-live playing through it
// (its start line seen), and the filter's taps at `phase` (the one that
// options give) in a file for the probe.
struct Playing {
  QTemporaryDir dir;
  QString runtime;
  std::unique_ptr<SoundServer> server;
  QProcessEnvironment environment;
  QString coeffs_path;
  ChildProcess program;

  bool start(int period, int taps, const QStringList& options, QString* error,
             double phase = ostrel::linear_phase) {
    if (!dir.isValid()) return fail(error, "no temporary folder");
    runtime = dir.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    server = std::make_unique<SoundServer>(SoundServer::Kind::jack,
                                           dir.filePath(QStringLiteral("server")), 0, period);
    if (!server->start(error)) return false;
    environment = server->environment(runtime);
    const ostrel::BandpassDesign design = ostrel::design_bandpass(200.0, 2000.0, taps, 48000);
    coeffs_path = dir.filePath(QStringLiteral("taps.txt"));
    QFile file(coeffs_path);
    if (design.refusal || !file.open(QIODevice::WriteOnly | QIODevice::Text)) {
      return fail(error, "no taps file");
    }
    for (const double b : ostrel::design_phase(design.coeffs, phase).coeffs) {
      file.write(QByteArray::number(b, 'g', 17) + '\n');
    }
    file.close();
    if (!program.start(QStringLiteral(OSTREL_LIVE_EXE),
                       QStringList{"--input", server->device(), "--output", server->device(),
                                   "--low", "200", "--high", "2000", "--taps",
                                   QString::number(taps)} +
                           options,
                       environment, error, ChildProcess::Stdio::null, dir.path())) {
      return false;
    }
    if (!QTest::qWaitFor(
            [&] { return program.error_output().contains("ostrel-live: playing from"); },
            scaled(10000))) {
      return fail(error, "no start line within 10 s: " + program.describe());
    }
    return true;
  }

  static bool fail(QString* error, const QString& text) {
    *error = text;
    return false;
  }

  // The probe in `mode`: its standard output; complaint: its standard error.
  QString probe(const QString& mode, QString* complaint) const {
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(OSTREL_PROBE_EXE), {mode, QStringLiteral("PortAudio"), coeffs_path});
    if (!probe.waitForFinished(scaled(30000))) {
      *complaint = QStringLiteral("the probe gave no answer within 30 s");
      return {};
    }
    *complaint = QString::fromUtf8(probe.readAllStandardError());
    // Its xruns line comes before a failure too.
    return QString::fromUtf8(probe.readAllStandardOutput());
  }

  // Clicks until a click came through no late cycle of the server (up to five
  // times): the click's delay beyond the filter's own, and whether its
  // response is the filter's taps. A cycle that the server ran late while the
  // response came out (the test servers run without real-time priority, on a
  // machine busy with other tests) can drop a period of it, whoever was late;
  // such a click proves nothing about the filter. At short periods the server
  // runs late more often: more tries.
  std::optional<int> click(int period, QString* error) {
    const int attempts = period < 64 ? 10 : 5;
    for (int attempt = 1;; ++attempt) {
      QString complaint;
      // ostrel-live's own late callbacks, which it says as flagged blocks,
      // damage a click as the server's late cycles do.
      const qsizetype flagged_before =
          program.error_output().count(QByteArrayView("Stream callback status"));
      const QString answer = probe(QStringLiteral("click"), &complaint);
      const bool flagged =
          program.error_output().count(QByteArrayView("Stream callback status")) > flagged_before;
      const QRegularExpressionMatch xruns =
          QRegularExpression(QStringLiteral("^xruns=(\\d+)$"), QRegularExpression::MultilineOption)
              .match(answer);
      if (((xruns.hasMatch() && xruns.captured(1).toInt() > 0) || flagged) && attempt < attempts) {
        qInfo("period %d: the server ran late during click %d (%s), clicking again", period,
              attempt, qPrintable(answer.simplified()));
        continue;
      }
      const QRegularExpressionMatch delay =
          QRegularExpression(QStringLiteral("delay=(-?\\d+)")).match(answer);
      const QRegularExpressionMatch match =
          QRegularExpression(QStringLiteral("match=([0-9.]+)")).match(answer);
      if (!delay.hasMatch() || !match.hasMatch() || match.captured(1).toDouble() <= 0.999) {
        *error = QStringLiteral("the probe: %1 %2; ostrel-live: %3")
                     .arg(answer, complaint, program.describe());
        return std::nullopt;
      }
      qInfo("period %d: %s", period, qPrintable(answer.simplified()));
      return delay.captured(1).toInt();
    }
  }

  bool stop(QString* error) {
    program.signal(SIGTERM);
    const int status = program.wait(scaled(2000));
    if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    return fail(error, "did not end with exit 0 after SIGTERM: " + program.describe());
  }
};

}  // namespace

class TestLiveServiceLatency : public QObject {
  Q_OBJECT

 private slots:
  void a_click_comes_out_within_one_period_data();
  void a_click_comes_out_within_one_period();
  void a_change_of_period_keeps_the_sound();
  void input_that_is_not_finite_never_comes_out();
};

void TestLiveServiceLatency::a_click_comes_out_within_one_period_data() {
  QTest::addColumn<int>("period");
  QTest::addColumn<int>("taps");
  QTest::addColumn<QStringList>("options");
  QTest::addColumn<double>("phase");  // the --phase that options give
  const double linear = ostrel::linear_phase;
  QTest::newRow("period 256, the server's") << 256 << 1001 << QStringList{} << linear;
  QTest::newRow("period 128, 10001 taps") << 128 << 10001 << QStringList{} << linear;
  QTest::newRow("period 2048: PortAudio's pieces of 1024 within the cycle")
      << 2048 << 1001 << QStringList{} << linear;
  QTest::newRow("period 1024, --block 256 that divides it")
      << 1024 << 1001 << QStringList{QStringLiteral("--block"), QStringLiteral("256")} << linear;
  // Periods beyond the powers of two from 32: low-latency set-ups run 16, and
  // 1536 reaches the filter as 1024 + 512 within each cycle.
  QTest::newRow("period 16") << 16 << 101 << QStringList{} << linear;
  QTest::newRow("period 1536: PortAudio's pieces of 1024 and 512") << 1536 << 1001 << QStringList{} << linear;
  QTest::newRow("period 256, 10001 taps at minimum phase")
      << 256 << 10001 << QStringList{QStringLiteral("--phase"), QStringLiteral("minimum")}
      << ostrel::minimum_phase;
  QTest::newRow("period 1024, 1001 taps at minimum phase")
      << 1024 << 1001 << QStringList{QStringLiteral("--phase=minimum")} << ostrel::minimum_phase;
}

void TestLiveServiceLatency::a_click_comes_out_within_one_period() {
  QFETCH(int, period);
  QFETCH(int, taps);
  QFETCH(QStringList, options);
  QFETCH(double, phase);

  Playing playing;
  QString error;
  QVERIFY2(playing.start(period, taps, options, &error, phase), qPrintable(error));
  const std::optional<int> frames = playing.click(period, &error);
  QVERIFY2(frames, qPrintable(error));
  QVERIFY2(*frames >= 0 && *frames <= period,
           qPrintable(QStringLiteral("the click came %1 frames after the filter's own delay, "
                                     "beyond one period of %2")
                          .arg(*frames)
                          .arg(period)));
  // Played as it came: no stream opened again, no buffering said.
  QVERIFY2(!playing.program.error_output().contains("again") &&
               !playing.program.error_output().contains("gathers"),
           qPrintable(playing.program.describe()));
  QVERIFY2(playing.stop(&error), qPrintable(error));
}

// The server's period changes under the playing stream (jack_bufsize): the
// filter is prepared for the new period and plays on, in the same stream, with
// no line, and the click comes out within a period of the new one.
void TestLiveServiceLatency::a_change_of_period_keeps_the_sound() {
  Playing playing;
  QString error;
  QVERIFY2(playing.start(256, 101, {}, &error), qPrintable(error));
  QProcess bufsize;
  bufsize.setProcessEnvironment(playing.environment);
  bufsize.start(QStringLiteral("jack_bufsize"), {QStringLiteral("16")});
  QVERIFY(bufsize.waitForFinished(scaled(10000)));
  QCOMPARE(bufsize.exitCode(), 0);
  // Once the status says that the filter takes periods of 16.
  QVERIFY2(QTest::qWaitFor(
               [&] {
                 playing.program.signal(SIGUSR1);
                 return QTest::qWaitFor(
                     [&] { return playing.program.error_output().contains("period of 16 frames"); },
                     scaled(200));
               },
               scaled(10000)),
           qPrintable(playing.program.describe()));
  const std::optional<int> frames = playing.click(16, &error);
  QVERIFY2(frames, qPrintable(error));
  QVERIFY2(*frames >= 0 && *frames <= 16, qPrintable(QString::number(*frames)));
  // No stream opened again and none lost: the late cycles of a server at 16
  // frames without real-time priority may be said, nothing else.
  const QString said = playing.program.error_output();
  QVERIFY2(!said.contains("again") && !said.contains("stopped") && !said.contains("gathers"),
           qPrintable(playing.program.describe()));
  QVERIFY2(playing.stop(&error), qPrintable(error));
}

// A NaN and an infinity from upstream: nothing that is not finite comes out,
// one line says so, and the next click comes through the filter as before.
void TestLiveServiceLatency::input_that_is_not_finite_never_comes_out() {
  Playing playing;
  QString error;
  QVERIFY2(playing.start(256, 1001, {}, &error), qPrintable(error));
  QString complaint;
  const QString answer = playing.probe(QStringLiteral("poison"), &complaint);
  QVERIFY2(answer.contains(QStringLiteral("nonfinite=0")),
           qPrintable(answer + complaint + playing.program.describe()));
  QVERIFY2(QTest::qWaitFor(
               [&] {
                 return playing.program.error_output().contains(
                     "ostrel-live: the input held samples that are not numbers");
               },
               scaled(5000)),
           qPrintable(playing.program.describe()));
  const std::optional<int> frames = playing.click(256, &error);
  QVERIFY2(frames, qPrintable(error));
  QVERIFY2(playing.stop(&error), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestLiveServiceLatency)
#include "test_live_service_latency.moc"
