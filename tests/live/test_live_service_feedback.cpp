// SPDX-License-Identifier: GPL-3.0-or-later
// A feedback loop through PipeWire under a playing ostrel-live: its output goes
// into a float null sink whose monitor is its own input, as after the device it
// played into was removed and the server moved it to the next default. A
// constant 0.4 played into the same sink comes round again with every pass
// through the loop, whatever the loop's delay, and since a float sink does not
// clip the level grows without bound. The program must mute, say so once,
// leave the sink silent, retry as after a loss, and still end with status 0 on
// SIGTERM.
//
// The server is one of the test's own (scripts/pipewire-fixture.sh in a
// folder of its own, as test_live_service_loss does), so that its default
// source can be pointed at the sink's monitor without disturbing any other
// test; it goes when the test ends.
#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <vector>

#include "child_process.h"
#include "sound_server.h"
#include "stereo_signal.h"

namespace {

constexpr int rate = 44100;  // the fixture's default rate
constexpr float fed_level = 0.4f;

QString settings_text() {
  return QStringLiteral(
      "[GUI_CONFIG]\nx_pos = 100\ny_pos = 100\nwidth = 800\nheight = 300\n\n"
      "[FIR_CONFIG]\ninput_device_name = default\noutput_device_name = default\n"
      "low_cutoff = 200\nhigh_cutoff = 2000\ntaps = 201\n\n");
}

// pactl against the test's server: true with its output in *output, or false
// with *error set.
bool pactl(const QProcessEnvironment& environment, const QStringList& arguments, QString* output,
           QString* error) {
  QProcess process;
  process.setProcessEnvironment(environment);
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(QStringLiteral("pactl"), arguments);
  if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit ||
      process.exitCode() != 0) {
    *error = QStringLiteral("pactl %1 failed: %2")
                 .arg(arguments.join(' '), QString::fromUtf8(process.readAll()));
    return false;
  }
  *output = QString::fromUtf8(process.readAll()).trimmed();
  return true;
}

int count_of(const QByteArray& text, const char* piece) {
  return static_cast<int>(text.count(piece));
}

}  // namespace

class TestLiveServiceFeedback : public QObject {
  Q_OBJECT

 private slots:
  void runaway_output_is_muted();
};

void TestLiveServiceFeedback::runaway_output_is_muted() {
  // The loop's growth is paced by PipeWire's cycle, which a sanitizer build
  // (OSTREL_TIME_SCALE set by its test preset) cannot keep up with.
  if (qEnvironmentVariableIntValue("OSTREL_TIME_SCALE") > 1) {
    QSKIP(
        "a sanitizer build cannot keep up with PipeWire's cycle; the loop is tested in the "
        "release build");
  }
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString work = dir.filePath(QStringLiteral("work"));
  const QString runtime = dir.filePath(QStringLiteral("runtime"));
  QVERIFY(QDir().mkpath(work) && QDir().mkpath(runtime));
  QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

  SoundServer server(SoundServer::Kind::pipewire, dir.filePath(QStringLiteral("server")));
  QString error;
  QVERIFY2(server.start(&error), qPrintable(error));
  QProcessEnvironment environment = server.environment(runtime);
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    environment.remove(QString::fromLatin1(name));
  }

  // The loop: the default sink ostrel_out, and its own monitor as the default
  // source.
  const QString monitor = QStringLiteral("ostrel_out.monitor");
  QString source;
  QString sink;
  QVERIFY2(pactl(environment, {QStringLiteral("set-default-source"), monitor}, &source, &error),
           qPrintable(error));
  QVERIFY2(QTest::qWaitFor(
               [&] {
                 return pactl(environment, {QStringLiteral("get-default-source")}, &source,
                              &error) &&
                        pactl(environment, {QStringLiteral("get-default-sink")}, &sink, &error) &&
                        source == monitor && sink == QStringLiteral("ostrel_out");
               },
               10000),
           qPrintable(QStringLiteral("the defaults are %1 and %2, expected %3 and ostrel_out %4")
                          .arg(source, sink, monitor, error)));

  StereoSignal constant;
  constant.rate = rate;
  constant.left.assign(static_cast<std::size_t>(rate) * 60, fed_level);
  constant.right = constant.left;
  const QString constant_path = dir.filePath(QStringLiteral("constant.wav"));
  QVERIFY2(constant.write_wav(constant_path, &error), qPrintable(error));

  {
    QFile file(QDir(work).filePath(QStringLiteral("FIRcfg.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(settings_text().toUtf8()) > 0);
  }
  ChildProcess program;
  QVERIFY2(program.start(QStringLiteral(OSTREL_LIVE_EXE), {QStringLiteral("--no-filter")},
                         environment, &error, ChildProcess::Stdio::null, work),
           qPrintable(error));
  QVERIFY2(QTest::qWaitFor(
               [&] { return program.error_output().contains("ostrel-live: playing from"); }, 10000),
           qPrintable("no start line within 10 s: " + program.describe()));

  ChildProcess feeder;
  QVERIFY2(feeder.start(QStringLiteral("pw-play"),
                        {QStringLiteral("--target"), QStringLiteral("ostrel_out"), constant_path},
                        environment, &error),
           qPrintable(error));
  QElapsedTimer since_feeding;
  since_feeding.start();
  const char* muted_line =
      "ostrel-live: output muted: its level ran away, perhaps a feedback loop; trying again "
      "every 2 s";
  const auto mutes = [&] { return count_of(program.error_output(), muted_line); };
  QVERIFY2(QTest::qWaitFor([&] { return mutes() > 0; }, 10000),
           qPrintable("no mute within 10 s of feeding 0.4 into the loop: " + program.describe()));
  // Nothing feeds the loop any more: the program is disconnected, so the sink is
  // silent, and the retry 2 s after the mute finds only that silence. Had the
  // output not been muted, the loop would keep its level for ever.
  feeder.stop();
  qInfo("muted %lld ms after the feeding began", static_cast<long long>(since_feeding.elapsed()));
  QVERIFY2(count_of(program.error_output(), "ostrel-live: reconnected, ") == 0,
           qPrintable("reconnected before the feeding stopped (more than 2 s after the mute): " +
                      program.describe()));

  // The monitor over the retry: exactly silence, from the disconnected program
  // and then from the reconnected one, which passes that silence on.
  const QString recording_path = dir.filePath(QStringLiteral("monitor.wav"));
  ChildProcess recorder;
  QVERIFY2(
      recorder.start(QStringLiteral("parecord"),
                     {QStringLiteral("--device=") + monitor, QStringLiteral("--format=float32le"),
                      QStringLiteral("--rate=%1").arg(rate), QStringLiteral("--channels=2"),
                      QStringLiteral("--file-format=wav"), recording_path},
                     environment, &error),
      qPrintable(error));
  const auto reconnects = [&] {
    return count_of(program.error_output(), "ostrel-live: reconnected, ");
  };
  QVERIFY2(QTest::qWaitFor([&] { return reconnects() == 1; }, 10000),
           qPrintable("no reconnect within 10 s of the mute: " + program.describe()));
  // A second of the reconnected stream in the recording.
  const qint64 now_size = QFileInfo(recording_path).size();
  QVERIFY2(
      QTest::qWaitFor(
          [&] { return QFileInfo(recording_path).size() >= now_size + qint64{rate} * 8; }, 10000),
      qPrintable("the recording stopped growing: " + recorder.describe()));
  recorder.stop();

  SF_INFO info{};
  SNDFILE* file = sf_open(recording_path.toLocal8Bit().constData(), SFM_READ, &info);
  QVERIFY2(file != nullptr, qPrintable("cannot read the recording: " + recorder.describe()));
  std::vector<float> samples(static_cast<std::size_t>(info.frames) * 2);
  const sf_count_t read = sf_readf_float(file, samples.data(), info.frames);
  sf_close(file);
  QVERIFY2(info.channels == 2 && read == info.frames && read >= rate,
           qPrintable(QStringLiteral("the recording has %1 channels, %2 of %3 frames read")
                          .arg(info.channels)
                          .arg(read)
                          .arg(info.frames)));
  const auto loudest = std::max_element(
      samples.begin(), samples.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
  QVERIFY2(*loudest == 0.0f,
           qPrintable(QStringLiteral("the sink's monitor after the mute carries %1 at frame %2 of "
                                     "%3, expected silence")
                          .arg(static_cast<double>(*loudest))
                          .arg((loudest - samples.begin()) / 2)
                          .arg(read)));

  QVERIFY2(program.running(), qPrintable(program.describe()));
  QElapsedTimer stopping;
  stopping.start();
  program.signal(SIGTERM);
  const int status = program.wait(2000);
  QVERIFY2(status != -1, qPrintable("still running 2 s after SIGTERM: " + program.describe()));
  QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0,
           qPrintable(QStringLiteral("status %1 after SIGTERM, expected exit 0: %2")
                          .arg(status)
                          .arg(program.describe())));
  QVERIFY2(mutes() == 1, qPrintable(QStringLiteral("the mute was said %1 times, expected once: %2")
                                        .arg(mutes())
                                        .arg(program.describe())));
}

QTEST_GUILESS_MAIN(TestLiveServiceFeedback)
#include "test_live_service_feedback.moc"
