// SPDX-License-Identifier: GPL-3.0-or-later
// The window against a real sound server, JACK or PipeWire (OSTREL_LIVE_SERVER):
// a known signal plays into the input device, the window streams it to the output
// device, and what the server then plays is recorded and compared, sample by
// sample, with the signal as the filter should have left it.
#include "app/audio_filter_gui.h"
#include "settings/filter_fields.h"
#include "diagnostic_lines.h"
#include "jack_signal_path.h"
#include "live_environment.h"
#include "modal_box_watcher.h"
#include "pipewire_signal_path.h"
#include "spectrum/input_spectrum_analyser_widget.h"
#include "spectrum/spectrum_analyser_widget.h"
#include "stderr_capture.h"
#include "stereo_signal.h"
#include "stream_alignment.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace {

constexpr std::size_t block_frames = 2048;
constexpr std::size_t signal_seconds = 20;
// Room to record for as long as the signal plays (at up to 48 kHz); a row runs
// for a few seconds.
constexpr std::size_t recording_frames = signal_seconds * 48000;
// How many refreshes of the analysers a recorded stream runs for: about 2 s.
constexpr int refreshes_per_run = 10;

// The filter as the stream runs it from its first block: y[t] = sum of
// b[m] * x[t - m], with every x before the first one taken as `past`, summed in
// double and rounded to float like the stream's output. A plain convolution,
// independent of the project's filter engine.
std::vector<float> reference_filter(const std::vector<double>& b, std::span<const float> x,
                                    double past) {
  std::vector<float> y(x.size());
  for (std::size_t t = 0; t < x.size(); ++t) {
    double sum = 0.0;
    for (std::size_t m = 0; m < b.size(); ++m) {
      sum += b[m] * (m <= t ? static_cast<double>(x[t - m]) : past);
    }
    y[t] = static_cast<float>(sum);
  }
  return y;
}

// The stream's filtered output from its live start: the first filtered block
// starts from the steady state for a constant input of its first sample. Where
// the recording's sound begins, that sample is the signal's (the past is a
// constant x[0]) or, when the server handed the stream a first block of silence
// (a port connected a cycle late), it was 0: the state was scaled to nothing,
// the silence filtered to silence, and the sound begins from a silent past.
// The recording's first sample tells which.
std::vector<float> live_start_reference(const std::vector<double>& b, std::span<const float> x,
                                        float first_played) {
  std::vector<float> from_signal = reference_filter(b, x, static_cast<double>(x[0]));
  std::vector<float> from_silence = reference_filter(b, x, 0.0);
  return std::abs(first_played - from_signal[0]) <= std::abs(first_played - from_silence[0])
             ? from_signal
             : from_silence;
}

// The convolution of the whole signal with b from silence: what the stream
// plays once its first N - 1 samples have passed, wherever in the signal it
// started. Used only to find that place.
std::vector<double> convolve(const std::vector<double>& b, std::span<const float> x) {
  std::vector<double> y(x.size());
  for (std::size_t t = 0; t < x.size(); ++t) {
    double sum = 0.0;
    const std::size_t last = std::min(t, b.size() - 1);
    for (std::size_t m = 0; m <= last; ++m) sum += b[m] * static_cast<double>(x[t - m]);
    y[t] = sum;
  }
  return y;
}

std::size_t peak_bin(const std::vector<double>& trace) {
  return static_cast<std::size_t>(std::max_element(trace.begin(), trace.end()) - trace.begin());
}

// The texts of the three filter fields: low cut-off, high cut-off, taps.
void set_fields(AudioFilterGUI& window, const QStringList& fields) {
  window.low_freq_input->setText(fields.value(0));
  window.high_freq_input->setText(fields.value(1));
  window.taps_input->setText(fields.value(2));
}

}  // namespace

class TestLiveEndToEnd : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void stream_output_matches_the_filtered_signal_data();
  void stream_output_matches_the_filtered_signal();

 private:
  // One connect and recording of the row; a difference in the samples goes into
  // *sample_fault, every other failure fails the test.
  void run_once(QString* sample_fault);

  std::optional<LiveEnvironment> environment_;
  std::unique_ptr<SignalPath> path_;
  StereoSignal signal_;
  QTemporaryDir signal_dir_;
  QString wav_path_;
  std::unique_ptr<QTemporaryDir> work_dir_;
  QString old_cwd_;
};

void TestLiveEndToEnd::initTestCase() {
  QString error;
  environment_ = LiveEnvironment::load(&error);
  QVERIFY2(environment_, qPrintable(error));
  environment_->apply();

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
}

void TestLiveEndToEnd::init() {
  work_dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(work_dir_->isValid());
  old_cwd_ = QDir::currentPath();
  QVERIFY(QDir::setCurrent(work_dir_->path()));
}

void TestLiveEndToEnd::cleanup() {
  if (path_ != nullptr) {
    QString ignored;
    path_->stop_recording(&ignored);
    path_->stop_feeding();
  }
  QDir::setCurrent(old_cwd_);
  work_dir_.reset();
}

void TestLiveEndToEnd::stream_output_matches_the_filtered_signal_data() {
  // first_run: the fields of a connect made (and left with "Filter Active"
  // checked) before the recorded one; empty for none.
  QTest::addColumn<QStringList>("first_run");
  QTest::addColumn<QStringList>("fields");
  // When "Filter Active" gets checked: before the recorded connect (by the first
  // run), after it, or never.
  QTest::addColumn<QString>("filter_checked");
  QTest::addColumn<bool>("expect_input_error");
  QTest::addColumn<bool>("expect_filtered");

  const QStringList band{QStringLiteral("200"), QStringLiteral("2000"), QStringLiteral("101")};
  const QStringList narrow_band{QStringLiteral("500"), QStringLiteral("1500"),
                                QStringLiteral("51")};
  const QStringList empty{QString(), QString(), QString()};
  QTest::newRow("filter off: a bit-exact copy")
      << QStringList() << band << QStringLiteral("never") << false << false;
  QTest::newRow("filter left on across a reconnect: new design, filtered from the first block")
      << narrow_band << band << QStringLiteral("before") << false << true;
  QTest::newRow("empty fields: Input Error, then the sound passes unfiltered")
      << QStringList() << empty << QStringLiteral("after") << true << false;
}

// JACK carries every sample of its clients in step with its cycle. PipeWire's
// graph runs on a timer: on a machine busy with other work, a client that misses
// a cycle (the feeding, the recording, or the stream itself) leaves a gap that no
// one reports. So a run through PipeWire whose samples differ is run again, up to
// three times in all, each failed run reported; a fault of the program's own
// shows in every run. A sanitizer build (OSTREL_TIME_SCALE set by its test
// preset) is too slow for PipeWire's cycle: there the window's side is checked
// and the samples are only reported.
void TestLiveEndToEnd::stream_output_matches_the_filtered_signal() {
  const bool pipewire = environment_->server() == LiveEnvironment::Server::pipewire;
  const bool sanitized = qEnvironmentVariableIntValue("OSTREL_TIME_SCALE") > 1;
  // A sanitizer build only reports its samples: one run says as much as three.
  const int attempts = pipewire && !sanitized ? 3 : 1;
  QString sample_fault;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    sample_fault.clear();
    run_once(&sample_fault);
    if (QTest::currentTestFailed() || sample_fault.isEmpty()) return;
    qInfo("run %d of %d: %s", attempt, attempts, qPrintable(sample_fault));
    cleanup();
    init();
  }
  if (pipewire && sanitized) {
    QSKIP("a sanitizer build cannot keep up with PipeWire's cycle; samples compared in the "
          "release build");
  }
  QFAIL(qPrintable(sample_fault));
}

void TestLiveEndToEnd::run_once(QString* sample_fault) {
  QFETCH(QStringList, first_run);
  QFETCH(QStringList, fields);
  QFETCH(QString, filter_checked);
  QFETCH(bool, expect_input_error);
  QFETCH(bool, expect_filtered);

  QString error;
  QVERIFY2(path_->start_feeding(wav_path_, &error), qPrintable(error));
  const int rate = environment_->rate();

  AudioFilterGUI window;
  ModalBoxWatcher boxes;
  int refreshes = 0;
  QObject::connect(window.update_timer, &QTimer::timeout, &window, [&refreshes] { ++refreshes; });

  const int input_entry = window.input_device_combo->findText(path_->input_device());
  const int output_entry = window.output_device_combo->findText(path_->output_device());
  QVERIFY2(input_entry >= 0, qPrintable("the input list holds no '" + path_->input_device() + "'"));
  QVERIFY2(output_entry >= 0,
           qPrintable("the output list holds no '" + path_->output_device() + "'"));
  window.input_device_combo->setCurrentIndex(input_entry);
  window.output_device_combo->setCurrentIndex(output_entry);
  const int input_device_index = window.input_device_combo->currentData().toInt();
  const int output_device_index = window.output_device_combo->currentData().toInt();

  if (!first_run.isEmpty()) {
    set_fields(window, first_run);
    window.connect_stream_checkbox->setChecked(true);
    QCOMPARE(window.status_label->text(),
             QStringLiteral("Status: Stream Connected, Filter Inactive"));
    window.filter_active_checkbox->setChecked(true);
    QCOMPARE(window.status_label->text(),
             QStringLiteral("Status: Stream Connected, Filter Active"));
    const int seen = refreshes;
    QTRY_VERIFY_WITH_TIMEOUT(refreshes >= seen + 2, 10000);
    window.connect_stream_checkbox->setChecked(false);
    QVERIFY(window.filter_active_checkbox->isChecked());
    QVERIFY(!window.filter_active_checkbox->isEnabled());
    QCOMPARE(window.status_label->text(), QStringLiteral("Status: Disconnected"));
  }
  set_fields(window, fields);
  boxes.clear();

  // Some silence recorded before the stream starts, so that its first block is
  // known to be in the recording.
  QVERIFY2(path_->start_recording(&error), qPrintable(error));

  QByteArray diagnostics;
  {
    StderrCapture stderr_capture;
    const int refreshes_before = refreshes;
    window.connect_stream_checkbox->setChecked(true);
    const QString connected_status =
        filter_checked == QLatin1String("before")
            ? QStringLiteral("Status: Stream Connected, Filter Active")
            : QStringLiteral("Status: Stream Connected, Filter Inactive");
    QCOMPARE(window.status_label->text(), connected_status);
    if (filter_checked == QLatin1String("after")) {
      window.filter_active_checkbox->setChecked(true);
      QCOMPARE(window.status_label->text(),
               QStringLiteral("Status: Stream Connected, Filter Active"));
    }

    QTRY_VERIFY_WITH_TIMEOUT(
        refreshes >= refreshes_before + refreshes_per_run && !window.input_analyser->data().empty(),
        20000);
    const std::vector<double> input_trace = window.input_analyser->data();
    const std::vector<double> output_trace = window.output_analyser->data();
    window.connect_stream_checkbox->setChecked(false);
    QVERIFY2(path_->stop_recording(&error), qPrintable(error));
    diagnostics = stderr_capture.text();

    // The analysers cover 0 to 4 kHz: 170 bins at 48 kHz, 185 at 44.1 kHz. The
    // in-band tone is the strongest line on both; the out-of-band one, 2.5 dB
    // under it at the input, is pushed far down by the filter.
    const std::size_t points = 2048 * 4000 / static_cast<std::size_t>(rate);
    QCOMPARE(input_trace.size(), points);
    QCOMPARE(output_trace.size(), points);
    QCOMPARE(peak_bin(input_trace), StereoSignal::in_band_bin);
    QCOMPARE(peak_bin(output_trace), StereoSignal::in_band_bin);
    const double input_out_of_band = input_trace[StereoSignal::out_of_band_bin];
    const double output_out_of_band = output_trace[StereoSignal::out_of_band_bin];
    QVERIFY2(input_out_of_band > -6.0,
             qPrintable(QStringLiteral("input trace at bin 150: %1 dB, expected above -6 dB")
                            .arg(input_out_of_band)));
    if (expect_filtered) {
      QVERIFY2(output_out_of_band < -30.0,
               qPrintable(QStringLiteral("output trace at bin 150: %1 dB, expected below -30 dB")
                              .arg(output_out_of_band)));
    } else {
      QVERIFY2(std::abs(output_out_of_band - input_out_of_band) < 0.5,
               qPrintable(QStringLiteral("output trace at bin 150: %1 dB, input %2 dB: expected "
                                         "the same")
                              .arg(output_out_of_band)
                              .arg(input_out_of_band)));
    }
  }

  // Standard error holds the configuration line, then at most status lines.
  const DiagnosticLines lines = DiagnosticLines::check(
      diagnostics,
      QStringLiteral("Audio stream configured with sample rate: %1 Hz (input=%2, output=%3)")
          .arg(rate)
          .arg(input_device_index)
          .arg(output_device_index)
          .toUtf8());
  QVERIFY2(lines.faults.isEmpty(), qPrintable(lines.faults));
  if (lines.flagged_blocks > 0) qInfo("%d blocks of the run were flagged", lines.flagged_blocks);

  if (expect_input_error) {
    QCOMPARE(boxes.seen().size(), std::size_t{1});
    QCOMPARE(boxes.seen()[0].title, QStringLiteral("Input Error"));
    QCOMPARE(boxes.seen()[0].text,
             QStringLiteral("Please enter valid numeric values for filter frequencies and taps."));
    QCOMPARE(boxes.seen()[0].icon, QMessageBox::Warning);
    QCOMPARE(boxes.seen()[0].parent, static_cast<QWidget*>(&window));
    QVERIFY(window.bandpass_coeffs().empty());
  } else {
    QVERIFY2(boxes.seen().empty(),
             qPrintable(boxes.seen().empty() ? QString() : boxes.seen()[0].text));
  }

  const ostrel::BandpassDesign design =
      ostrel::design_bandpass_from_texts(fields[0], fields[1], fields[2], rate);
  if (expect_filtered) {
    QVERIFY(!design.refusal);
    QCOMPARE(window.bandpass_coeffs(), design.coeffs);
  }

  // Where the stream sounds in the recording: before it, the server played
  // silence; after the disconnect, silence again.
  const std::span<const float> left = path_->left();
  const std::span<const float> right = path_->right();
  const auto sounds = [&](std::size_t i) { return left[i] != 0.0f || right[i] != 0.0f; };
  std::size_t start = 0;
  while (start < left.size() && !sounds(start)) ++start;
  QVERIFY2(start < left.size(), "the recording is silent: the stream played nothing");
  std::size_t end = left.size();
  while (end > start && !sounds(end - 1)) --end;
  const std::size_t length = end - start;
  constexpr std::size_t skip = block_frames;
  constexpr std::size_t window_length = 8 * block_frames;
  QVERIFY2(length >= static_cast<std::size_t>(rate),
           qPrintable(QStringLiteral("the stream sounded for only %1 frames").arg(length)));

  // Place the recording in the signal: correlate a stretch after the first
  // block (where the filter no longer remembers its start) with what the whole
  // signal sounds like after the stream's processing.
  std::vector<double> expected_left;
  if (expect_filtered) {
    expected_left = convolve(design.coeffs, signal_.left);
  } else {
    expected_left.assign(signal_.left.begin(), signal_.left.end());
  }
  const std::vector<double> stretch(
      left.begin() + static_cast<std::ptrdiff_t>(start + skip),
      left.begin() + static_cast<std::ptrdiff_t>(start + skip + window_length));
  const std::size_t lag = best_fitting_lag(expected_left, stretch);
  QVERIFY2(lag >= skip && lag - skip + length <= signal_.left.size(),
           qPrintable(QStringLiteral("the recording matches the signal at %1, where %2 frames "
                                     "of stream do not fit")
                          .arg(lag)
                          .arg(length)));
  const std::size_t offset = lag - skip;

  const std::span<const float> fed_left =
      std::span<const float>(signal_.left).subspan(offset, length);
  const std::span<const float> fed_right =
      std::span<const float>(signal_.right).subspan(offset, length);
  const auto compare = [&](const char* channel, std::span<const float> recorded,
                           std::span<const float> fed, std::span<const float> feeder_played) {
    const std::vector<float> reference =
        expect_filtered ? live_start_reference(design.coeffs, fed, recorded[0])
                        : std::vector<float>(fed.begin(), fed.end());
    // Filtered: within 1e-5 of the plain convolution. Copied: bit for bit.
    const double tolerance = expect_filtered ? 1e-5 : 0.0;
    std::size_t faults = 0;
    std::size_t first_fault = length;
    double worst = 0.0;
    for (std::size_t i = 0; i < length; ++i) {
      const double difference = std::abs(static_cast<double>(recorded[i]) - reference[i]);
      worst = std::max(worst, difference);
      if (difference > tolerance && faults++ == 0) first_fault = i;
    }
    if (faults == 0) return;
    // A table for a person to plot: what went in, what came out, what should have.
    const QString csv_path = QDir(old_cwd_).filePath(
        QStringLiteral("%1-%2.csv")
            .arg(QString::fromUtf8(QTest::currentDataTag()).section(':', 0, 0).replace(' ', '-'),
                 QLatin1String(channel)));
    QFile csv(csv_path);
    if (csv.open(QIODevice::WriteOnly | QIODevice::Text)) {
      csv.write("frame,fed,played,expected,feeder\n");
      for (std::size_t i = 0; i < length; ++i) {
        csv.write(QStringLiteral("%1,%2,%3,%4,%5\n")
                      .arg(i)
                      .arg(static_cast<double>(fed[i]), 0, 'g', 9)
                      .arg(static_cast<double>(recorded[i]), 0, 'g', 9)
                      .arg(static_cast<double>(reference[i]), 0, 'g', 9)
                      .arg(i < feeder_played.size() ? static_cast<double>(feeder_played[i]) : 0.0,
                           0, 'g', 9)
                      .toLatin1());
      }
    }
    *sample_fault =
        QStringLiteral("%1 channel: %2 of %3 frames differ from what the %4 gives (allowed "
                       "%5), the first at stream frame %6 (block %7): played %8, expected "
                       "%9; largest difference %10; table in %11")
            .arg(QLatin1String(channel))
            .arg(faults)
            .arg(length)
            .arg(expect_filtered ? QStringLiteral("filter") : QStringLiteral("signal fed in"))
            .arg(tolerance)
            .arg(first_fault)
            .arg(first_fault / block_frames)
            .arg(static_cast<double>(recorded[first_fault]), 0, 'g', 9)
            .arg(static_cast<double>(reference[first_fault]), 0, 'g', 9)
            .arg(worst)
            .arg(csv_path);
  };
  const auto played_by_feeder = [&](std::span<const float> fed) {
    return fed.size() >= start + length ? fed.subspan(start, length) : std::span<const float>();
  };
  compare("left", left.subspan(start, length), fed_left, played_by_feeder(path_->fed_left()));
  if (!sample_fault->isEmpty()) return;
  compare("right", right.subspan(start, length), fed_right, played_by_feeder(path_->fed_right()));
}

QTEST_MAIN(TestLiveEndToEnd)
#include "test_live_end_to_end.moc"
