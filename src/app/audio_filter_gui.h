#pragma once

#include <portaudio.h>

#include <QMainWindow>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "audio/block_processor.h"
#include "audio/device_query.h"
#include "audio/portaudio_session.h"
#include "audio/spectrum_ring.h"

class QCheckBox;
class QComboBox;
class QDoubleValidator;
class QIntValidator;
class QLabel;
class QLineEdit;
class QTimer;
class InputSpectrumAnalyserWidget;
class SpectrumAnalyserWidget;

// The one main window: every control, the stream, the filter and the spectra.
//
// Threads: everything runs on the GUI thread except stream_callback(), which
// PortAudio calls on its audio thread while a stream runs. The two meet on:
// - spectrum_buffer_input / spectrum_buffer_output, guarded by spectrum_lock: the
//   audio thread appends (a copy into prepared storage); the GUI thread only swaps
//   a ring with an empty one, or clears it, under the lock;
// - filter_active: written by the GUI thread when the check box changes, read once
//   per block by the audio thread;
// - bandpass_coeffs, bp_state_left, bp_state_right and block_processor: written by
//   the GUI thread only while no stream runs (before Pa_StartStream, after
//   Pa_StopStream); while one runs only the audio thread touches them.
class AudioFilterGUI : public QMainWindow {
  Q_OBJECT

 public:
  AudioFilterGUI();
  ~AudioFilterGUI() override;

  void update_status();
  void populate_devices();
  void design_filter();
  void load_config();
  void save_config();

 protected:
  void closeEvent(QCloseEvent* event) override;

 public:
  void toggle_stream(int state);
  // The block processor. Audio thread; real-time safe.
  int stream_callback(const void* indata, void* outdata, unsigned long frames,
                      const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags status);
  void update_analysers();

  // Fills the two device lists from a finished query; populate_devices() runs
  // PortAudio's query and hands it here. Tests call it with lists of their own.
  void fill_device_lists(const ostrel::DeviceQuery& query);

  // PortAudio's C callback; user_data is the window.
  static int pa_stream_callback(const void* indata, void* outdata, unsigned long frames,
                                const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags status,
                                void* user_data);

  // Initialised before any field so that PortAudio is ready for the device lists
  // and stays ready until the last stream call of the destructor.
  ostrel::PortAudioSession portaudio_session;

  PaStream* stream = nullptr;
  std::int64_t sample_rate = 48000;
  std::vector<double> bandpass_coeffs;
  std::vector<double> bp_state_left;
  std::vector<double> bp_state_right;
  ostrel::SpectrumRing spectrum_buffer_input;
  ostrel::SpectrumRing spectrum_buffer_output;
  std::mutex spectrum_lock;
  std::atomic<bool> filter_active{false};

  QComboBox* input_device_combo = nullptr;
  QComboBox* output_device_combo = nullptr;
  QLabel* status_label = nullptr;
  QDoubleValidator* frequency_validator = nullptr;
  QIntValidator* taps_validator = nullptr;
  QLineEdit* low_freq_input = nullptr;
  QLineEdit* high_freq_input = nullptr;
  QLineEdit* taps_input = nullptr;
  QCheckBox* connect_stream_checkbox = nullptr;
  QCheckBox* filter_active_checkbox = nullptr;
  InputSpectrumAnalyserWidget* input_analyser = nullptr;
  SpectrumAnalyserWidget* output_analyser = nullptr;
  QTimer* update_timer = nullptr;
  // Runs while a stream is connected: writes the status line of flagged blocks,
  // which the audio thread only gathers.
  QTimer* stream_watch_timer = nullptr;

 private:
  // The two halves of toggle_stream, after the controls have been locked or
  // unlocked.
  void connect_stream();
  void disconnect_stream();
  // Stops and closes the stream if PortAudio reports it active, and drops it.
  void stop_active_stream();
  // The watch timer's tick. GUI thread.
  void watch_stream();
  void report_block_status();

  // Spare rings of the same shape, swapped in by update_analysers so that the
  // refresh never copies under spectrum_lock.
  ostrel::SpectrumRing taken_input;
  ostrel::SpectrumRing taken_output;
  ostrel::BlockProcessor block_processor;
};
