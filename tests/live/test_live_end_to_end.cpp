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
#include "recorded_stream.h"
#include "sample_retries.h"
#include "spectrum/input_spectrum_analyser_widget.h"
#include "spectrum/spectrum_analyser_widget.h"
#include "stderr_capture.h"
#include "stereo_signal.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr std::size_t signal_seconds = 20;
// Room to record for as long as the signal plays (at up to 48 kHz); a row runs
// for a few seconds.
constexpr std::size_t recording_frames = signal_seconds * 48000;
// How many refreshes of the analysers a recorded stream runs for: about 2 s.
constexpr int refreshes_per_run = 10;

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
  // One connect and recording of the row; a difference in the samples, and
  // whether blocks were flagged, go into *recorded; every other failure fails the
  // test.
  void run_once(RecordedRun* recorded);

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

// A row is tried again when its samples may have been lost on the way
// (sample_retries.h).
void TestLiveEndToEnd::stream_output_matches_the_filtered_signal() {
  run_with_sample_retries(
      environment_->server() == LiveEnvironment::Server::pipewire,
      [this](RecordedRun* recorded) { run_once(recorded); },
      [this] {
        cleanup();
        init();
      });
}

void TestLiveEndToEnd::run_once(RecordedRun* recorded) {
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
  recorded->blocks_flagged = lines.flagged_blocks > 0;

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
  const RecordedStream recording{path_->left(), path_->right(), path_->fed_left(),
                                 path_->fed_right()};
  const SoundSpan span = sounding_span(recording.left, recording.right);
  QVERIFY2(span.start < span.end, "the recording is silent: the stream played nothing");
  QVERIFY2(span.end - span.start >= static_cast<std::size_t>(rate),
           qPrintable(
               QStringLiteral("the stream sounded for only %1 frames").arg(span.end - span.start)));
  const std::vector<double> coeffs = expect_filtered ? design.coeffs : std::vector<double>();
  recorded->sample_fault = compare_with_signal(
      signal_, recording, span, {coeffs, true, rate}, old_cwd_,
      QString::fromUtf8(QTest::currentDataTag()).section(':', 0, 0).replace(' ', '-'));
}

QTEST_MAIN(TestLiveEndToEnd)
#include "test_live_end_to_end.moc"
