// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/audio_filter_gui.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDoubleValidator>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/diagnostics.h"
#include "audio/client/live_event_text.h"
#include "dsp/bandpass_design.h"
#include "dsp/spectrum_average.h"
#include "settings/filter_fields.h"
#include "settings/ini_document.h"
#include "settings/settings_file.h"
#include "spectrum/input_spectrum_analyser_widget.h"
#include "spectrum/spectrum_analyser_widget.h"

namespace {

// Builds the main window of a bandpass filter and ties its fields to a live audio stream. Ticking
// the connect box saves the settings, renews the device lists if needed, checks the sample rate,
// designs the coefficients and starts the stream. Unticking it tears the stream down, and a failed
// connect or a lost stream unticks it from code, so these take the same path as the user. While
// connected, one timer averages spectra for the two analysers and another polls for events.
// Settings are read in the constructor and written at connect and at close.
constexpr std::size_t spectrum_length = ostrel::BlockProcessor::block_frames;

// How often the watch timer looks at the running stream.
constexpr int stream_watch_interval_ms = 100;

// Every text of the status line.
constexpr const char* status_disconnected = "Status: Disconnected";
// The three texts are also listed in reserve_width_for_every_status; a new one must be added there
// too, or the left column may shift when it is shown.
constexpr const char* status_filter_active = "Status: Stream Connected, Filter Active";
constexpr const char* status_filter_inactive = "Status: Stream Connected, Filter Inactive";

// The status line keeps the width of its widest text, so that the left column,
// and with it both analysers, stay where they are when the status changes.
void reserve_width_for_every_status(QLabel* label) {
  // The size hint follows the text the label holds, so each status has to be set in turn to be
  // measured. The text shown before is put back afterwards.
  const QString shown = label->text();
  int widest = 0;
  for (const char* text : {status_disconnected, status_filter_active, status_filter_inactive}) {
    label->setText(QString::fromLatin1(text));
    widest = std::max(widest, label->sizeHint().width());
  }
  label->setText(shown);
  label->setMinimumWidth(widest);
}

// Carries a refused rate check or a refused start out of the try block in connect_stream, so that
// both end in the same message and the same untick as a standard exception.
class StreamFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "a.ini" gives "a.ini.bak" in the same folder. load_config announces this name and save_config
// copies to it, so both must take it from here.
QString settings_backup_name(const QString& settings_file) {
  return settings_file + QStringLiteral(".bak");
}

}  // namespace

AudioFilterGUI::AudioFilterGUI() : AudioFilterGUI(QString::fromLatin1(ostrel::settings_file_name)) {}

// The order of the body matters. The widgets must exist before the device lists are filled, and
// the lists must be filled before load_config looks up the saved names in them. The analysers and
// timers come last, although disconnect_stream uses them, so nothing before that point may tick or
// untick the connect box.
AudioFilterGUI::AudioFilterGUI(QString settings_file_path)
    : QMainWindow(nullptr),
      spectrum_buffer_input_(spectrum_length),
      spectrum_buffer_output_(spectrum_length),
      taken_input(spectrum_length),
      taken_output(spectrum_length),
      settings_file(std::move(settings_file_path)) {
  setWindowTitle(QStringLiteral("Ostrel Bandpass FIR Audio Filter"));
  // These values stand when there is no settings file or its geometry cannot be read; otherwise
  // load_config moves and resizes the window.
  setGeometry(100, 100, 800, 300);

  auto* central_widget = new QWidget(this);
  setCentralWidget(central_widget);
  auto* main_h_layout = new QHBoxLayout(central_widget);
  main_h_layout->setObjectName(QStringLiteral("main_h_layout"));

  auto* left_v_layout = new QVBoxLayout();
  left_v_layout->setObjectName(QStringLiteral("left_v_layout"));
  left_v_layout->setAlignment(Qt::AlignTop);

  auto* device_group_box = new QGroupBox(QStringLiteral("Audio Devices"));
  device_group_box->setObjectName(QStringLiteral("device_group_box"));
  auto* device_v_layout = new QVBoxLayout();
  device_v_layout->setObjectName(QStringLiteral("device_v_layout"));
  auto* input_label = new QLabel(QStringLiteral("Audio Input Device:"));
  input_label->setObjectName(QStringLiteral("input_label"));
  input_device_combo = new QComboBox();
  auto* output_label = new QLabel(QStringLiteral("Audio Output Device:"));
  output_label->setObjectName(QStringLiteral("output_label"));
  output_device_combo = new QComboBox();
  status_label = new QLabel(QString::fromLatin1(status_disconnected));
  reserve_width_for_every_status(status_label);
  device_v_layout->addWidget(input_label);
  device_v_layout->addWidget(input_device_combo);
  device_v_layout->addWidget(output_label);
  device_v_layout->addWidget(output_device_combo);
  device_v_layout->addWidget(status_label);
  device_group_box->setLayout(device_v_layout);

  auto* frequency_group_box = new QGroupBox(QStringLiteral("FIR configuration"));
  frequency_group_box->setObjectName(QStringLiteral("frequency_group_box"));
  auto* frequency_form_layout = new QFormLayout();
  frequency_form_layout->setObjectName(QStringLiteral("frequency_form_layout"));
  // One validator serves both cutoff fields. It restrains typing only: setText in load_config goes
  // past it, so a loaded text may lie outside 0 to 20000 and is first judged when the filter is
  // designed.
  frequency_validator = new QDoubleValidator(0.0, 20000.0, 2, this);
  taps_validator = new QIntValidator(1, 10000, this);
  low_freq_input = new QLineEdit();
  low_freq_input->setValidator(frequency_validator);
  low_freq_input->setPlaceholderText(QStringLiteral("e.g., 200"));
  high_freq_input = new QLineEdit();
  high_freq_input->setValidator(frequency_validator);
  high_freq_input->setPlaceholderText(QStringLiteral("e.g., 2000"));
  taps_input = new QLineEdit();
  taps_input->setValidator(taps_validator);
  taps_input->setPlaceholderText(QStringLiteral("e.g., 101"));
  frequency_form_layout->addRow(QStringLiteral("Low Cutoff (Hz):"), low_freq_input);
  frequency_form_layout->addRow(QStringLiteral("High Cutoff (Hz):"), high_freq_input);
  frequency_form_layout->addRow(QStringLiteral("Number of Taps:"), taps_input);
  frequency_group_box->setLayout(frequency_form_layout);

  connect_stream_checkbox = new QCheckBox(QStringLiteral("Connect stream"));
  filter_active_checkbox = new QCheckBox(QStringLiteral("Filter Active"));
  // Usable only while the connect box is ticked; toggle_stream switches it. It keeps its tick
  // while disabled, and the next connect starts the stream in that state.
  filter_active_checkbox->setEnabled(false);
  auto* checkbox_h_layout = new QHBoxLayout();
  checkbox_h_layout->setObjectName(QStringLiteral("checkbox_h_layout"));
  checkbox_h_layout->addWidget(connect_stream_checkbox);
  checkbox_h_layout->addWidget(filter_active_checkbox);
  checkbox_h_layout->addStretch(0);

  left_v_layout->addWidget(device_group_box);
  left_v_layout->addStretch(0);
  left_v_layout->addWidget(frequency_group_box);
  left_v_layout->addLayout(checkbox_h_layout);

  // stateChanged also fires when code changes the box, which is what lets setChecked(false)
  // elsewhere run the whole teardown. It does not fire when the state stays the same.
  connect(connect_stream_checkbox, &QCheckBox::stateChanged, this, &AudioFilterGUI::toggle_stream);
  connect(filter_active_checkbox, &QCheckBox::stateChanged, this, [this](int) {
    // The live stream passes the state to the audio process, whose audio
    // thread takes it up at its next block.
    filter_active().store(filter_active_checkbox->isChecked(), std::memory_order_relaxed);
    live_stream.set_filter_active(filter_active_checkbox->isChecked());
    update_status();
  });

  populate_devices();
  load_config();

  auto* right_v_layout = new QVBoxLayout();
  right_v_layout->setObjectName(QStringLiteral("right_v_layout"));
  input_analyser = new InputSpectrumAnalyserWidget(QStringLiteral("Input Spectrum"));
  output_analyser = new SpectrumAnalyserWidget(QStringLiteral("Output Spectrum"));
  right_v_layout->addWidget(input_analyser);
  right_v_layout->addWidget(output_analyser);

  // The stretch factors share the width 1 to 3 between controls and analysers, as far as the
  // minimum widths allow.
  main_h_layout->addLayout(left_v_layout, 1);
  main_h_layout->addLayout(right_v_layout, 3);

  update_timer = new QTimer(this);
  connect(update_timer, &QTimer::timeout, this, &AudioFilterGUI::update_analysers);
  // Five refreshes a second. Neither timer runs until connect_stream has started the stream.
  update_timer->setInterval(200);

  stream_watch_timer = new QTimer(this);
  connect(stream_watch_timer, &QTimer::timeout, this, &AudioFilterGUI::watch_stream);
  stream_watch_timer->setInterval(stream_watch_interval_ms);
}

// The live stream's core releases its stream (also one open but not running)
// before any widget goes.
AudioFilterGUI::~AudioFilterGUI() = default;

// Whether a stream is connected is asked of the stream, not of the connect box, so this has to be
// called after the connect or disconnect has taken effect. Only the filter part comes from a
// checkbox.
void AudioFilterGUI::update_status() {
  if (live_stream.is_active()) {
    status_label->setText(QString::fromLatin1(
        filter_active_checkbox->isChecked() ? status_filter_active : status_filter_inactive));
  } else {
    status_label->setText(QString::fromLatin1(status_disconnected));
  }
}

// A session that did not come up is dressed as a failed device query, so that its reason appears
// in the same error box as any other query failure.
void AudioFilterGUI::populate_devices() {
  if (!live_stream.session_ok()) {
    ostrel::DeviceQuery failed;
    failed.error = ostrel::refusal_text(live_stream.session_outcome());
    fill_device_lists(failed);
    return;
  }
  fill_device_lists(live_stream.devices());
}

// Used at start-up and again after a refresh. A failed query returns before the lists are cleared:
// at start-up they stay empty, which connect_stream later reports as a device not found, and after
// a refresh they keep their old entries.
void AudioFilterGUI::fill_device_lists(const ostrel::DeviceQuery& query) {
  if (query.error) {
    // The main window is not shown yet: a free-standing box, no icon, one OK.
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("Error"));
    box.setText(QStringLiteral("An error occurred while querying devices: %1")
                    .arg(QString::fromStdString(*query.error)));
    box.exec();
    return;
  }
  input_device_combo->clear();
  output_device_combo->clear();
  for (const ostrel::DeviceDescription& device : query.devices) {
    const QString name = QString::fromStdString(device.name);
    // The device index travels as item data beside the visible name, and connect_stream reads it
    // back from there. A device with both input and output channels appears in both lists.
    if (device.max_input_channels > 0) input_device_combo->addItem(name, device.index);
    if (device.max_output_channels > 0) output_device_combo->addItem(name, device.index);
  }
  // The placeholder is added without item data, so currentData() is invalid for it and
  // connect_stream refuses it instead of taking it for device 0.
  if (input_device_combo->count() == 0) {
    input_device_combo->addItem(QString::fromLatin1(ostrel::no_input_devices_text));
  }
  if (output_device_combo->count() == 0) {
    output_device_combo->addItem(QString::fromLatin1(ostrel::no_output_devices_text));
  }
}

// Needs sample_rate to be set for the coming stream, as connect_stream does just before. A refusal
// warns the user and empties the coefficients but does not throw, so the caller carries on with an
// empty set. The filter states are left alone in that case.
void AudioFilterGUI::design_filter() {
  ostrel::BandpassDesign design = ostrel::design_bandpass_from_texts(
      low_freq_input->text(), high_freq_input->text(), taps_input->text(), sample_rate);
  if (design.refusal) {
    QMessageBox::warning(this, QStringLiteral("Input Error"),
                         ostrel::refusal_text(*design.refusal, sample_rate));
    bandpass_coeffs().clear();
    return;
  }
  // Computed before anything is stored, so that running out of memory leaves
  // the previous coefficients and states as they were.
  std::vector<double> state = ostrel::steady_state(design.coeffs);
  // Left and right start from the same state but need one each. This copy is the last step that
  // allocates; the three stores below only move.
  std::vector<double> state_copy = state;
  bandpass_coeffs() = std::move(design.coeffs);
  bp_state_left() = std::move(state);
  bp_state_right() = std::move(state_copy);
}

// With no file the defaults of the constructor stay. Otherwise values are applied in the order
// geometry, devices, filter texts, and an IniError on the way leaves the later ones at their
// defaults.
void AudioFilterGUI::load_config() {
  // A file that cannot be decoded or parsed throws out of here on purpose: it
  // ends start-up through the entry point's handler.
  const std::optional<ostrel::IniDocument> config =
      ostrel::IniDocument::read_file(settings_file);
  if (!config) return;

  using ostrel::SettingsKey;
  try {
    // All four numbers are fetched before the window is touched, so a bad height does not leave it
    // moved but not resized.
    const int x_pos = ostrel::get_geometry_value(*config, SettingsKey::x_pos);
    const int y_pos = ostrel::get_geometry_value(*config, SettingsKey::y_pos);
    const int width = ostrel::get_geometry_value(*config, SettingsKey::width);
    const int height = ostrel::get_geometry_value(*config, SettingsKey::height);
    move(QPoint(x_pos, y_pos));
    resize(QSize(width, height));
    // Has to follow both move and resize, because it tests the window's current position and size
    // against the screens.
    keep_on_a_screen();

    const QString input_device_name = ostrel::read_setting(*config, SettingsKey::input_device_name);
    const QString output_device_name =
        ostrel::read_setting(*config, SettingsKey::output_device_name);
    // findText gives -1 for a saved device that is not listed now; the selection then stays as it
    // was.
    if (const int i = input_device_combo->findText(input_device_name); i >= 0) {
      input_device_combo->setCurrentIndex(i);
    }
    if (const int i = output_device_combo->findText(output_device_name); i >= 0) {
      output_device_combo->setCurrentIndex(i);
    }

    // Each text goes into its field as soon as it is fetched: a value that
    // cannot be fetched leaves those before it applied.
    ostrel::FilterTexts texts;
    ostrel::read_filter_texts(*config, texts, [this](SettingsKey key, const QString& text) {
      filter_field(key)->setText(text);
    });
  } catch (const ostrel::IniError& e) {
    // Fields that were not reached hold defaults, and the next save would write those over the
    // user's values. The flag makes save_config copy the file first.
    keep_unloaded_settings = true;
    write_diagnostic_line(
        QStringLiteral("Error loading configuration from %1: %2; the file will be kept as "
                       "%3 when the settings are next saved")
            .arg(settings_file, QString::fromUtf8(e.what()),
                 QFileInfo(settings_backup_name(settings_file)).absoluteFilePath()));
  }
}

void AudioFilterGUI::keep_on_a_screen() {
  // A position saved on a screen that is gone (a monitor unplugged) would open
  // the window where nobody sees it: it opens on the primary screen instead, at
  // the default place, with the saved size.
  const QRect saved(pos(), size());
  // Any overlap is enough. With one screen of 1920 by 1080, a window 800 wide saved at x 1900, y
  // 100 still shows 20 pixels and stays; at x 2000 it overlaps nothing and is moved.
  for (const QScreen* screen : QGuiApplication::screens()) {
    if (screen->geometry().intersects(saved)) return;
  }
  // primaryScreen() is null when no screen is present; the window then keeps its saved place. The
  // available area leaves out panels and docks, so with a top panel of 30 pixels the window goes
  // to (100, 130).
  if (const QScreen* primary = QGuiApplication::primaryScreen(); primary != nullptr) {
    move(primary->availableGeometry().topLeft() + QPoint(100, 100));
  }
}

// Any key other than the two cutoffs gives the taps field, so callers must pass filter keys only.
QLineEdit* AudioFilterGUI::filter_field(ostrel::SettingsKey key) const {
  switch (key) {
    case ostrel::SettingsKey::low_cutoff:
      return low_freq_input;
    case ostrel::SettingsKey::high_cutoff:
      return high_freq_input;
    default:
      return taps_input;
  }
}

// Writes what the window shows now, with the filter texts unchecked, so a half-typed number is
// saved as it stands. Runs at each connect and at close.
void AudioFilterGUI::save_config() {
  ostrel::WindowSettings settings;
  // pos() includes the window frame and size() does not, which matches the move() and resize() in
  // load_config. Mixing in geometry() would make the window creep by the frame's size at each
  // start.
  const QPoint position = pos();
  const QSize window_size = size();
  settings.x_pos = position.x();
  settings.y_pos = position.y();
  settings.width = window_size.width();
  settings.height = window_size.height();
  settings.input_device_name = input_device_combo->currentText();
  settings.output_device_name = output_device_combo->currentText();
  settings.low_cutoff = low_freq_input->text();
  settings.high_cutoff = high_freq_input->text();
  settings.taps = taps_input->text();

  // A failed save is reported and stops neither the close nor the connect; the
  // previous file stays as it was. So does a file that could not be kept.
  if (keep_unloaded_settings) {
    if (const std::optional<QString> error =
            ostrel::keep_copy(settings_file, settings_backup_name(settings_file))) {
      write_diagnostic_line(
          QStringLiteral("Error saving configuration to %1: %2; the file is left as it is")
              .arg(settings_file, *error));
      // Leaving here keeps the flag set, so the next save tries the copy again before it may
      // write.
      return;
    }
    // Cleared only once the copy exists. Later saves then make no further copy, which would put
    // the newly written settings in place of the ones being kept.
    keep_unloaded_settings = false;
  }
  // A user's own settings folder does not exist before the first save; a
  // folder that cannot be made shows in the write's error.
  QDir().mkpath(QFileInfo(settings_file).absolutePath());
  if (const std::optional<QString> error = ostrel::write_text_file_atomically(
          settings_file, ostrel::settings_text(settings))) {
    write_diagnostic_line(
        QStringLiteral("Error saving configuration to %1: %2").arg(settings_file, *error));
  }
}

// Saves first, then stops the stream and logs the events still waiting. They are handled without
// reacting, since the window is going and the connect box need not change.
void AudioFilterGUI::closeEvent(QCloseEvent* event) {
  save_config();
  live_stream.disconnect();
  handle_events(live_stream.take_events(), false);
  event->accept();
}

// The fields are locked before connect_stream runs, and that order is needed. A failed connect
// unticks the box, which calls this method again from inside the first call and unlocks them;
// locking afterwards would leave them disabled with no stream.
void AudioFilterGUI::toggle_stream(int state) {
  const bool checked = state == Qt::Checked;
  input_device_combo->setEnabled(!checked);
  output_device_combo->setEnabled(!checked);
  low_freq_input->setEnabled(!checked);
  high_freq_input->setEnabled(!checked);
  taps_input->setEnabled(!checked);
  filter_active_checkbox->setEnabled(checked);
  if (checked) {
    connect_stream();
  } else {
    disconnect_stream();
  }
}

// Each way of failing here ends with the connect box unticked, which runs disconnect_stream before
// this method returns. The teardown must therefore also work for a stream that did not start.
void AudioFilterGUI::connect_stream() {
  save_config();
  // On false, renew_devices has already shown the error and unticked the box.
  if (!renew_devices()) return;

  const QVariant input_data = input_device_combo->currentData();
  const QVariant output_data = output_device_combo->currentData();
  // Invalid data means an empty list, a placeholder, or a device kept by name only in
  // renew_devices. Without this test toInt() would give 0 and pick whatever device has that index.
  if (!input_data.isValid() || !output_data.isValid()) {
    QMessageBox::warning(this, QStringLiteral("Device Error"),
                         QStringLiteral("Selected input or output device not found."));
    connect_stream_checkbox->setChecked(false);
    return;
  }
  const int input_device_index = input_data.toInt();
  const int output_device_index = output_data.toInt();

  try {
    const ostrel::RateCheck rate =
        live_stream.check_connect(input_device_index, output_device_index);
    if (!rate.outcome.ok()) throw StreamFailure(ostrel::refusal_text(rate.outcome));
    // Must be stored before design_filter, which computes the coefficients for this rate.
    // update_analysers later uses it too, to decide how much of the spectrum to show.
    sample_rate = rate.sample_rate;
    write_diagnostic_line(
        QStringLiteral("Audio stream configured with sample rate: %1 Hz (input=%2, output=%3)")
            .arg(sample_rate)
            .arg(input_device_index)
            .arg(output_device_index));

    design_filter();
    filter_active().store(filter_active_checkbox->isChecked(), std::memory_order_relaxed);
    const ostrel::Outcome started =
        live_stream.connect(input_device_index, output_device_index, sample_rate,
                            bandpass_coeffs(), filter_active_checkbox->isChecked());
    if (!started.ok()) throw StreamFailure(ostrel::refusal_text(started));

    // Reached only after a successful start, so a failed connect leaves both timers stopped.
    update_timer->start();
    stream_watch_timer->start();
    update_status();
  } catch (const std::exception& e) {
    // Catches standard exceptions as well as StreamFailure, so running out of memory while
    // designing the filter also ends in this message and not in the event loop.
    QMessageBox::critical(
        this, QStringLiteral("Stream Error"),
        QStringLiteral("Failed to start audio stream: %1").arg(QString::fromUtf8(e.what())));
    connect_stream_checkbox->setChecked(false);
  }
}

// Returns true when the connect may go on, also when there was nothing to renew. On false the
// error has been shown and the connect box is unticked, so the caller has only to return.
bool AudioFilterGUI::renew_devices() {
  // Only after the audio process that listed the devices has gone (a loss, a
  // missed deadline); otherwise the list stays as it is and the connect decides.
  if (!live_stream.needs_refresh()) return true;
  // Read before fill_device_lists, which clears both lists and the selection with them.
  const QString input_name = input_device_combo->currentText();
  const QString output_name = output_device_combo->currentText();
  const ostrel::Outcome renewed = live_stream.refresh_devices();
  if (!renewed.ok()) {
    const std::string text = ostrel::refusal_text(renewed);
    QMessageBox::critical(
        this, QStringLiteral("Stream Error"),
        QStringLiteral("Failed to start audio stream: %1").arg(QString::fromStdString(text)));
    connect_stream_checkbox->setChecked(false);
    return false;
  }
  fill_device_lists(live_stream.devices());
  // The user's choice outlives a server that is not back yet: a device that is
  // missing now keeps its name in the list, without a device index, so that the
  // connect reports it as not found, the settings keep it, and the next connect
  // finds it again once it is back.
  for (auto [combo, name] :
       {std::pair{input_device_combo, input_name}, std::pair{output_device_combo, output_name}}) {
    // If "Mic" was chosen and the new list holds only "Line", findText gives -1, "Mic" is added as
    // the second entry and entry becomes 1. It is selected but has no index, so connect_stream
    // stops with its device warning.
    int entry = combo->findText(name);
    if (entry < 0 && !name.isEmpty()) {
      combo->addItem(name);
      entry = combo->count() - 1;
    }
    if (entry >= 0) combo->setCurrentIndex(entry);
  }
  return true;
}

// Runs whenever the connect box is unticked, by the user or by code. The stream is stopped before
// its events are taken, so that those raised by the stop itself are logged too.
void AudioFilterGUI::disconnect_stream() {
  live_stream.disconnect();
  update_timer->stop();
  // When a loss unticks the box, this runs inside the watch timer's own timeout; stopping a QTimer
  // there is allowed.
  stream_watch_timer->stop();
  handle_events(live_stream.take_events(), false);
  input_analyser->set_spectrum_data({});
  output_analyser->set_spectrum_data({});
  live_stream.skip_spectra();
  // update_analysers can leave entries here when only one side has arrived. Without clearing, they
  // would be averaged into the first picture of the next stream.
  spectrum_buffer_input().clear();
  spectrum_buffer_output().clear();
  update_status();
}

void AudioFilterGUI::watch_stream() {
  handle_events(live_stream.poll(), true);
  // After a loss, handle_events has already unticked the box and disconnect_stream has stopped the
  // timer; stopping it again has no effect.
  if (!connect_stream_checkbox->isChecked()) stream_watch_timer->stop();
}

// Logs the events in order. With react set, a lost stream or a muted output also unticks the
// connect box; the teardown paths pass false because they are already disconnecting.
void AudioFilterGUI::handle_events(const std::vector<ostrel::LiveEvent>& events, bool react) {
  for (const ostrel::LiveEvent& event : events) {
    const std::string line = ostrel::event_line(event);
    if (!line.empty()) write_diagnostic_line(QString::fromStdString(line));
    if (!react) continue;
    if (event.kind == ostrel::LiveEventKind::lost ||
        event.kind == ostrel::LiveEventKind::output_muted) {
      // Runs the whole teardown before returning, so events drained there are logged ahead of the
      // rest of this list. A second such event finds the box unticked, fires no signal and does
      // not repeat the teardown.
      connect_stream_checkbox->setChecked(false);
    }
  }
}

void AudioFilterGUI::update_analysers() {
  // The audio thread's spectra since the last refresh, out of the shared ring;
  // it never waits for this.
  live_stream.take_spectra(spectrum_buffer_input(), spectrum_buffer_output());
  // Both sides are needed for a refresh. If only one has entries, they stay in its buffer for the
  // next timeout and the analysers keep their last picture.
  if (spectrum_buffer_input().empty() || spectrum_buffer_output().empty()) return;
  // The taken buffers were emptied at the end of the last refresh, so the swap hands over the new
  // entries and leaves empty buffers to fill, without copying any spectrum.
  spectrum_buffer_input().swap(taken_input);
  spectrum_buffer_output().swap(taken_output);
  std::vector<double> avg_input_spectrum = ostrel::mean_spectrum(taken_input.entries());
  std::vector<double> avg_output_spectrum = ostrel::mean_spectrum(taken_output.entries());
  taken_input.clear();
  taken_output.clear();

  // The count is worked out from the input side and used for both, so that the two analysers cover
  // the same range.
  const std::size_t num_points_to_show =
      ostrel::num_points_to_show(avg_input_spectrum.size(), sample_rate);
  // The minimum keeps resize from lengthening a spectrum with zeros. Of 1000 points with 800 to
  // show, 800 remain; with 1200 to show, all 1000 stay.
  avg_input_spectrum.resize(std::min(num_points_to_show, avg_input_spectrum.size()));
  avg_output_spectrum.resize(std::min(num_points_to_show, avg_output_spectrum.size()));
  input_analyser->set_spectrum_data(std::move(avg_input_spectrum));
  output_analyser->set_spectrum_data(std::move(avg_output_spectrum));
}
