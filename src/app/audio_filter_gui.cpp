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
#include <pthread.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <string>

#include "app/diagnostics.h"
#include "audio/bounded_call.h"
#include "audio/jack_shutdown_watch.h"
#include "dsp/bandpass_design.h"
#include "settings/filter_fields.h"
#include "settings/ini_document.h"
#include "settings/settings_file.h"
#include "spectrum/input_spectrum_analyser_widget.h"
#include "spectrum/spectrum_analyser_widget.h"
#include "dsp/spectrum_average.h"
#include "audio/block_status_text.h"

namespace {

constexpr std::size_t spectrum_length = ostrel::BlockProcessor::block_frames;

// How often the watch timer looks at the running stream.
constexpr int stream_watch_interval_ms = 100;

// Every text of the status line.
constexpr const char* status_disconnected = "Status: Disconnected";
constexpr const char* status_filter_active = "Status: Stream Connected, Filter Active";
constexpr const char* status_filter_inactive = "Status: Stream Connected, Filter Inactive";

// The status line keeps the width of its widest text, so that the left column,
// and with it both analysers, stay where they are when the status changes.
void reserve_width_for_every_status(QLabel* label) {
  const QString shown = label->text();
  int widest = 0;
  for (const char* text : {status_disconnected, status_filter_active, status_filter_inactive}) {
    label->setText(QString::fromLatin1(text));
    widest = std::max(widest, label->sizeHint().width());
  }
  label->setText(shown);
  label->setMinimumWidth(widest);
}

// PortAudio's text for an error code, with the host API's own words when the
// host reported the failure.
std::string portaudio_error_text(PaError err) {
  std::string text = Pa_GetErrorText(err);
  if (err == paUnanticipatedHostError) {
    const PaHostErrorInfo* info = Pa_GetLastHostErrorInfo();
    if (info != nullptr && info->errorText != nullptr && info->errorText[0] != '\0') {
      text += ": ";
      text += info->errorText;
    }
  }
  return text;
}

class StreamFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Bounds for PortAudio calls that wait on the sound server: a live server
// answers within a block period or two; together they keep every untick,
// tick and close of the window well under two seconds.
constexpr std::chrono::milliseconds open_limit{1500};
constexpr std::chrono::milliseconds stop_limit{1000};
constexpr std::chrono::milliseconds close_limit{500};
constexpr std::chrono::milliseconds gate_limit{200};

bool on_jack(int device) {
  const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
  if (info == nullptr) return false;
  const PaHostApiInfo* host = Pa_GetHostApiInfo(info->hostApi);
  return host != nullptr && host->type == paJACK;
}

QString settings_backup_name(const QString& settings_file) {
  return settings_file + QStringLiteral(".bak");
}

const char* const restart_advice =
    "Close Ostrel Bandpass and start it again to connect; your settings are kept.";

// Two blocks of buffering in each direction, or the device's own high-latency
// default when that is larger. The callback's work is bounded well under one block
// period, but a desktop can delay the audio thread by tens of milliseconds (a
// compositor, a page fault, another process's burst); a second block of headroom
// absorbs that without an underflow, and at 2048-frame blocks the added delay is
// small beside the block itself and the filter's own group delay. Under JACK the
// server's period decides the buffering and this value changes nothing.
PaStreamParameters stereo_float_parameters(int device, PaTime device_high_latency,
                                           std::int64_t rate) {
  const PaTime two_blocks =
      2.0 * static_cast<double>(ostrel::BlockProcessor::block_frames) / static_cast<double>(rate);
  PaStreamParameters parameters{};
  parameters.device = device;
  parameters.channelCount = 2;
  parameters.sampleFormat = paFloat32;
  parameters.suggestedLatency = std::max(device_high_latency, two_blocks);
  return parameters;
}

}  // namespace

AudioFilterGUI::AudioFilterGUI() : AudioFilterGUI(QString::fromLatin1(ostrel::settings_file_name)) {}

AudioFilterGUI::AudioFilterGUI(QString settings_file_path)
    : QMainWindow(nullptr),
      spectrum_buffer_input(spectrum_length),
      spectrum_buffer_output(spectrum_length),
      taken_input(spectrum_length),
      taken_output(spectrum_length),
      settings_file(std::move(settings_file_path)) {
  setWindowTitle(QStringLiteral("Ostrel Bandpass FIR Audio Filter"));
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

  connect(connect_stream_checkbox, &QCheckBox::stateChanged, this, &AudioFilterGUI::toggle_stream);
  connect(filter_active_checkbox, &QCheckBox::stateChanged, this, [this](int) {
    // GUI thread; the audio thread reads the flag once per block.
    filter_active.store(filter_active_checkbox->isChecked(), std::memory_order_relaxed);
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

  main_h_layout->addLayout(left_v_layout, 1);
  main_h_layout->addLayout(right_v_layout, 3);

  update_timer = new QTimer(this);
  connect(update_timer, &QTimer::timeout, this, &AudioFilterGUI::update_analysers);
  update_timer->setInterval(200);

  stream_watch_timer = new QTimer(this);
  connect(stream_watch_timer, &QTimer::timeout, this, &AudioFilterGUI::watch_stream);
  stream_watch_timer->setInterval(stream_watch_interval_ms);
}

AudioFilterGUI::~AudioFilterGUI() {
  // A stream that is still running (the window destroyed without a close) must
  // not call back into a half-destroyed window, and one that is open but not
  // running (ended by PortAudio, or never started) is closed too: its gate is
  // about to go, and PortAudio's thread must be done with it first.
  release_lost_stream();
  release_stream(true);
}

void AudioFilterGUI::release_stream(bool close_inactive) {
  if (stream == nullptr) return;
  // A stream on a JACK server that has gone must never reach PortAudio again.
  if (stream_on_jack && ostrel::jack_server_lost()) {
    abandon_stream();
    return;
  }
  const bool active = Pa_IsStreamActive(stream) == 1;
  if (!active && !close_inactive) return;
  PaStream* const released = stream;
  if (active) {
    if (!ostrel::call_with_deadline([released] { return Pa_StopStream(released); },
                                    stop_limit)) {
      portaudio_session.wedge();
      abandon_stream();
      return;
    }
    // No callback runs any more: the filter engines hand their states back to
    // the window's vectors.
    block_processor.sync_states(bp_state_left, bp_state_right);
    // The server may have died while the stream stopped: then closing it waits
    // on the dead server too.
    if (stream_on_jack && ostrel::jack_server_lost()) {
      abandon_stream();
      return;
    }
  }
  if (!ostrel::call_with_deadline([released] { return Pa_CloseStream(released); },
                                  close_limit)) {
    portaudio_session.wedge();
    abandon_stream();
    return;
  }
  stream = nullptr;
  stream_gate.reset();
}

void AudioFilterGUI::abandon_stream() {
  abandon(std::move(stream_gate));
  stream = nullptr;
}

void AudioFilterGUI::abandon(std::unique_ptr<ostrel::CallbackGate> gate) {
  // The stream stays open in PortAudio, which may still hold its gate: the gate
  // is shut, so that no call reaches the window again, and kept for good.
  if (gate) {
    gate->close(gate_limit);
    static_cast<void>(gate.release());
  }
  portaudio_session.hold();
}

void AudioFilterGUI::update_status() {
  if (stream != nullptr && Pa_IsStreamActive(stream) == 1) {
    status_label->setText(QString::fromLatin1(
        filter_active_checkbox->isChecked() ? status_filter_active : status_filter_inactive));
  } else {
    status_label->setText(QString::fromLatin1(status_disconnected));
  }
}

void AudioFilterGUI::populate_devices() {
  if (!portaudio_session.ok()) {
    ostrel::DeviceQuery failed;
    failed.error = portaudio_session.error();
    fill_device_lists(failed);
    return;
  }
  fill_device_lists(ostrel::query_devices());
}

void AudioFilterGUI::fill_device_lists(const ostrel::DeviceQuery& query) {
  if (query.error) {
    // The main window is not shown yet: a free-standing box, no icon, one OK.
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("Error"));
    box.setText(QStringLiteral("An error occurred while querying devices: %1").arg(*query.error));
    box.exec();
    return;
  }
  input_device_combo->clear();
  output_device_combo->clear();
  for (const ostrel::DeviceDescription& device : query.devices) {
    if (device.max_input_channels > 0) input_device_combo->addItem(device.name, device.index);
    if (device.max_output_channels > 0) output_device_combo->addItem(device.name, device.index);
  }
  if (input_device_combo->count() == 0) {
    input_device_combo->addItem(QStringLiteral("No Input Devices Found"));
  }
  if (output_device_combo->count() == 0) {
    output_device_combo->addItem(QStringLiteral("No Output Devices Found"));
  }
}

void AudioFilterGUI::design_filter() {
  ostrel::BandpassDesign design = ostrel::design_bandpass_from_texts(
      low_freq_input->text(), high_freq_input->text(), taps_input->text(), sample_rate);
  if (design.refusal) {
    QMessageBox::warning(this, QStringLiteral("Input Error"),
                         ostrel::refusal_text(*design.refusal, sample_rate));
    bandpass_coeffs.clear();
    return;
  }
  // Computed before anything is stored, so that running out of memory leaves
  // the previous coefficients and states as they were.
  std::vector<double> state = ostrel::steady_state(design.coeffs);
  std::vector<double> state_copy = state;
  bandpass_coeffs = std::move(design.coeffs);
  bp_state_left = std::move(state);
  bp_state_right = std::move(state_copy);
}

void AudioFilterGUI::load_config() {
  // A file that cannot be decoded or parsed throws out of here on purpose: it
  // ends start-up through the entry point's handler.
  const std::optional<ostrel::IniDocument> config =
      ostrel::IniDocument::read_file(settings_file);
  if (!config) return;

  using ostrel::SettingsKey;
  try {
    const int x_pos = ostrel::get_geometry_value(*config, SettingsKey::x_pos);
    const int y_pos = ostrel::get_geometry_value(*config, SettingsKey::y_pos);
    const int width = ostrel::get_geometry_value(*config, SettingsKey::width);
    const int height = ostrel::get_geometry_value(*config, SettingsKey::height);
    move(QPoint(x_pos, y_pos));
    resize(QSize(width, height));
    keep_on_a_screen();

    const QString input_device_name = ostrel::read_setting(*config, SettingsKey::input_device_name);
    const QString output_device_name = ostrel::read_setting(*config, SettingsKey::output_device_name);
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
  for (const QScreen* screen : QGuiApplication::screens()) {
    if (screen->geometry().intersects(saved)) return;
  }
  if (const QScreen* primary = QGuiApplication::primaryScreen(); primary != nullptr) {
    move(primary->availableGeometry().topLeft() + QPoint(100, 100));
  }
}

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

void AudioFilterGUI::save_config() {
  ostrel::WindowSettings settings;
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
      return;
    }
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

void AudioFilterGUI::closeEvent(QCloseEvent* event) {
  save_config();
  release_lost_stream();
  release_stream(false);
  event->accept();
}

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

void AudioFilterGUI::connect_stream() {
  save_config();
  release_lost_stream();
  if (!renew_devices()) return;

  const QVariant input_data = input_device_combo->currentData();
  const QVariant output_data = output_device_combo->currentData();
  if (!input_data.isValid() || !output_data.isValid()) {
    QMessageBox::warning(this, QStringLiteral("Device Error"),
                         QStringLiteral("Selected input or output device not found."));
    connect_stream_checkbox->setChecked(false);
    return;
  }
  const int input_device_index = input_data.toInt();
  const int output_device_index = output_data.toInt();

  try {
    // A stream left open but not running (started never, or failed to start)
    // still holds its devices and the callback's data: release it before a new
    // one asks for them and before anything it uses is replaced.
    release_stream(true);
    if (portaudio_session.wedged()) {
      throw StreamFailure(std::string("PortAudio did not answer in time and cannot be used "
                                      "again in this process. ") +
                          restart_advice);
    }

    const PaDeviceInfo* input_info = Pa_GetDeviceInfo(input_device_index);
    const PaDeviceInfo* output_info = Pa_GetDeviceInfo(output_device_index);
    if (input_info == nullptr) {
      throw StreamFailure("no information for input device " + std::to_string(input_device_index));
    }
    const double default_rate = input_info->defaultSampleRate;
    if (!std::isfinite(default_rate) || std::fabs(default_rate) >= 1e15) {
      throw StreamFailure("input device " + std::to_string(input_device_index) +
                          " reports no usable default sample rate");
    }
    sample_rate = static_cast<std::int64_t>(default_rate);
    write_diagnostic_line(
        QStringLiteral("Audio stream configured with sample rate: %1 Hz (input=%2, output=%3)")
            .arg(sample_rate)
            .arg(input_device_index)
            .arg(output_device_index));

    // PortAudio's JACK back end cannot open a stream once its server has gone
    // (it would end the process), nor be restarted in this process.
    const bool uses_jack = on_jack(input_device_index) || on_jack(output_device_index);
    if (uses_jack && ostrel::jack_server_lost()) {
      throw StreamFailure(std::string("the JACK server went away while the program ran, and "
                                      "PortAudio cannot use JACK again in this process. ") +
                          restart_advice);
    }

    design_filter();
    block_processor.prepare(bandpass_coeffs, ostrel::BlockProcessor::block_frames);

    if (output_info == nullptr) {
      throw StreamFailure("no information for output device " +
                          std::to_string(output_device_index));
    }
    const PaStreamParameters input_parameters = stereo_float_parameters(
        input_device_index, input_info->defaultHighInputLatency, sample_rate);
    const PaStreamParameters output_parameters = stereo_float_parameters(
        output_device_index, output_info->defaultHighOutputLatency, sample_rate);

    // Open and start wait on the sound server; both are bounded, so that a
    // server that stopped answering cannot freeze the window.
    auto gate = std::make_unique<ostrel::CallbackGate>(&AudioFilterGUI::pa_stream_callback, this,
                                                       output_parameters.channelCount);
    auto opened = std::make_shared<PaStream*>(nullptr);
    const double rate = static_cast<double>(sample_rate);
    ostrel::CallbackGate* const gate_for_stream = gate.get();
    const std::optional<int> open_error = ostrel::call_with_deadline(
        [opened, input_parameters, output_parameters, rate, gate_for_stream] {
          return Pa_OpenStream(opened.get(), &input_parameters, &output_parameters, rate,
                               ostrel::BlockProcessor::block_frames, paNoFlag,
                               &ostrel::CallbackGate::pa_callback, gate_for_stream);
        },
        open_limit);
    if (!open_error) {
      // The stream, if it ever opens, belongs to the thread left waiting; its gate
      // stays shut and alive for good.
      gate->close(gate_limit);
      static_cast<void>(gate.release());
      portaudio_session.wedge();
      throw StreamFailure(std::string("the sound server did not answer. ") + restart_advice);
    }
    if (*open_error != paNoError) throw StreamFailure(portaudio_error_text(*open_error));
    stream = *opened;
    stream_gate = std::move(gate);
    stream_on_jack = uses_jack;

    PaStream* const started = stream;
    const std::optional<int> start_error =
        ostrel::call_with_deadline([started] { return Pa_StartStream(started); }, open_limit);
    if (!start_error) {
      portaudio_session.wedge();
      abandon_stream();
      throw StreamFailure(std::string("the sound server did not answer. ") + restart_advice);
    }
    if (*start_error != paNoError) throw StreamFailure(portaudio_error_text(*start_error));

    const double block_seconds =
        static_cast<double>(ostrel::BlockProcessor::block_frames) / rate;
    stream_watch.start(ostrel::StreamWatch::Clock::now(),
                       ostrel::StreamWatch::stall_limit(block_seconds));
    portaudio_session.mark_fresh();
    update_timer->start();
    stream_watch_timer->start();
    update_status();
  } catch (const std::exception& e) {
    QMessageBox::critical(
        this, QStringLiteral("Stream Error"),
        QStringLiteral("Failed to start audio stream: %1").arg(QString::fromUtf8(e.what())));
    connect_stream_checkbox->setChecked(false);
  }
}

bool AudioFilterGUI::renew_devices() {
  // Only after a stream stopped on its own, and only where PortAudio can be
  // restarted; otherwise the list stays as it is and the connect decides.
  if (!portaudio_session.stale() || !portaudio_session.can_terminate()) return true;
  const QString input_name = input_device_combo->currentText();
  const QString output_name = output_device_combo->currentText();
  if (!portaudio_session.restart()) {
    QMessageBox::critical(this, QStringLiteral("Stream Error"),
                          QStringLiteral("Failed to start audio stream: %1. %2")
                              .arg(portaudio_session.error().value_or(QString()),
                                   QString::fromLatin1(restart_advice)));
    connect_stream_checkbox->setChecked(false);
    return false;
  }
  fill_device_lists(ostrel::query_devices());
  // The user's choice outlives a server that is not back yet: a device that is
  // missing now keeps its name in the list, without a device index, so that the
  // connect reports it as not found, the settings keep it, and the next connect
  // finds it again once it is back.
  for (auto [combo, name] : {std::pair{input_device_combo, input_name},
                             std::pair{output_device_combo, output_name}}) {
    int entry = combo->findText(name);
    if (entry < 0 && !name.isEmpty()) {
      combo->addItem(name);
      entry = combo->count() - 1;
    }
    if (entry >= 0) combo->setCurrentIndex(entry);
  }
  return true;
}

void AudioFilterGUI::disconnect_stream() {
  release_stream(false);
  update_timer->stop();
  stream_watch_timer->stop();
  report_block_status();
  input_analyser->set_spectrum_data({});
  output_analyser->set_spectrum_data({});
  {
    std::lock_guard<std::mutex> lock(spectrum_lock);
    spectrum_buffer_input.clear();
    spectrum_buffer_output.clear();
  }
  update_status();
}

void AudioFilterGUI::watch_stream() {
  report_block_status();
  if (stream == nullptr || !stream_gate) return;
  // Asking PortAudio whether the stream is active only reads a flag: it never
  // waits on the server.
  const bool jack_gone = stream_on_jack && ostrel::jack_server_lost();
  const bool active = !jack_gone && Pa_IsStreamActive(stream) == 1;
  switch (stream_watch.look(ostrel::StreamWatch::Clock::now(), stream_gate->calls(), active)) {
    case ostrel::StreamVerdict::running:
      return;
    case ostrel::StreamVerdict::ended:
      stream_lost(stream_on_jack
                      ? QStringLiteral("the JACK server shut the stream down")
                      : QStringLiteral("PortAudio ended the stream (the sound server went away "
                                       "or the device was removed)"));
      return;
    case ostrel::StreamVerdict::stalled:
      stream_lost(QStringLiteral("no audio from the sound server for %1 s")
                      .arg(std::chrono::duration<double>(stream_watch.silent_for()).count(), 0,
                           'f', 1));
      return;
  }
}

void AudioFilterGUI::stream_lost(const QString& what) {
  write_diagnostic_line(QStringLiteral("Audio stream stopped: %1").arg(what));
  portaudio_session.mark_stale();
  if (stream_on_jack) {
    // JACK's back end waits ten minutes in abort and close once its server is
    // gone (or frozen), and then ends the process.
    abandon_stream();
  } else {
    // The window shows the loss first; the stream is released as soon as the
    // event loop is back, which can take up to the bounds of abort and close.
    lost_stream = std::exchange(stream, nullptr);
    lost_gate = std::move(stream_gate);
    QTimer::singleShot(0, this, &AudioFilterGUI::release_lost_stream);
  }
  connect_stream_checkbox->setChecked(false);
}

void AudioFilterGUI::release_lost_stream() {
  if (lost_stream == nullptr) return;
  PaStream* const lost = std::exchange(lost_stream, nullptr);
  // On a device that broke under it, PortAudio's ALSA thread can spin in one of
  // two loops: one notices a stop request and ends; the other does not, and ends
  // only when cancelled in its wait on the device (as PortAudio's own abort ends
  // it, which in turn cannot end the first loop, where it never waits). So the
  // thread is cancelled first, then stopped; whichever way it spins, it ends,
  // and the stop's join returns. Cancelling it is safe here: PortAudio joins its
  // thread only in the stop that follows.
  if (lost_gate && lost_gate->called()) ::pthread_cancel(lost_gate->calling_thread());
  if (ostrel::call_with_deadline([lost] { return Pa_StopStream(lost); }, stop_limit) &&
      ostrel::call_with_deadline([lost] { return Pa_CloseStream(lost); }, close_limit)) {
    lost_gate.reset();
    return;
  }
  // Left running on a thread of its own: PortAudio is not touched again.
  portaudio_session.wedge();
  abandon(std::move(lost_gate));
}

void AudioFilterGUI::report_block_status() {
  const std::string line = ostrel::status_line(block_processor.take_status());
  if (!line.empty()) write_diagnostic_line(QString::fromStdString(line));
}

int AudioFilterGUI::stream_callback(const void* indata, void* outdata, unsigned long frames,
                                    const PaStreamCallbackTimeInfo* /*time*/,
                                    PaStreamCallbackFlags status) {
  block_processor.process(static_cast<const float*>(indata), static_cast<float*>(outdata), frames,
                          status, filter_active.load(std::memory_order_relaxed), bp_state_left,
                          bp_state_right, spectrum_buffer_input, spectrum_buffer_output,
                          spectrum_lock);
  return paContinue;
}

int AudioFilterGUI::pa_stream_callback(const void* indata, void* outdata, unsigned long frames,
                                       const PaStreamCallbackTimeInfo* time,
                                       PaStreamCallbackFlags status, void* user_data) {
  return static_cast<AudioFilterGUI*>(user_data)->stream_callback(indata, outdata, frames, time,
                                                                  status);
}

void AudioFilterGUI::update_analysers() {
  {
    // Only the test and an O(1) swap happen under the lock; the audio thread then
    // appends into the spare rings, which are empty.
    std::lock_guard<std::mutex> lock(spectrum_lock);
    if (spectrum_buffer_input.empty() || spectrum_buffer_output.empty()) return;
    spectrum_buffer_input.swap(taken_input);
    spectrum_buffer_output.swap(taken_output);
  }
  std::vector<double> avg_input_spectrum = ostrel::mean_spectrum(taken_input.entries());
  std::vector<double> avg_output_spectrum = ostrel::mean_spectrum(taken_output.entries());
  taken_input.clear();
  taken_output.clear();

  const std::size_t num_points_to_show =
      ostrel::num_points_to_show(avg_input_spectrum.size(), sample_rate);
  avg_input_spectrum.resize(std::min(num_points_to_show, avg_input_spectrum.size()));
  avg_output_spectrum.resize(std::min(num_points_to_show, avg_output_spectrum.size()));
  input_analyser->set_spectrum_data(std::move(avg_input_spectrum));
  output_analyser->set_spectrum_data(std::move(avg_output_spectrum));
}
