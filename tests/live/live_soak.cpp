// SPDX-License-Identifier: GPL-3.0-or-later
// The soak, run by scripts/soak.sh (make soak), never by CTest: many connects
// and disconnects through the window, then one long live run with the longest
// filter the taps field allows, switched on. It reports the callbacks, the
// blocks that PortAudio flagged and the process's memory, and fails when a
// block is flagged after the first second, when memory grows, or when the
// stream misses blocks.
//
// Environment (soak.sh sets all of it): OSTREL_JACK_STATE and
// OSTREL_FEEDER_ALSA_CONFIG as for the live tests, a feeder playing into the
// device "feeder" for the whole soak, SOAK_CYCLES (default 200) and SOAK_SECONDS
// (default 600).
#include "app/audio_filter_gui.h"
#include "jack_monitor.h"
#include "live_environment.h"
#include "modal_box_watcher.h"
#include "spectrum/input_spectrum_analyser_widget.h"
#include "spectrum/spectrum_analyser_widget.h"
#include "stderr_capture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace {

int environment_number(const char* name, int fallback) {
  bool ok = false;
  const int value = qEnvironmentVariableIntValue(name, &ok);
  return ok && value > 0 ? value : fallback;
}

// A field of /proc/self/status in kB (VmRSS, VmHWM), or -1.
long proc_status_kb(const char* field) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly | QIODevice::Text)) return -1;
  const QByteArray prefix = QByteArray(field) + ':';
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(prefix)) {
      return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
    }
  }
  return -1;
}

long max_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int open_descriptors() {
  return static_cast<int>(QDir(QStringLiteral("/proc/self/fd"))
                              .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                              .size());
}

bool rings_hold_a_block(AudioFilterGUI& window) {
  return !window.spectrum_buffer_input().empty();
}

bool select_devices(AudioFilterGUI& window, const QString& input, const QString& output) {
  const int input_entry = window.input_device_combo->findText(input);
  const int output_entry = window.output_device_combo->findText(output);
  if (input_entry < 0 || output_entry < 0) return false;
  window.input_device_combo->setCurrentIndex(input_entry);
  window.output_device_combo->setCurrentIndex(output_entry);
  return true;
}

// The memory that the soak may gain once it has warmed up, in kB: far below
// what a leak per cycle or per block would add up to over the run.
constexpr long allowed_growth_kb = 4096;

}  // namespace

class LiveSoak : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();

  void connect_disconnect_cycles();
  void long_run_with_the_longest_filter();

 private:
  std::optional<LiveEnvironment> environment_;
  std::unique_ptr<JackMonitor> monitor_;
  QTemporaryDir work_dir_;
  QString old_cwd_;
};

void LiveSoak::initTestCase() {
  QString error;
  environment_ = LiveEnvironment::load(&error);
  QVERIFY2(environment_, qPrintable(error));
  environment_->apply();
  monitor_ = std::make_unique<JackMonitor>(0);
  QVERIFY2(monitor_->ok(), qPrintable(monitor_->error()));
  QVERIFY2(monitor_->listen(), qPrintable(monitor_->error()));
  QVERIFY2(monitor_->wait_for_port(QStringLiteral("feeder:out_001"), 10000),
           "no feeder plays: start the soak with scripts/soak.sh");
  QVERIFY(work_dir_.isValid());
  old_cwd_ = QDir::currentPath();
  QVERIFY(QDir::setCurrent(work_dir_.path()));
}

void LiveSoak::cleanupTestCase() { QDir::setCurrent(old_cwd_); }

void LiveSoak::connect_disconnect_cycles() {
  const int cycles = environment_number("SOAK_CYCLES", 200);
  const int warm_up = std::min(10, cycles / 2);
  AudioFilterGUI window;
  ModalBoxWatcher boxes;
  QVERIFY2(select_devices(window, QStringLiteral("feeder"), QStringLiteral("system")),
           "'feeder' or 'system' is not listed");
  window.low_freq_input->setText(QStringLiteral("200"));
  window.high_freq_input->setText(QStringLiteral("2000"));
  window.taps_input->setText(QStringLiteral("101"));

  long rss_after_warm_up = 0;
  int descriptors_after_warm_up = 0;
  std::optional<StderrCapture> stderr_capture(std::in_place);
  QElapsedTimer clock;
  clock.start();
  for (int cycle = 0; cycle < cycles; ++cycle) {
    if (cycle == warm_up) {
      rss_after_warm_up = proc_status_kb("VmRSS");
      descriptors_after_warm_up = open_descriptors();
    }
    window.connect_stream_checkbox->setChecked(true);
    QVERIFY2(
        window.status_label->text().startsWith(QLatin1String("Status: Stream Connected")),
        qPrintable(
            QStringLiteral("cycle %1: status '%2'").arg(cycle).arg(window.status_label->text())));
    // Every second cycle with the filter on, so that both paths run.
    window.filter_active_checkbox->setChecked(cycle % 2 == 1);
    QTRY_VERIFY2_WITH_TIMEOUT(
        rings_hold_a_block(window),
        qPrintable(QStringLiteral("cycle %1: no block within 5 s").arg(cycle)), 5000);
    window.connect_stream_checkbox->setChecked(false);
    QVERIFY2(
        window.status_label->text() == QLatin1String("Status: Disconnected"),
        qPrintable(
            QStringLiteral("cycle %1: status '%2'").arg(cycle).arg(window.status_label->text())));
  }
  const qint64 elapsed_ms = clock.elapsed();
  // Counted while the capture still holds its two descriptors, as at warm-up.
  const int descriptors_end = open_descriptors();
  const QByteArray diagnostics = stderr_capture->text();
  stderr_capture.reset();
  // One configuration line per connect; any other line is a flagged block's.
  qsizetype configuration_lines = 0;
  QByteArrayList other_lines;
  for (const QByteArray& line : diagnostics.split('\n')) {
    if (line.isEmpty()) continue;
    if (line.startsWith("Audio stream configured with sample rate: 48000 Hz")) {
      ++configuration_lines;
    } else {
      other_lines << line;
    }
  }
  const long rss_end = proc_status_kb("VmRSS");
  const QStringList leftover_ports = monitor_->ports(QStringLiteral("^PortAudio"));

  qInfo(
      "soak cycles: %d connect/disconnect cycles in %.1f s; message boxes: %zu; configuration "
      "lines %lld, other lines on standard error (flagged blocks) %lld",
      cycles, static_cast<double>(elapsed_ms) / 1000.0, boxes.seen().size(),
      static_cast<long long>(configuration_lines), static_cast<long long>(other_lines.size()));
  if (!other_lines.isEmpty())
    qInfo("soak cycles: standard error:\n%s", other_lines.join('\n').constData());
  qInfo(
      "soak cycles: VmRSS %ld kB after %d cycles, %ld kB after %d; VmHWM %ld kB; open "
      "descriptors %d then %d; PortAudio ports left: %lld",
      rss_after_warm_up, warm_up, rss_end, cycles, proc_status_kb("VmHWM"),
      descriptors_after_warm_up, descriptors_end, static_cast<long long>(leftover_ports.size()));

  QVERIFY(boxes.seen().empty());
  QCOMPARE(configuration_lines, qsizetype{cycles});
  QVERIFY2(leftover_ports.isEmpty(), qPrintable(leftover_ports.join(' ')));
  QCOMPARE(descriptors_end, descriptors_after_warm_up);
  QVERIFY2(rss_end - rss_after_warm_up < allowed_growth_kb,
           qPrintable(QStringLiteral("VmRSS grew by %1 kB over %2 cycles")
                          .arg(rss_end - rss_after_warm_up)
                          .arg(cycles - warm_up)));
}

void LiveSoak::long_run_with_the_longest_filter() {
  const int seconds = environment_number("SOAK_SECONDS", 600);
  AudioFilterGUI window;
  ModalBoxWatcher boxes;
  QVERIFY2(select_devices(window, QStringLiteral("feeder"), QStringLiteral("system")),
           "'feeder' or 'system' is not listed");
  // The taps field takes at most 10000, which the design raises to 10001.
  window.low_freq_input->setText(QStringLiteral("200"));
  window.high_freq_input->setText(QStringLiteral("2000"));
  window.taps_input->setText(QStringLiteral("10000"));

  struct Sample {
    qint64 ms;
    std::uint64_t sounding_cycles;
    std::uint64_t xruns;
    qsizetype status_lines;
    long rss_kb;
  };
  std::vector<Sample> samples;
  StderrCapture stderr_capture;
  const auto status_lines = [&] {
    // The first line is the configuration line of the connect.
    return std::max<qsizetype>(0, stderr_capture.text().count('\n') - 1);
  };

  window.connect_stream_checkbox->setChecked(true);
  QCOMPARE(window.bandpass_coeffs().size(), std::size_t{10001});
  window.filter_active_checkbox->setChecked(true);
  QCOMPARE(window.status_label->text(), QStringLiteral("Status: Stream Connected, Filter Active"));
  QElapsedTimer clock;
  clock.start();
  const std::uint64_t cycles_at_start = monitor_->sounding_cycles();
  const std::uint64_t xruns_at_start = monitor_->xruns();

  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    samples.push_back({clock.elapsed(), monitor_->sounding_cycles() - cycles_at_start,
                       monitor_->xruns() - xruns_at_start, status_lines(),
                       proc_status_kb("VmRSS")});
    const Sample& last = samples.back();
    if (samples.size() % 60 == 0) {
      qInfo("soak run: %lld s, callbacks %llu, flagged blocks %lld, VmRSS %ld kB",
            static_cast<long long>(last.ms / 1000),
            static_cast<unsigned long long>(last.sounding_cycles),
            static_cast<long long>(last.status_lines), last.rss_kb);
    }
  });
  sampler.start(1000);
  QTRY_VERIFY_WITH_TIMEOUT(clock.elapsed() >= qint64{seconds} * 1000, (seconds + 60) * 1000);
  sampler.stop();
  const qint64 run_ms = clock.elapsed();
  const std::uint64_t callbacks = monitor_->sounding_cycles() - cycles_at_start;
  window.connect_stream_checkbox->setChecked(false);
  const QByteArray diagnostics = stderr_capture.text();
  QVERIFY(samples.size() >= 2);

  const double expected_callbacks = static_cast<double>(run_ms) / 1000.0 * 48000.0 / 2048.0;
  const qsizetype flagged_total = std::max<qsizetype>(0, diagnostics.count('\n') - 1);
  qsizetype flagged_in_first_second = 0;
  for (const Sample& sample : samples) {
    if (sample.ms <= 1500) flagged_in_first_second = sample.status_lines;
  }
  const qsizetype flagged_after_first_second = flagged_total - flagged_in_first_second;
  const Sample& first = samples.front();
  const Sample& last = samples.back();
  const Sample& reference = samples[std::min<std::size_t>(samples.size() - 1, 10)];

  qInfo(
      "soak run: %d taps, filter on, %.1f s: %llu callbacks (%.0f expected at 48000/2048 per "
      "second), server xruns %llu",
      static_cast<int>(window.bandpass_coeffs().size()), static_cast<double>(run_ms) / 1000.0,
      static_cast<unsigned long long>(callbacks), expected_callbacks,
      static_cast<unsigned long long>(last.xruns));
  qInfo("soak run: flagged blocks %lld in all, %lld after the first second",
        static_cast<long long>(flagged_total), static_cast<long long>(flagged_after_first_second));
  qInfo(
      "soak run: VmRSS %ld kB at %lld s, %ld kB at %lld s, %ld kB at the end; VmHWM %ld kB; "
      "ru_maxrss %ld kB",
      first.rss_kb, static_cast<long long>(first.ms / 1000), reference.rss_kb,
      static_cast<long long>(reference.ms / 1000), last.rss_kb, proc_status_kb("VmHWM"),
      max_rss_kb());
  if (flagged_total > 0) qInfo("soak run: standard error:\n%s", diagnostics.constData());

  QVERIFY(boxes.seen().empty());
  QVERIFY2(flagged_after_first_second == 0,
           qPrintable(QStringLiteral("%1 flagged blocks after the first second")
                          .arg(flagged_after_first_second)));
  // The output sounds two periods after the stream starts, and the count is
  // read about a period apart from the clock: a few blocks either way.
  QVERIFY2(static_cast<double>(callbacks) >= expected_callbacks - 4.0,
           qPrintable(QStringLiteral("%1 callbacks sounded, %2 expected")
                          .arg(callbacks)
                          .arg(expected_callbacks)));
  QVERIFY2(
      last.rss_kb - reference.rss_kb < allowed_growth_kb,
      qPrintable(
          QStringLiteral("VmRSS grew from %1 kB to %2 kB").arg(reference.rss_kb).arg(last.rss_kb)));
}

QTEST_MAIN(LiveSoak)
#include "live_soak.moc"
