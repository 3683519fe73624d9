// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <portaudio.h>

#include <QMainWindow>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "dsp/block_processor.h"
#include "audio/callback_gate.h"
#include "audio/device_query.h"
#include "audio/portaudio_session.h"
#include "dsp/spectrum_ring.h"
#include "audio/stream_watch.h"
#include "settings/settings_keys.h"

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
//   Pa_StopStream); while one runs only the audio thread touches them;
// - stream_gate: PortAudio calls it, and through it stream_callback(), on the
//   audio thread; the GUI thread reads its count of calls and closes it when it
//   abandons a stream (callback_gate.h).
//
// A stream whose sound server went away is never handed to a PortAudio call that
// can wait on it: the watch timer notices the loss within about a second,
// releases the stream if PortAudio can still do so in bounded time, or abandons
// it (its gate shut) when it cannot, and unchecks "Connect stream".
class AudioFilterGUI : public QMainWindow {
  Q_OBJECT

 public:
  // The settings file is FIRcfg.ini in the current folder unless settings_file
  // names another; the program's --settings and --user-settings choose it.
  AudioFilterGUI();
  explicit AudioFilterGUI(QString settings_file);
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
  // which the audio thread only gathers, and watches the stream for a loss.
  QTimer* stream_watch_timer = nullptr;

 private:
  // The line edit of one of the three filter fields (filter_keys).
  QLineEdit* filter_field(ostrel::SettingsKey key) const;
  // Moves a window whose loaded geometry lies on no screen to the primary one.
  void keep_on_a_screen();
  // The two halves of toggle_stream, after the controls have been locked or
  // unlocked.
  void connect_stream();
  void disconnect_stream();
  // After a stream stopped on its own, lists the devices afresh (PortAudio
  // restarted, the selected names kept) where PortAudio can be restarted. False
  // when it failed, reported in the "Stream Error" box.
  bool renew_devices();
  // Stops (when PortAudio reports it active) and closes the stream, and drops its
  // handle; with close_inactive, a stream that is not active is closed too. A
  // stream that cannot be handed to PortAudio safely, or whose stop or close does
  // not return in time, is abandoned instead.
  void release_stream(bool close_inactive);
  void abandon_stream();
  void abandon(std::unique_ptr<ostrel::CallbackGate> gate);
  // The watch timer's tick, and what it does when the stream stopped on its own:
  // the window shows the loss at once, and the stream is released right after
  // (release_lost_stream), or sooner when a connect or the close needs PortAudio.
  void watch_stream();
  void stream_lost(const QString& what);
  void release_lost_stream();
  void report_block_status();

  // Spare rings of the same shape, swapped in by update_analysers so that the
  // refresh never copies under spectrum_lock.
  ostrel::SpectrumRing taken_input;
  ostrel::SpectrumRing taken_output;
  ostrel::BlockProcessor block_processor;

  // The gate of the open stream (null when there is none), whether that stream
  // runs on a JACK device, and the watch over its callbacks.
  std::unique_ptr<ostrel::CallbackGate> stream_gate;
  bool stream_on_jack = false;
  // A stream that stopped on its own and awaits its release, with its gate.
  PaStream* lost_stream = nullptr;
  std::unique_ptr<ostrel::CallbackGate> lost_gate;
  ostrel::StreamWatch stream_watch;

  // The settings file that load_config reads and save_config writes, as given:
  // the diagnostics name it so.
  QString settings_file;
  // The settings file could be read but not wholly applied: the first save
  // afterwards keeps it as FIRcfg.ini.bak (beside the file in use) before it replaces it, so that what
  // the user wrote there is not lost.
  bool keep_unloaded_settings = false;
};
