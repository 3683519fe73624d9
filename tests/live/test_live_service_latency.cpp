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

}  // namespace

class TestLiveServiceLatency : public QObject {
  Q_OBJECT

 private slots:
  void a_click_comes_out_within_one_period_data();
  void a_click_comes_out_within_one_period();
};

void TestLiveServiceLatency::a_click_comes_out_within_one_period_data() {
  QTest::addColumn<int>("period");
  QTest::addColumn<int>("taps");
  QTest::addColumn<QStringList>("options");
  QTest::addColumn<double>("phase");  // the --phase that options give
  QTest::newRow("period 256, the server's") << 256 << 1001 << QStringList{} << ostrel::linear_phase;
  QTest::newRow("period 128, 10001 taps") << 128 << 10001 << QStringList{} << ostrel::linear_phase;
  QTest::newRow("period 2048: PortAudio's pieces of 1024 within the cycle")
      << 2048 << 1001 << QStringList{} << ostrel::linear_phase;
  QTest::newRow("period 1024, --block 256 that divides it")
      << 1024 << 1001 << QStringList{QStringLiteral("--block"), QStringLiteral("256")} << ostrel::linear_phase;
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

  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString runtime = dir.filePath(QStringLiteral("runtime"));
  QVERIFY(QDir().mkpath(runtime));
  QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  SoundServer server(SoundServer::Kind::jack, dir.filePath(QStringLiteral("server")), 0, period);
  QString error;
  QVERIFY2(server.start(&error), qPrintable(error));
  QProcessEnvironment environment = server.environment(runtime);

  const ostrel::BandpassDesign design = ostrel::design_bandpass(200.0, 2000.0, taps, 48000);
  QVERIFY(!design.refusal);
  const QString coeffs_path = dir.filePath(QStringLiteral("taps.txt"));
  {
    QFile file(coeffs_path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Text));
    for (const double b : ostrel::design_phase(design.coeffs, phase).coeffs) {
      file.write(QByteArray::number(b, 'g', 17) + '\n');
    }
  }

  ChildProcess program;
  QVERIFY2(program.start(QStringLiteral(OSTREL_LIVE_EXE),
                         QStringList{"--input", server.device(), "--output", server.device(),
                                     "--low", "200", "--high", "2000", "--taps",
                                     QString::number(taps)} +
                             options,
                         environment, &error, ChildProcess::Stdio::null, dir.path()),
           qPrintable(error));
  QVERIFY2(QTest::qWaitFor(
               [&] { return program.error_output().contains("ostrel-live: playing from"); },
               scaled(10000)),
           qPrintable("no start line within 10 s: " + program.describe()));

  // A cycle that the server ran late while the response came out (the test
  // servers run without real-time priority, on a machine busy with other
  // tests) can drop a period of it, whoever was late; such a click proves
  // nothing about the filter, so it is clicked again, up to five times.
  QString answer;
  QRegularExpressionMatch delay;
  for (int attempt = 1;; ++attempt) {
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(OSTREL_PROBE_EXE),
                {QStringLiteral("click"), QStringLiteral("PortAudio"), coeffs_path});
    QVERIFY2(probe.waitForFinished(scaled(30000)), "the probe gave no answer within 30 s");
    answer = QString::fromUtf8(probe.readAllStandardOutput());
    const QString complaint = QString::fromUtf8(probe.readAllStandardError());
    const QRegularExpressionMatch xruns =
        QRegularExpression(QStringLiteral("^xruns=(\\d+)$"), QRegularExpression::MultilineOption).match(answer);
    if (xruns.hasMatch() && xruns.captured(1).toInt() > 0 && attempt < 5) {
      qInfo("period %d: the server ran late during click %d (%s), clicking again", period, attempt,
            qPrintable(answer.simplified()));
      continue;
    }
    QVERIFY2(probe.exitCode() == 0,
             qPrintable(QStringLiteral("the probe failed: %1 %2; ostrel-live: %3")
                            .arg(answer, complaint, program.describe())));
    delay = QRegularExpression(QStringLiteral("delay=(-?\\d+)")).match(answer);
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("match=([0-9.]+)")).match(answer);
    QVERIFY2(delay.hasMatch() && match.hasMatch(), qPrintable(answer));
    qInfo("period %d: %s", period, qPrintable(answer.simplified()));
    // The click's response is the filter's taps, and comes out in time.
    QVERIFY2(match.captured(1).toDouble() > 0.999, qPrintable(answer));
    break;
  }
  const int frames = delay.captured(1).toInt();
  QVERIFY2(frames >= 0 && frames <= period,
           qPrintable(QStringLiteral("the click came %1 frames after the filter's own delay, "
                                     "beyond one period of %2")
                          .arg(frames)
                          .arg(period)));

  program.signal(SIGTERM);
  const int status = program.wait(scaled(2000));
  QVERIFY2(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0,
           qPrintable("did not end with exit 0 after SIGTERM: " + program.describe()));
}

QTEST_GUILESS_MAIN(TestLiveServiceLatency)
#include "test_live_service_latency.moc"
