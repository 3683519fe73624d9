// SPDX-License-Identifier: GPL-3.0-or-later
// A new filter for ostrel-live while it plays, on the JACK fixture: a two-tone
// signal (one tone in the first band, one in the second) plays through it, and
// a set on its control socket, or a SIGHUP after the settings file changed,
// moves it to the other band. The set is answered within 1 s; the first band's
// tone falls and the second's rises by more than 30 dB; the recording shows no
// run of silent frames and no click (the energy above 10 kHz stays where it is
// while the sound plays); no reconnect is made or said. The set rows run with
// 50 idle clients and a subscriber that never reads beside them, which must
// change none of it.
#include <signal.h>

#include <fftw3.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <vector>

#include "child_process.h"
#include "jack_signal_path.h"
#include "live_environment.h"
#include "recorded_stream.h"
#include "socket_client.h"
#include "stereo_signal.h"

namespace {

constexpr std::size_t window_frames = 2048;
// The two tones sit on bins of a 2048-frame window: 492.2 Hz, inside the first
// band (200 to 1000 Hz), and 1992.2 Hz, inside the second (1500 to 3000 Hz).
constexpr std::size_t first_bin = 21;
constexpr std::size_t second_bin = 85;
constexpr double tone_amplitude = 0.3;
constexpr std::size_t signal_seconds = 20;

int scaled(int ms) {
  bool ok = false;
  const int scale = qEnvironmentVariableIntValue("OSTREL_TIME_SCALE", &ok);
  return ok && scale > 1 ? ms * scale : ms;
}

StereoSignal two_tones(int rate) {
  StereoSignal signal;
  signal.rate = rate;
  const std::size_t frames = signal_seconds * static_cast<std::size_t>(rate);
  signal.left.resize(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / static_cast<double>(window_frames);
    signal.left[i] = static_cast<float>(
        tone_amplitude * (std::sin(2.0 * std::numbers::pi * first_bin * t) +
                          std::sin(2.0 * std::numbers::pi * second_bin * t)));
  }
  signal.right = signal.left;
  return signal;
}

QString settings_text(const QString& input, const QString& output, const QString& low,
                      const QString& high, int taps) {
  return QStringLiteral(
             "[FIR_CONFIG]\ninput_device_name = %1\noutput_device_name = %2\nlow_cutoff = %3\n"
             "high_cutoff = %4\ntaps = %5\n")
      .arg(input, output, low, high)
      .arg(taps);
}

// The level of one bin over a Hann-windowed window, in dB of full scale for a
// sine of amplitude 1 (the Hann window's coherent gain taken out).
double tone_db(std::span<const float> samples, std::size_t bin) {
  double re = 0.0;
  double im = 0.0;
  for (std::size_t i = 0; i < window_frames; ++i) {
    const double phase = 2.0 * std::numbers::pi * static_cast<double>(i) / window_frames;
    const double w = 0.5 - 0.5 * std::cos(phase);
    re += w * samples[i] * std::cos(phase * static_cast<double>(bin));
    im -= w * samples[i] * std::sin(phase * static_cast<double>(bin));
  }
  const double amplitude = 2.0 * std::hypot(re, im) / (0.5 * window_frames);
  return 20.0 * std::log10(std::max(amplitude, 1e-12));
}

// The energy above 10 kHz against the whole window's, in dB, for each
// Hann-windowed window of 2048 frames, a quarter window apart.
class HighBand {
 public:
  explicit HighBand(int rate) : rate_(rate) {
    in_ = fftw_alloc_real(window_frames);
    out_ = fftw_alloc_complex(window_frames / 2 + 1);
    plan_ = fftw_plan_dft_r2c_1d(static_cast<int>(window_frames), in_, out_, FFTW_ESTIMATE);
  }
  ~HighBand() {
    fftw_destroy_plan(plan_);
    fftw_free(in_);
    fftw_free(out_);
  }
  HighBand(const HighBand&) = delete;
  HighBand& operator=(const HighBand&) = delete;

  double ratio_db(std::span<const float> samples) {
    for (std::size_t i = 0; i < window_frames; ++i) {
      const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / window_frames);
      in_[i] = w * samples[i];
    }
    fftw_execute(plan_);
    const auto first_high =
        static_cast<std::size_t>(std::ceil(10000.0 * window_frames / static_cast<double>(rate_)));
    double all = 0.0;
    double high = 0.0;
    for (std::size_t k = 0; k <= window_frames / 2; ++k) {
      const double energy = out_[k][0] * out_[k][0] + out_[k][1] * out_[k][1];
      all += energy;
      if (k >= first_high) high += energy;
    }
    // A silent window has no click to show; any sound beside silence does.
    if (all == 0.0) return -400.0;
    return 10.0 * std::log10(std::max(high, 1e-300) / all);
  }

 private:
  int rate_;
  double* in_ = nullptr;
  fftw_complex* out_ = nullptr;
  fftw_plan plan_ = nullptr;
};

}  // namespace

class TestLiveServiceRetune : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void new_band_without_a_gap_data();
  void new_band_without_a_gap();

 private:
  std::optional<LiveEnvironment> environment_;
  std::unique_ptr<JackSignalPath> path_;
  QTemporaryDir signal_dir_;
  QString wav_path_;
  std::unique_ptr<QTemporaryDir> work_dir_;
};

void TestLiveServiceRetune::initTestCase() {
  QString error;
  environment_ = LiveEnvironment::load(&error);
  QVERIFY2(environment_, qPrintable(error));
  QVERIFY2(environment_->server() == LiveEnvironment::Server::jack, "a test of the JACK fixture");
  environment_->apply();
  path_ = std::make_unique<JackSignalPath>(*environment_, 10 * 48000);
  QVERIFY2(path_->ready(&error), qPrintable(error));
  QVERIFY(signal_dir_.isValid());
  wav_path_ = signal_dir_.filePath(QStringLiteral("two-tones.wav"));
  QVERIFY2(two_tones(environment_->rate()).write_wav(wav_path_, &error), qPrintable(error));
}

void TestLiveServiceRetune::init() {
  work_dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(work_dir_->isValid());
}

void TestLiveServiceRetune::cleanup() {
  QString ignored;
  path_->stop_recording(&ignored);
  path_->stop_feeding();
  work_dir_.reset();
}

void TestLiveServiceRetune::new_band_without_a_gap_data() {
  QTest::addColumn<int>("taps");
  QTest::addColumn<bool>("by_set");  // false: a SIGHUP after the file changed
  QTest::newRow("set, 1001 taps") << 1001 << true;
  QTest::newRow("set, 10001 taps") << 10001 << true;
  QTest::newRow("SIGHUP, 1001 taps") << 1001 << false;
}

void TestLiveServiceRetune::new_band_without_a_gap() {
  QFETCH(int, taps);
  QFETCH(bool, by_set);
  const int rate = environment_->rate();
  const QString input = path_->input_device();
  const QString output = path_->output_device();
  const QString settings_path = QDir(work_dir_->path()).filePath(QStringLiteral("FIRcfg.ini"));
  const QString socket_path = QDir(work_dir_->path()).filePath(QStringLiteral("control.sock"));
  const auto write_settings = [&](const QString& low, const QString& high) {
    QFile file(settings_path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(settings_text(input, output, low, high, taps).toUtf8()) > 0;
  };
  QVERIFY(write_settings(QStringLiteral("200"), QStringLiteral("1000")));

  QString error;
  QVERIFY2(path_->start_feeding(wav_path_, &error), qPrintable(error));
  ChildProcess program;
  QVERIFY2(program.start(QStringLiteral(OSTREL_LIVE_EXE),
                         {QStringLiteral("--settings"), settings_path, QStringLiteral("--control"),
                          socket_path},
                         QProcessEnvironment::systemEnvironment(), &error, ChildProcess::Stdio::null,
                         work_dir_->path()),
           qPrintable(error));
  QVERIFY2(QTest::qWaitFor([&] { return program.error_output().contains("ostrel-live: playing from"); },
                           scaled(10000)),
           qPrintable(program.describe()));
  QVERIFY2(path_->start_recording(&error), qPrintable(error));

  // Bad clients beside the good one: 50 that connect and say nothing, and a
  // subscriber that never reads a line.
  std::vector<std::unique_ptr<SocketClient>> idle;
  std::unique_ptr<SocketClient> stalled;
  if (by_set) {
    for (int i = 0; i < 50; ++i) idle.push_back(std::make_unique<SocketClient>(socket_path));
    stalled = std::make_unique<SocketClient>(socket_path);
    stalled->send_some("{\"cmd\": \"subscribe\"}\n");
  }
  QTest::qWait(1000);

  const QByteArray new_line = QStringLiteral("ostrel-live: playing from '%1' to '%2' at %3 Hz, band-pass "
                                             "1500 Hz to 3000 Hz, %4 taps\n")
                                  .arg(input, output)
                                  .arg(rate)
                                  .arg(taps)
                                  .toUtf8();
  if (by_set) {
    SocketClient client(socket_path);
    QVERIFY(client.connected());
    QElapsedTimer answered;
    answered.start();
    client.send_some("{\"cmd\": \"set\", \"low\": 1500, \"high\": 3000}\n");
    QVERIFY2(QTest::qWaitFor([&] {
               client.take();
               return !client.lines().isEmpty();
             }, scaled(5000)),
             qPrintable("no answer to the set: " + program.describe()));
    const qint64 ms = answered.elapsed();
    const QJsonObject answer = QJsonDocument::fromJson(client.lines().first()).object();
    QVERIFY2(answer.value("ok").toBool(), client.lines().first().constData());
    qInfo("the set was answered in %lld ms at %d taps", static_cast<long long>(ms), taps);
    QVERIFY2(ms < scaled(1000), qPrintable(QStringLiteral("answered after %1 ms").arg(ms)));
  } else {
    QVERIFY(write_settings(QStringLiteral("1500"), QStringLiteral("3000")));
    program.signal(SIGHUP);
  }
  QVERIFY2(QTest::qWaitFor([&] { return program.error_output().contains(new_line); }, scaled(5000)),
           qPrintable(program.describe()));
  QTest::qWait(1000);
  // What plays now: the new band, nothing added beyond the filter's delay on
  // JACK, and the two tones' peaks at the input since the last take (the
  // subscriber's levels take them every 0.1 s, so where it is there they may
  // cover no period at all).
  {
    SocketClient client(socket_path);
    client.send_some("{\"cmd\": \"status\"}\n");
    QVERIFY(QTest::qWaitFor([&] {
      client.take();
      return !client.lines().isEmpty();
    }, scaled(5000)));
    const QJsonObject status = QJsonDocument::fromJson(client.lines().first()).object();
    QCOMPARE(status.value("state").toString(), QStringLiteral("playing"));
    QCOMPARE(status.value("filter").toObject().value("low").toDouble(), 1500.0);
    QCOMPARE(status.value("filter").toObject().value("taps").toInt(), taps);
    QCOMPARE(status.value("latency_frames").toInt(), 0);
    for (const QJsonValue peak : status.value("peak_in").toArray()) {
      QVERIFY2(peak.toDouble() <= 0.61 && (by_set || peak.toDouble() > 0.5),
               qPrintable(QString::number(peak.toDouble())));
    }
  }
  QVERIFY2(path_->stop_recording(&error), qPrintable(error));
  program.signal(SIGTERM);
  QVERIFY2(program.wait(scaled(2000)) == 0, qPrintable(program.describe()));
  const QByteArray diagnostics = program.error_output();
  QVERIFY2(!diagnostics.contains("reconnected") && !diagnostics.contains("stopped"),
           qPrintable(program.describe()));

  const std::span<const float> left = path_->left();
  const std::span<const float> right = path_->right();
  const SoundSpan span = sounding_span(left, right);
  QVERIFY2(span.end - span.start > 3 * window_frames * 4, "too little sound recorded");
  // Not one silent stretch in the sound: a reopened stream leaves thousands.
  const std::size_t gap = first_silence(left, right, span.start, span.end, 8);
  QVERIFY2(gap == span.end, qPrintable(QStringLiteral("8 or more silent frames at frame %1 of %2")
                                           .arg(gap - span.start)
                                           .arg(span.end - span.start)));

  // The tones half a second into the sound, past the first filter's onset and
  // before the change, and in its last 2048 frames, each channel.
  const std::size_t half_second = static_cast<std::size_t>(rate) / 2;
  for (const std::span<const float> channel : {left, right}) {
    const std::span<const float> first = channel.subspan(span.start + half_second, window_frames);
    const std::span<const float> last = channel.subspan(span.end - window_frames, window_frames);
    const double first_falls = tone_db(first, first_bin) - tone_db(last, first_bin);
    const double second_rises = tone_db(last, second_bin) - tone_db(first, second_bin);
    qInfo("the first band's tone fell by %.1f dB, the second's rose by %.1f dB", first_falls,
          second_rises);
    QVERIFY2(first_falls > 30.0, qPrintable(QString::number(first_falls)));
    QVERIFY2(second_rises > 30.0, qPrintable(QString::number(second_rises)));
  }

  // No click: the energy above 10 kHz over the whole sound once the first
  // filter's onset is past, against what it is while the first filter plays
  // on its own (from a quarter to three quarters of a second into the sound).
  HighBand high_band(rate);
  const std::size_t hop = window_frames / 4;
  const std::size_t steady_start = span.start + half_second / 2;
  const std::size_t steady_end = span.start + 3 * half_second / 2;
  double steady = -400.0;
  double worst = -400.0;
  std::size_t worst_at = 0;
  for (std::size_t at = steady_start; at + window_frames <= span.end; at += hop) {
    const double ratio = std::max(high_band.ratio_db(left.subspan(at, window_frames)),
                                  high_band.ratio_db(right.subspan(at, window_frames)));
    if (at + window_frames <= steady_end) steady = std::max(steady, ratio);
    if (ratio > worst) {
      worst = ratio;
      worst_at = at - span.start;
    }
  }
  qInfo("energy above 10 kHz: %.1f dB below the sound while it plays, %.1f dB at the most "
        "(frame %zu)",
        -steady, -worst, worst_at);
  QVERIFY2(worst < steady + 20.0,
           qPrintable(QStringLiteral("a click: the energy above 10 kHz rose to %1 dB below the sound "
                                     "at frame %2, from %3 dB below while it played")
                          .arg(-worst)
                          .arg(worst_at)
                          .arg(-steady)));
}

QTEST_GUILESS_MAIN(TestLiveServiceRetune)
#include "test_live_service_retune.moc"
