#include "app/audio_filter_gui.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleValidator>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "app/diagnostics.h"
#include "settings/filter_fields.h"
#include "settings/ini_document.h"
#include "settings/settings_file.h"
#include "spectrum/input_spectrum_analyser_widget.h"
#include "spectrum/spectrum_analyser_widget.h"
#include "dsp/spectrum_average.h"

namespace {

constexpr std::size_t spectrum_length = ostrel::BlockProcessor::block_frames;

// How often the watch timer looks at the running stream.
constexpr int stream_watch_interval_ms = 100;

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

AudioFilterGUI::AudioFilterGUI()
    : QMainWindow(nullptr),
      spectrum_buffer_input(spectrum_length),
      spectrum_buffer_output(spectrum_length),
      taken_input(spectrum_length),
      taken_output(spectrum_length) {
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
  status_label = new QLabel(QStringLiteral("Status: Disconnected"));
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
  // not call back into a half-destroyed window. Streams that are open but not
  // running are closed by Pa_Terminate when portaudio_session goes.
  stop_active_stream();
}

void AudioFilterGUI::stop_active_stream() {
  // A stream that is open but not running is left alone here; the next connect or
  // the end of the PortAudio session closes it. A closed stream's handle is
  // dropped at once, so that nothing can touch it afterwards.
  if (stream != nullptr && Pa_IsStreamActive(stream) == 1) {
    Pa_StopStream(stream);
    block_processor.sync_states(bp_state_left, bp_state_right);
    Pa_CloseStream(stream);
    stream = nullptr;
  }
}

void AudioFilterGUI::update_status() {
  if (stream != nullptr && Pa_IsStreamActive(stream) == 1) {
    status_label->setText(filter_active_checkbox->isChecked()
                              ? QStringLiteral("Status: Stream Connected, Filter Active")
                              : QStringLiteral("Status: Stream Connected, Filter Inactive"));
  } else {
    status_label->setText(QStringLiteral("Status: Disconnected"));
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
      ostrel::IniDocument::read_file(QString::fromLatin1(ostrel::settings_file_name));
  if (!config) return;

  const QString gui = QStringLiteral("GUI_CONFIG");
  const QString fir = QStringLiteral("FIR_CONFIG");
  try {
    const int x_pos = ostrel::get_geometry_value(*config, gui, QStringLiteral("x_pos"));
    const int y_pos = ostrel::get_geometry_value(*config, gui, QStringLiteral("y_pos"));
    const int width = ostrel::get_geometry_value(*config, gui, QStringLiteral("width"));
    const int height = ostrel::get_geometry_value(*config, gui, QStringLiteral("height"));
    move(QPoint(x_pos, y_pos));
    resize(QSize(width, height));

    const QString input_device_name = config->get(fir, QStringLiteral("input_device_name"));
    const QString output_device_name = config->get(fir, QStringLiteral("output_device_name"));
    if (const int i = input_device_combo->findText(input_device_name); i >= 0) {
      input_device_combo->setCurrentIndex(i);
    }
    if (const int i = output_device_combo->findText(output_device_name); i >= 0) {
      output_device_combo->setCurrentIndex(i);
    }

    low_freq_input->setText(config->get(fir, QStringLiteral("low_cutoff")));
    high_freq_input->setText(config->get(fir, QStringLiteral("high_cutoff")));
    taps_input->setText(config->get(fir, QStringLiteral("taps")));
  } catch (const ostrel::IniError& e) {
    write_diagnostic_line(QStringLiteral("Error loading configuration from FIRcfg.ini: %1")
                              .arg(QString::fromUtf8(e.what())));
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
  // previous file stays as it was.
  if (const std::optional<QString> error = ostrel::write_text_file_atomically(
          QString::fromLatin1(ostrel::settings_file_name), ostrel::settings_text(settings))) {
    write_diagnostic_line(
        QStringLiteral("Error saving configuration to FIRcfg.ini: %1").arg(*error));
  }
}

void AudioFilterGUI::closeEvent(QCloseEvent* event) {
  save_config();
  stop_active_stream();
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

    // A stream left open but not running (started never, or ended by PortAudio)
    // still holds its devices; release it before a new one asks for them.
    if (stream != nullptr) {
      Pa_CloseStream(stream);
      stream = nullptr;
    }
    PaStream* opened = nullptr;
    const PaError open_error = Pa_OpenStream(
        &opened, &input_parameters, &output_parameters, static_cast<double>(sample_rate),
        ostrel::BlockProcessor::block_frames, paNoFlag, &AudioFilterGUI::pa_stream_callback, this);
    if (open_error != paNoError) throw StreamFailure(portaudio_error_text(open_error));
    stream = opened;

    const PaError start_error = Pa_StartStream(stream);
    if (start_error != paNoError) throw StreamFailure(portaudio_error_text(start_error));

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

void AudioFilterGUI::disconnect_stream() {
  stop_active_stream();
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
