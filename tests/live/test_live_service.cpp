// SPDX-License-Identifier: GPL-3.0-or-later
// ostrel-live against a real sound server, JACK or PipeWire (OSTREL_LIVE_SERVER),
// with no display: a known signal plays into the input device, ostrel-live
// streams it to the output device as its settings file says, and what the
// server then plays is recorded and compared, sample by sample, with the signal
// as the filter should have left it (the window's end-to-end rule). SIGTERM
// ends it with status 0 within 2 s; SIGHUP with new cut-offs changes the sound
// to the new filter without a break, and with refused values leaves it playing
// as before; a burst of SIGHUPs is one reload, and a SIGTERM after it is served
// at once.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>
#include <optional>

#include "child_process.h"
#include "diagnostic_lines.h"
#include "jack_signal_path.h"
#include "live_environment.h"
#include "pipewire_signal_path.h"
#include "recorded_stream.h"
#include "sample_retries.h"
#include "settings/filter_fields.h"
#include "stereo_signal.h"

namespace {

constexpr std::size_t signal_seconds = 20;
constexpr std::size_t recording_frames = signal_seconds * 48000;
// How long a run plays: about 60 blocks at 48 kHz.
constexpr int play_ms = 2500;

// The bounds that a user meets hold for the release build; a sanitizer build's
// test preset sets OSTREL_TIME_SCALE to stretch them.
int scaled(int ms) {
  bool ok = false;
  const int scale = qEnvironmentVariableIntValue("OSTREL_TIME_SCALE", &ok);
  return ok && scale > 1 ? ms * scale : ms;
}

QString settings_text(const QString& input, const QString& output, const QStringList& fields) {
  return QStringLiteral(
             "[GUI_CONFIG]\nx_pos = 100\ny_pos = 100\nwidth = 800\nheight = 300\n\n"
             "[FIR_CONFIG]\ninput_device_name = %1\noutput_device_name = %2\nlow_cutoff = %3\n"
             "high_cutoff = %4\ntaps = %5\n\n")
      .arg(input, output, fields.value(0), fields.value(1), fields.value(2));
}

bool write_settings_file(const QString& path, const QString& input, const QString& output,
                         const QStringList& fields) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) &&
         file.write(settings_text(input, output, fields).toUtf8()) > 0;
}

// The line ostrel-live writes when the sound starts; on PipeWire, where it is a
// node of the graph, with the delay that its node tells the graph.
QString start_line(const QString& input, const QString& output, int rate, const QStringList& fields,
                   std::size_t taps, bool on_pipewire) {
  const QString line = QStringLiteral("ostrel-live: playing from '%1' to '%2' at %3 Hz, ")
                           .arg(input, output)
                           .arg(rate);
  const std::size_t delay = fields.isEmpty() || taps == 0 ? 0 : (taps - 1) / 2;
  const QString latency =
      on_pipewire ? QStringLiteral("; its node tells the graph it adds %1 frames (%2 ms)")
                        .arg(delay)
                        .arg(1000.0 * static_cast<double>(delay) / rate, 0, 'f', 1)
                  : QString();
  if (fields.isEmpty()) return line + QStringLiteral("unfiltered (pass-through)") + latency;
  return line +
         QStringLiteral("band-pass %1 Hz to %2 Hz, %3 taps").arg(fields[0], fields[1]).arg(taps) +
         latency;
}

std::vector<double> designed(const QStringList& fields, int rate) {
  const ostrel::BandpassDesign design =
      ostrel::design_bandpass_from_texts(fields[0], fields[1], fields[2], rate);
  return design.refusal ? std::vector<double>() : design.coeffs;
}

// What the program wrote to its standard output, once it has ended.
QByteArray drained(int fd) {
  QByteArray bytes;
  char buffer[4096];
  ssize_t count = 0;
  while ((count = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, count);
  return bytes;
}

}  // namespace

class TestLiveService : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void plays_the_filtered_signal_data();
  void plays_the_filtered_signal();
  void reload_data();
  void reload();
  void a_burst_of_sighups_is_one_reload_and_sigterm_wins();

 private:
  // ostrel-live is a node of the server's own graph (PipeWire), not a client
  // through PortAudio.
  bool on_pipewire() const { return environment_->server() == LiveEnvironment::Server::pipewire; }
  // Starts ostrel-live in the work folder with the settings file, and waits for
  // its start line.
  bool start_program(ChildProcess& program, const QStringList& arguments, QString* error);
  // SIGTERM: status 0 within 2 s.
  void stop_program(ChildProcess& program);
  // A recorded run, tried again where its samples may have been lost on the
  // way (sample_retries.h).
  void with_retries(const std::function<void(RecordedRun*)>& run);

  std::optional<LiveEnvironment> environment_;
  std::unique_ptr<SignalPath> path_;
  StereoSignal signal_;
  QTemporaryDir signal_dir_;
  QString wav_path_;
  std::unique_ptr<QTemporaryDir> work_dir_;
  QString csv_dir_;
};

void TestLiveService::initTestCase() {
  QString error;
  environment_ = LiveEnvironment::load(&error);
  QVERIFY2(environment_, qPrintable(error));
  environment_->apply();
  // Nothing of a display reaches the program.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) qunsetenv(name);

  if (environment_->server() == LiveEnvironment::Server::jack) {
    auto jack = std::make_unique<JackSignalPath>(*environment_, recording_frames);
    QVERIFY2(jack->ready(&error), qPrintable(error));
    path_ = std::move(jack);
  } else {
    path_ = std::make_unique<PipewireSignalPath>(*environment_);
  }
  QVERIFY(signal_dir_.isValid());
  const int rate = environment_->rate();
  signal_ = StereoSignal::make(signal_seconds * static_cast<std::size_t>(rate), 20240613u, rate);
  wav_path_ = signal_dir_.filePath(QStringLiteral("signal.wav"));
  QVERIFY2(signal_.write_wav(wav_path_, &error), qPrintable(error));
  csv_dir_ = QDir::currentPath();
}

void TestLiveService::init() {
  work_dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(work_dir_->isValid());
}

void TestLiveService::cleanup() {
  if (path_ != nullptr) {
    QString ignored;
    path_->stop_recording(&ignored);
    path_->stop_feeding();
  }
  work_dir_.reset();
}

bool TestLiveService::start_program(ChildProcess& program, const QStringList& arguments,
                                    QString* error) {
  if (!program.start(QStringLiteral(OSTREL_LIVE_EXE), arguments,
                     QProcessEnvironment::systemEnvironment(), error, ChildProcess::Stdio::pipes,
                     work_dir_->path())) {
    return false;
  }
  if (!QTest::qWaitFor([&] { return program.error_output().contains("ostrel-live: playing from"); },
                       scaled(10000))) {
    *error = QStringLiteral("no start line within 10 s: %1").arg(program.describe());
    return false;
  }
  return true;
}

void TestLiveService::stop_program(ChildProcess& program) {
  QElapsedTimer stopping;
  stopping.start();
  program.signal(SIGTERM);
  const int status = program.wait(scaled(2000));
  QVERIFY2(status != -1, qPrintable("still running 2 s after SIGTERM: " + program.describe()));
  QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0,
           qPrintable(QStringLiteral("ended with status %1 after SIGTERM, expected exit 0: %2")
                          .arg(status)
                          .arg(program.describe())));
  qInfo("ended %lld ms after SIGTERM", static_cast<long long>(stopping.elapsed()));
  const QByteArray output = drained(program.output_fd());
  QVERIFY2(output.isEmpty(),
           qPrintable("standard output was not empty: " + QString::fromUtf8(output)));
}

void TestLiveService::with_retries(const std::function<void(RecordedRun*)>& run) {
  run_with_sample_retries(environment_->server() == LiveEnvironment::Server::pipewire, run, [this] {
    cleanup();
    init();
  });
}

void TestLiveService::plays_the_filtered_signal_data() {
  QTest::addColumn<QStringList>("fields");  // empty: --no-filter
  QTest::newRow("200 to 2000 Hz, 201 taps: the filter")
      << QStringList{QStringLiteral("200"), QStringLiteral("2000"), QStringLiteral("201")};
  QTest::newRow("--no-filter: a bit-exact copy") << QStringList();
}

void TestLiveService::plays_the_filtered_signal() {
  QFETCH(QStringList, fields);
  with_retries([&](RecordedRun* recorded) {
    const int rate = environment_->rate();
    const QString input = path_->input_device();
    const QString output = path_->output_device();
    {
      QFile file(QDir(work_dir_->path()).filePath(QStringLiteral("FIRcfg.ini")));
      QVERIFY(file.open(QIODevice::WriteOnly));
      // --no-filter plays through whatever the file says of the filter.
      file.write(
          settings_text(input, output, fields.isEmpty() ? QStringList{"abc", "", ""} : fields)
              .toUtf8());
    }
    const std::vector<double> coeffs =
        fields.isEmpty() ? std::vector<double>() : designed(fields, rate);

    QString error;
    QVERIFY2(path_->start_feeding(wav_path_, &error), qPrintable(error));
    QVERIFY2(path_->start_recording(&error), qPrintable(error));
    ChildProcess program;
    QVERIFY2(start_program(program, fields.isEmpty() ? QStringList{"--no-filter"} : QStringList{},
                           &error),
             qPrintable(error));
    QTest::qWait(play_ms);
    stop_program(program);
    if (QTest::currentTestFailed()) return;
    QVERIFY2(path_->stop_recording(&error), qPrintable(error));

    const DiagnosticLines lines = DiagnosticLines::check(
        program.error_output(),
        start_line(input, output, rate, fields, coeffs.size(), on_pipewire()).toUtf8());
    QVERIFY2(lines.faults.isEmpty(), qPrintable(lines.faults));
    if (lines.flagged_blocks > 0) qInfo("%d blocks of the run were flagged", lines.flagged_blocks);
    recorded->blocks_flagged = lines.flagged_blocks > 0;

    const RecordedStream recording{path_->left(), path_->right(), path_->fed_left(),
                                   path_->fed_right()};
    const SoundSpan span = sounding_span(recording.left, recording.right);
    QVERIFY2(span.start < span.end, "the recording is silent: the stream played nothing");
    recorded->sample_fault = compare_with_signal(
        signal_, recording, span, {coeffs, true, rate}, csv_dir_,
        fields.isEmpty() ? QStringLiteral("live-copy") : QStringLiteral("live-filtered"));
  });
}

void TestLiveService::reload_data() {
  QTest::addColumn<QStringList>("first");
  QTest::addColumn<QStringList>("reloaded");
  QTest::addColumn<bool>("refused");
  const QStringList narrow{QStringLiteral("500"), QStringLiteral("1500"), QStringLiteral("151")};
  QTest::newRow("new cut-offs: the new filter takes over while the sound plays")
      << narrow << QStringList{QStringLiteral("200"), QStringLiteral("2000"), QStringLiteral("201")}
      << false;
  QTest::newRow("refused values: the old filter plays on, unbroken")
      << narrow << QStringList{QStringLiteral("abc"), QStringLiteral("2000"), QStringLiteral("101")}
      << true;
}

void TestLiveService::reload() {
  QFETCH(QStringList, first);
  QFETCH(QStringList, reloaded);
  QFETCH(bool, refused);
  with_retries([&](RecordedRun* recorded) {
    const int rate = environment_->rate();
    const QString input = path_->input_device();
    const QString output = path_->output_device();
    const QString settings_path = QDir(work_dir_->path()).filePath(QStringLiteral("FIRcfg.ini"));
    const auto write_settings = [&](const QStringList& fields) {
      return write_settings_file(settings_path, input, output, fields);
    };
    QVERIFY(write_settings(first));
    const std::vector<double> first_coeffs = designed(first, rate);
    const std::vector<double> reloaded_coeffs = designed(reloaded, rate);

    QString error;
    QVERIFY2(path_->start_feeding(wav_path_, &error), qPrintable(error));
    ChildProcess program;
    QVERIFY2(start_program(program, {QStringLiteral("--settings"), settings_path}, &error),
             qPrintable(error));
    // The recording begins while the first filter plays.
    QVERIFY2(path_->start_recording(&error), qPrintable(error));
    QVERIFY(write_settings(reloaded));
    program.signal(SIGHUP);
    const QByteArray reload_line =
        refused ? ("ostrel-live: low_cutoff 'abc' in settings file '" + settings_path +
                   "': is not a plain number of Hz; the stream plays on as it was")
                      .toUtf8()
                : start_line(input, output, rate, reloaded, reloaded_coeffs.size(), on_pipewire())
                      .toUtf8();
    QVERIFY2(QTest::qWaitFor([&] { return program.error_output().contains(reload_line + '\n'); },
                             scaled(5000)),
             qPrintable("no line '" + QString::fromUtf8(reload_line) +
                        "' within 5 s: " + program.describe()));
    QTest::qWait(play_ms);
    stop_program(program);
    if (QTest::currentTestFailed()) return;
    QVERIFY2(path_->stop_recording(&error), qPrintable(error));

    // The first start line, the reload's line, and otherwise only flagged blocks.
    QByteArray diagnostics = program.error_output();
    diagnostics.replace(diagnostics.indexOf(reload_line + '\n', 1), reload_line.size() + 1, "");
    const DiagnosticLines lines = DiagnosticLines::check(
        diagnostics,
        start_line(input, output, rate, first, first_coeffs.size(), on_pipewire()).toUtf8());
    QVERIFY2(lines.faults.isEmpty(), qPrintable(lines.faults));
    recorded->blocks_flagged = lines.flagged_blocks > 0;

    const RecordedStream recording{path_->left(), path_->right(), path_->fed_left(),
                                   path_->fed_right()};
    const SoundSpan span = sounding_span(recording.left, recording.right);
    QVERIFY2(span.start < span.end, "the recording is silent");
    // The sound never breaks off: a refused reload leaves the stream alone, and
    // an accepted one hands the new filter to it while it plays. A silent
    // stretch is a gap in the sound like any other sample fault: the
    // program's, or a cycle that PipeWire's graph dropped (retried there).
    const std::size_t gap =
        first_silence(recording.left, recording.right, span.start, span.end, 64);
    if (gap != span.end) {
      recorded->sample_fault = QStringLiteral("the sound broke off at frame %1 of %2 after a %3 reload")
                                   .arg(gap - span.start)
                                   .arg(span.end - span.start)
                                   .arg(refused ? QStringLiteral("refused") : QStringLiteral("taken"));
      return;
    }
    if (refused) {
      // The first sound reaches the server's output a few blocks after the start
      // line, so the recording may hold the stream's live start (silence before
      // it) or begin while it plays.
      const bool from_live_start = span.start > 0;
      recorded->sample_fault =
          compare_with_signal(signal_, recording, span, {first_coeffs, from_live_start, rate},
                              csv_dir_, QStringLiteral("live-reload-refused"));
      return;
    }
    // The new filter's line comes once it plays alone, its cross-fade over:
    // the last second is the new filter's plain convolution, sample by sample.
    const auto second = static_cast<std::size_t>(rate);
    QVERIFY2(span.end - span.start > 2 * second, "less than 2 s of sound recorded");
    recorded->sample_fault =
        compare_with_signal(signal_, recording, {span.end - second, span.end},
                            {reloaded_coeffs, false, rate}, csv_dir_, QStringLiteral("live-reloaded"));
  });
}

void TestLiveService::a_burst_of_sighups_is_one_reload_and_sigterm_wins() {
  const int rate = environment_->rate();
  const QString input = path_->input_device();
  const QString output = path_->output_device();
  const QString settings_path = QDir(work_dir_->path()).filePath(QStringLiteral("FIRcfg.ini"));
  const auto write_settings = [&](const QStringList& fields) {
    return write_settings_file(settings_path, input, output, fields);
  };
  const QStringList first{QStringLiteral("500"), QStringLiteral("1500"), QStringLiteral("151")};
  const QStringList reloaded{QStringLiteral("200"), QStringLiteral("2000"), QStringLiteral("201")};
  QVERIFY(write_settings(first));
  QString error;
  // The input device is the feeder's.
  QVERIFY2(path_->start_feeding(wav_path_, &error), qPrintable(error));
  ChildProcess program;
  QVERIFY2(start_program(program, {QStringLiteral("--settings"), settings_path}, &error),
           qPrintable(error));
  QVERIFY(write_settings(reloaded));
  // 30 in 0.4 s, as a script's loop sends them.
  for (int i = 0; i < 30; ++i) {
    program.signal(SIGHUP);
    QTest::qSleep(13);
  }
  const QByteArray reload_line =
      start_line(input, output, rate, reloaded, 201, on_pipewire()).toUtf8() + '\n';
  QVERIFY2(QTest::qWaitFor([&] { return program.error_output().contains(reload_line); }, scaled(5000)),
           qPrintable("no reload within 5 s of the burst: " + program.describe()));
  stop_program(program);
  if (QTest::currentTestFailed()) return;

  const QByteArray diagnostics = program.error_output();
  QVERIFY2(diagnostics.count("ostrel-live: playing from") == 2,
           qPrintable("expected the start line and one reload: " + program.describe()));
  QVERIFY2(!diagnostics.contains("did not answer"), qPrintable(program.describe()));
}

QTEST_GUILESS_MAIN(TestLiveService)
#include "test_live_service.moc"
