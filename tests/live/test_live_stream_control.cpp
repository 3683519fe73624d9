// SPDX-License-Identifier: GPL-3.0-or-later
// Stream control against a real sound server: connects that are refused, what
// a connect and a disconnect leave behind, a reconnect, and the close of a
// connected window.
#include "app/audio_filter_gui.h"
#include "settings/filter_fields.h"
#include "diagnostic_lines.h"
#include "jack_monitor.h"
#include "live_environment.h"
#include "modal_box_watcher.h"
#include "signal_feeder.h"
#include "spectrum/input_spectrum_analyser_widget.h"
#include "spectrum/spectrum_analyser_widget.h"
#include "stderr_capture.h"
#include "stereo_signal.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

namespace {

// Drives the application's window through its own widgets against a running sound server, and
// checks after each connect, refusal, disconnect and close that the window's parts agree with one
// another. The fault helpers describe a whole window state as text, empty when all is well, while
// a separate JACK monitor tells whether a stream is really open. Each test runs in a fresh working
// folder, because the settings file is named relative to it, and a stale file written just before
// an action proves that the action saved. Environment, monitor and test signal are made once and
// shared, so a test has to leave no stream open for the next one.
const QString settings_file = QStringLiteral("FIRcfg.ini");

// The ports of PortAudio's JACK client exist exactly while a stream is open.
const QString portaudio_ports = QStringLiteral("^PortAudio");

// Asked only for the disconnected state: while a stream runs, the rings may be full or empty at a
// given moment, so connected_faults() leaves them out.
bool rings_empty(AudioFilterGUI& window) {
  return window.spectrum_buffer_input().empty() && window.spectrum_buffer_output().empty();
}

// Every way in which the window differs from the Disconnected state, or an
// empty text.
QString disconnected_faults(AudioFilterGUI& window) {
  // Faults are gathered instead of returned at the first one, so a failing test prints the whole
  // difference, such as "'Connect stream' is checked; the taps field is greyed".
  QStringList faults;
  if (window.connect_stream_checkbox->isChecked()) faults << "'Connect stream' is checked";
  if (!window.input_device_combo->isEnabled()) faults << "the input list is greyed";
  if (!window.output_device_combo->isEnabled()) faults << "the output list is greyed";
  if (!window.low_freq_input->isEnabled()) faults << "the low cut-off field is greyed";
  if (!window.high_freq_input->isEnabled()) faults << "the high cut-off field is greyed";
  if (!window.taps_input->isEnabled()) faults << "the taps field is greyed";
  // Only whether the box can be used counts here, not whether it is checked, since its check may
  // outlast a disconnect.
  if (window.filter_active_checkbox->isEnabled()) faults << "'Filter Active' is usable";
  if (window.status_label->text() != QLatin1String("Status: Disconnected")) {
    faults << "the status reads '" + window.status_label->text() + "'";
  }
  if (window.update_timer->isActive()) faults << "the refresh timer runs";
  if (!window.input_analyser->data().empty()) faults << "the input analyser shows a trace";
  if (!window.output_analyser->data().empty()) faults << "the output analyser shows a trace";
  if (!rings_empty(window)) faults << "a spectrum ring holds spectra";
  // The stream handle is not part of this list; tests that depend on it compare stream() with
  // nullptr themselves.
  return faults.join(QStringLiteral("; "));
}

// The counterpart of disconnected_faults(). It leaves out the status text, which depends on
// "Filter Active", and the traces, which are still empty right after a connect.
QString connected_faults(AudioFilterGUI& window) {
  QStringList faults;
  if (!window.connect_stream_checkbox->isChecked()) faults << "'Connect stream' is unchecked";
  if (window.input_device_combo->isEnabled()) faults << "the input list is usable";
  if (window.output_device_combo->isEnabled()) faults << "the output list is usable";
  if (window.low_freq_input->isEnabled()) faults << "the low cut-off field is usable";
  if (window.high_freq_input->isEnabled()) faults << "the high cut-off field is usable";
  if (window.taps_input->isEnabled()) faults << "the taps field is usable";
  if (!window.filter_active_checkbox->isEnabled()) faults << "'Filter Active' is greyed";
  if (!window.update_timer->isActive()) faults << "the refresh timer is stopped";
  if (window.stream() == nullptr) faults << "no stream handle";
  return faults.join(QStringLiteral("; "));
}

// The settings file as the window would write it now, or why it is not so.
QString settings_faults(const AudioFilterGUI& window) {
  // The relative name leads into the test's own folder, so this must run before cleanup() goes
  // back to the old one.
  QFile file(settings_file);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return "no settings file was written";
  const QString text = QString::fromLocal8Bit(file.readAll());
  QStringList faults;
  // The expected lines come from the widgets as they stand now, so call this before selecting
  // other devices or changing the fields after the save.
  const QStringList lines{"input_device_name = " + window.input_device_combo->currentText(),
                          "output_device_name = " + window.output_device_combo->currentText(),
                          "low_cutoff = " + window.low_freq_input->text(),
                          "high_cutoff = " + window.high_freq_input->text(),
                          "taps = " + window.taps_input->text()};
  for (const QString& line : lines) {
    // Whole lines are compared, so "taps = 1011" does not pass for "taps = 101". Further lines in
    // the file, and their order, do not matter.
    if (!text.split(QLatin1Char('\n')).contains(line)) faults << "no line '" + line + "'";
  }
  return faults.isEmpty() ? QString() : faults.join("; ") + " in:\n" + text;
}

// The rate is fixed in the text, so the server has to run at 48000 Hz. The numbers are device
// indexes, not positions in the lists, and the line end is left to the caller.
QByteArray configured_line(int input, int output) {
  return QStringLiteral("Audio stream configured with sample rate: 48000 Hz (input=%1, output=%2)")
      .arg(input)
      .arg(output)
      .toUtf8();
}

// A settings file that no save would write, so that a save shows.
bool write_stale_settings() {
  QFile file(settings_file);
  // The text is 8 bytes long, so a short write counts as a failure. The file is closed when the
  // function returns, before the window can write to it. If no save follows, settings_faults()
  // misses all five of its lines.
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write("[stale]\n") == 8;
}

// Both names are looked up before either list changes, so a false result leaves the selection as
// it was. findText() gives -1 for a name that is not listed.
bool select_devices(AudioFilterGUI& window, const QString& input, const QString& output) {
  const int input_entry = window.input_device_combo->findText(input);
  const int output_entry = window.output_device_combo->findText(output);
  if (input_entry < 0 || output_entry < 0) return false;
  window.input_device_combo->setCurrentIndex(input_entry);
  window.output_device_combo->setCurrentIndex(output_entry);
  return true;
}

// The values go in as text, so the settings file and the filter design can be compared with
// exactly what the fields hold.
void set_band(AudioFilterGUI& window, const QString& low, const QString& high,
              const QString& taps) {
  window.low_freq_input->setText(low);
  window.high_freq_input->setText(high);
  window.taps_input->setText(taps);
}

}  // namespace

// Qt Test runs the private slots as tests in the order declared, with init() and cleanup() around
// each test and each data row. If initTestCase() fails, no test runs.
class TestLiveStreamControl : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void connect_without_device_is_refused_data();
  void connect_without_device_is_refused();
  void stream_that_cannot_open_is_refused();
  void connect_and_disconnect();
  void reconnect_starts_afresh();
  void close_while_connected();

 private:
  // Filled by initTestCase(), since loading can fail and has to be reported from inside a test
  // function.
  std::optional<LiveEnvironment> environment_;
  // A pointer, because the monitor may be made only after the environment has been applied.
  std::unique_ptr<JackMonitor> monitor_;
  QTemporaryDir signal_dir_;
  QString wav_path_;
  // Started by a single test but stopped in cleanup(), so it also ends when that test fails
  // halfway.
  SignalFeeder feeder_;
  // Made anew for each test, so no settings file passes from one test to the next.
  std::unique_ptr<QTemporaryDir> work_dir_;
  QString old_cwd_;
};

void TestLiveStreamControl::initTestCase() {
  QString error;
  environment_ = LiveEnvironment::load(&error);
  QVERIFY2(environment_, qPrintable(error));
  // Applied before the monitor and the first window are made, so both start under the same
  // environment.
  environment_->apply();
  monitor_ = std::make_unique<JackMonitor>(0);
  QVERIFY2(monitor_->ok(), qPrintable(monitor_->error()));

  QVERIFY(signal_dir_.isValid());
  wav_path_ = signal_dir_.filePath(QStringLiteral("signal.wav"));
  QVERIFY2(StereoSignal::make(30 * StereoSignal::default_rate, 7u).write_wav(wav_path_, &error),
           qPrintable(error));
}

void TestLiveStreamControl::init() {
  work_dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(work_dir_->isValid());
  // The old folder is noted before the change, and the change comes before a test makes its
  // window, so the window never sees a settings file from elsewhere.
  old_cwd_ = QDir::currentPath();
  QVERIFY(QDir::setCurrent(work_dir_->path()));
}

void TestLiveStreamControl::cleanup() {
  feeder_.stop();
  // The working folder is left before the directory is removed, so the process does not stand in a
  // deleted folder. This also runs after a failed check, which only returns from the test
  // function.
  QDir::setCurrent(old_cwd_);
  work_dir_.reset();
}

void TestLiveStreamControl::connect_without_device_is_refused_data() {
  QTest::addColumn<QString>("lists");
  QTest::newRow("input list holds only its placeholder") << QStringLiteral("no input");
  QTest::newRow("output list holds only its placeholder") << QStringLiteral("no output");
  QTest::newRow("no device at all") << QStringLiteral("none");
  // A cleared list has no current entry at all, unlike one with a placeholder. Its currentData()
  // is an invalid QVariant, whose toInt() is 0, the index of a real device, so this case must be
  // told apart from device 0.
  QTest::newRow("input list empty") << QStringLiteral("empty input");
  QTest::newRow("output list empty") << QStringLiteral("empty output");
}

void TestLiveStreamControl::connect_without_device_is_refused() {
  QFETCH(QString, lists);
  AudioFilterGUI window;
  // Made before the connect: a modal box holds up setChecked() until it is dismissed, and the
  // watcher is what dismisses it.
  ModalBoxWatcher boxes;
  // Real devices are selected first, so the refusal below comes from the change made to the lists
  // and not from a server without devices.
  QVERIFY2(select_devices(window, QStringLiteral("system"), QStringLiteral("system")),
           "the server's device 'system' is not listed");

  // Each description has channels in one direction only: four for capture here, two for playback
  // in the next. Filling the lists with just one of them leaves the other list with its
  // placeholder.
  const ostrel::DeviceDescription capture{0, "system", 4, 0};
  const ostrel::DeviceDescription playback{0, "system", 0, 2};
  if (lists == QLatin1String("no input")) window.fill_device_lists({{playback}, {}});
  if (lists == QLatin1String("no output")) window.fill_device_lists({{capture}, {}});
  if (lists == QLatin1String("none")) window.fill_device_lists({});
  if (lists == QLatin1String("empty input")) window.input_device_combo->clear();
  if (lists == QLatin1String("empty output")) window.output_device_combo->clear();
  // The band is a usable one, so the devices are the only reason left for a refusal.
  set_band(window, QStringLiteral("200"), QStringLiteral("2000"), QStringLiteral("101"));
  QVERIFY(write_stale_settings());

  QByteArray diagnostics;
  {
    // The capture spans just the connect, and its text is read while it still exists.
    StderrCapture stderr_capture;
    // The handler runs inside setChecked(), box included, so the outcome can be checked on the
    // next line without an event loop.
    window.connect_stream_checkbox->setChecked(true);
    diagnostics = stderr_capture.text();
  }

  QCOMPARE(boxes.seen().size(), std::size_t{1});
  const ModalBoxWatcher::Seen& box = boxes.seen()[0];
  QCOMPARE(box.title, QStringLiteral("Device Error"));
  QCOMPARE(box.text, QStringLiteral("Selected input or output device not found."));
  QCOMPARE(box.icon, QMessageBox::Warning);
  QCOMPARE(box.parent, static_cast<QWidget*>(&window));
  const QString faults = disconnected_faults(window);
  QVERIFY2(faults.isEmpty(), qPrintable(faults));
  QVERIFY(window.stream() == nullptr);
  // The server's own view: a refused connect must not have opened a stream, even for a window that
  // reports none.
  QVERIFY2(monitor_->ports(portaudio_ports).isEmpty(),
           qPrintable(monitor_->ports(portaudio_ports).join(' ')));
  // The settings are saved before the devices are looked at.
  const QString settings = settings_faults(window);
  QVERIFY2(settings.isEmpty(), qPrintable(settings));
  // Nothing is printed, not even the configuration line, which shows that the refusal came before
  // the sample rate was reported.
  QCOMPARE(diagnostics, QByteArray());
}

void TestLiveStreamControl::stream_that_cannot_open_is_refused() {
  QString error;
  // The feeder plays before the window is made, because "monofeed" has to be in the window's list
  // for the selection below.
  QVERIFY2(feeder_.start(SignalFeeder::Kind::mono, wav_path_, *environment_, *monitor_, &error),
           qPrintable(error));
  AudioFilterGUI window;
  ModalBoxWatcher boxes;
  // A device with one capture channel: a two-channel stream cannot open it.
  QVERIFY2(select_devices(window, QStringLiteral("monofeed"), QStringLiteral("system")),
           "the device 'monofeed' is not listed while the mono feeder plays");
  // The index of "monofeed" depends on the server's listing, so it is read from the list for the
  // expected configuration line.
  const int input_index = window.input_device_combo->currentData().toInt();
  const int output_index = window.output_device_combo->currentData().toInt();
  set_band(window, QStringLiteral("200"), QStringLiteral("2000"), QStringLiteral("101"));
  QVERIFY(write_stale_settings());

  QByteArray diagnostics;
  {
    StderrCapture stderr_capture;
    window.connect_stream_checkbox->setChecked(true);
    diagnostics = stderr_capture.text();
  }

  QCOMPARE(boxes.seen().size(), std::size_t{1});
  const ModalBoxWatcher::Seen& box = boxes.seen()[0];
  QCOMPARE(box.title, QStringLiteral("Stream Error"));
  // The prefix is 30 characters long, so a longer text means that a reason follows it.
  QVERIFY2(
      box.text.startsWith(QLatin1String("Failed to start audio stream: ")) && box.text.size() > 30,
      qPrintable(box.text));
  QCOMPARE(box.icon, QMessageBox::Critical);
  QCOMPARE(box.parent, static_cast<QWidget*>(&window));
  const QString faults = disconnected_faults(window);
  QVERIFY2(faults.isEmpty(), qPrintable(faults));
  QVERIFY(window.stream() == nullptr);
  // The rate taken for the failed open stays in the window; the refusal does not reset it.
  QCOMPARE(window.sample_rate, std::int64_t{48000});
  QVERIFY2(monitor_->ports(portaudio_ports).isEmpty(),
           qPrintable(monitor_->ports(portaudio_ports).join(' ')));
  const QString settings = settings_faults(window);
  QVERIFY2(settings.isEmpty(), qPrintable(settings));
  // The rate was taken and reported before the open failed, and no block ran.
  QCOMPARE(diagnostics, configured_line(input_index, output_index) + '\n');

  // The window is usable again: another input device connects.
  boxes.clear();
  QVERIFY(select_devices(window, QStringLiteral("system"), QStringLiteral("system")));
  window.connect_stream_checkbox->setChecked(true);
  // The message looks at the list again before indexing it, as it may be built even when the check
  // holds.
  QVERIFY2(boxes.seen().empty(),
           qPrintable(boxes.seen().empty() ? QString() : boxes.seen()[0].text));
  QCOMPARE(window.status_label->text(),
           QStringLiteral("Status: Stream Connected, Filter Inactive"));
  // Ends the stream here, as the next test begins by checking that PortAudio has no ports.
  window.connect_stream_checkbox->setChecked(false);
}

void TestLiveStreamControl::connect_and_disconnect() {
  AudioFilterGUI window;
  ModalBoxWatcher boxes;
  // Timeouts arrive only while the event loop runs, so checks made straight after setChecked() see
  // the window before any refresh.
  int refreshes = 0;
  QObject::connect(window.update_timer, &QTimer::timeout, &window, [&refreshes] { ++refreshes; });
  // "system" is device 0, the first that PortAudio lists: index 0 is a device
  // like any other.
  QVERIFY(select_devices(window, QStringLiteral("system"), QStringLiteral("system")));
  // Compared as a QVariant, since an invalid one differs from 0 here but would pass as 0 after
  // toInt().
  QCOMPARE(window.input_device_combo->currentData(), QVariant(0));
  QCOMPARE(window.output_device_combo->currentData(), QVariant(0));
  set_band(window, QStringLiteral("200"), QStringLiteral("2000"), QStringLiteral("101"));
  QCOMPARE(window.status_label->text(), QStringLiteral("Status: Disconnected"));
  QVERIFY(monitor_->ports(portaudio_ports).isEmpty());

  QByteArray diagnostics;
  {
    StderrCapture stderr_capture;
    window.connect_stream_checkbox->setChecked(true);
    QVERIFY2(boxes.seen().empty(),
             qPrintable(boxes.seen().empty() ? QString() : boxes.seen()[0].text));
    QString faults = connected_faults(window);
    QVERIFY2(faults.isEmpty(), qPrintable(faults));
    QCOMPARE(window.status_label->text(),
             QStringLiteral("Status: Stream Connected, Filter Inactive"));
    QCOMPARE(window.sample_rate, std::int64_t{48000});
    QVERIFY(!monitor_->ports(portaudio_ports).isEmpty());

    // "Filter Active" changes the second half of the status and the flag, nothing else.
    window.filter_active_checkbox->setChecked(true);
    QCOMPARE(window.status_label->text(),
             QStringLiteral("Status: Stream Connected, Filter Active"));
    QVERIFY(window.filter_active().load());
    window.filter_active_checkbox->setChecked(false);
    QCOMPARE(window.status_label->text(),
             QStringLiteral("Status: Stream Connected, Filter Inactive"));
    QVERIFY(!window.filter_active().load());
    faults = connected_faults(window);
    QVERIFY2(faults.isEmpty(), qPrintable(faults));

    // The refresh brings traces of the bins below 4 kHz.
    QTRY_VERIFY_WITH_TIMEOUT(refreshes >= 3 && !window.input_analyser->data().empty(), 10000);
    // With the filter inactive the output analyser is still fed, and both traces have to cover the
    // same number of bins.
    QCOMPARE(window.input_analyser->data().size(), std::size_t{170});
    QCOMPARE(window.output_analyser->data().size(), std::size_t{170});

    // The disconnect falls within the capture, so lines written while the stream stops are checked
    // too.
    window.connect_stream_checkbox->setChecked(false);
    diagnostics = stderr_capture.text();
  }
  const QString faults = disconnected_faults(window);
  QVERIFY2(faults.isEmpty(), qPrintable(faults));
  QVERIFY(window.stream() == nullptr);
  QVERIFY2(monitor_->ports(portaudio_ports).isEmpty(),
           qPrintable(monitor_->ports(portaudio_ports).join(' ')));
  // The configuration line, then at most status lines.
  const DiagnosticLines lines = DiagnosticLines::check(diagnostics, configured_line(0, 0));
  QVERIFY2(lines.faults.isEmpty(), qPrintable(lines.faults));
  // Flagged blocks are only noted: a busy machine can cause them without the window being at
  // fault.
  if (lines.flagged_blocks > 0) qInfo("%d blocks of the run were flagged", lines.flagged_blocks);
}

void TestLiveStreamControl::reconnect_starts_afresh() {
  AudioFilterGUI window;
  ModalBoxWatcher boxes;
  int refreshes = 0;
  QObject::connect(window.update_timer, &QTimer::timeout, &window, [&refreshes] { ++refreshes; });
  QVERIFY(select_devices(window, QStringLiteral("system"), QStringLiteral("system")));
  set_band(window, QStringLiteral("200"), QStringLiteral("2000"), QStringLiteral("101"));

  window.connect_stream_checkbox->setChecked(true);
  // The filter is switched on before the wait, so filtered blocks have run and both analysers have
  // something for the disconnect to clear.
  window.filter_active_checkbox->setChecked(true);
  QTRY_VERIFY_WITH_TIMEOUT(refreshes >= 2 && !window.output_analyser->data().empty(), 10000);
  window.connect_stream_checkbox->setChecked(false);

  QString faults = disconnected_faults(window);
  QVERIFY2(faults.isEmpty(), qPrintable(faults));
  // "Filter Active" keeps its check through the disconnect, greyed.
  QVERIFY(window.filter_active_checkbox->isChecked());
  QVERIFY(window.filter_active().load());
  // The states that the filtered blocks carried live in the audio process;
  // the window keeps the design's starting values for the next connect.
  const std::vector<double> first_start = ostrel::steady_state(window.bandpass_coeffs());
  // The vectors are compared with ==, so each value must match exactly, not within a tolerance.
  QCOMPARE(window.bp_state_left(), first_start);

  // All three fields change, the number of taps too, so a design or state left from the first
  // connect cannot pass the checks below.
  set_band(window, QStringLiteral("300"), QStringLiteral("3000"), QStringLiteral("51"));
  window.connect_stream_checkbox->setChecked(true);
  QVERIFY2(boxes.seen().empty(),
           qPrintable(boxes.seen().empty() ? QString() : boxes.seen()[0].text));
  // At once, before any refresh: the filter's status, empty analysers, and the
  // filter designed from the new fields.
  QCOMPARE(window.status_label->text(), QStringLiteral("Status: Stream Connected, Filter Active"));
  QVERIFY(window.input_analyser->data().empty());
  QVERIFY(window.output_analyser->data().empty());
  const ostrel::BandpassDesign design = ostrel::design_bandpass_from_texts(
      QStringLiteral("300"), QStringLiteral("3000"), QStringLiteral("51"), 48000);
  // A refused design would make the comparison below meaningless, so it is ruled out first.
  QVERIFY(!design.refusal);
  QCOMPARE(window.bandpass_coeffs(), design.coeffs);
  faults = connected_faults(window);
  QVERIFY2(faults.isEmpty(), qPrintable(faults));

  // The states were made for the new design (the sound test shows that they
  // start from its steady state).
  QCOMPARE(window.bp_state_left().size(), design.coeffs.size() - 1);
  // With 51 taps this is 50 values, where the first design's 101 taps needed 100.
  QCOMPARE(window.bp_state_right().size(), design.coeffs.size() - 1);

  // The counter runs on from the first connect, so the wait is for one refresh more than now: with
  // 2 seen, for the third.
  const int seen = refreshes;
  QTRY_VERIFY_WITH_TIMEOUT(refreshes >= seen + 1 && !window.output_analyser->data().empty(), 10000);
  window.connect_stream_checkbox->setChecked(false);
  faults = disconnected_faults(window);
  QVERIFY2(faults.isEmpty(), qPrintable(faults));
}

void TestLiveStreamControl::close_while_connected() {
  AudioFilterGUI window;
  ModalBoxWatcher boxes;
  int refreshes = 0;
  QObject::connect(window.update_timer, &QTimer::timeout, &window, [&refreshes] { ++refreshes; });
  QVERIFY(select_devices(window, QStringLiteral("system"), QStringLiteral("system")));
  set_band(window, QStringLiteral("250"), QStringLiteral("2500"), QStringLiteral("75"));
  // The window has to be visible, because the event loop ends by itself only when the last visible
  // window closes.
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  window.connect_stream_checkbox->setChecked(true);
  QTRY_VERIFY_WITH_TIMEOUT(refreshes >= 1 && !window.input_analyser->data().empty(), 10000);
  QVERIFY(!monitor_->ports(portaudio_ports).isEmpty());
  // Written after the connect, which has already saved the same values; otherwise the check at the
  // end would pass even if the close saved nothing.
  QVERIFY(write_stale_settings());

  // The window closes from inside the event loop, as a click on its close button
  // would; the loop ends with 0 when the last window has closed.
  QTimer::singleShot(0, &window, &QWidget::close);
  // If the close does not end the loop within ten seconds, it ends with 99, so a hang becomes a
  // failed comparison instead of a stalled run.
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  deadline.start(10000);
  const int exit_status = QApplication::exec();
  deadline.stop();

  QCOMPARE(exit_status, 0);
  QVERIFY(!window.isVisible());
  // The window lives on the stack and outlasts its close, so its fields can still be read for the
  // comparison.
  const QString settings = settings_faults(window);
  QVERIFY2(settings.isEmpty(), qPrintable(settings));
  // The stream was stopped and closed: PortAudio's ports are gone.
  QVERIFY2(monitor_->ports(portaudio_ports).isEmpty(),
           qPrintable(monitor_->ports(portaudio_ports).join(' ')));
  QVERIFY(boxes.seen().empty());
}

QTEST_MAIN(TestLiveStreamControl)
#include "test_live_stream_control.moc"
