// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMainWindow>
#include <QString>
#include <atomic>
#include <cstdint>
#include <vector>

#include "audio/protocol/device_query.h"
#include "audio/client/live_stream.h"
#include "dsp/spectrum_ring.h"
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

// The one main window: every control, and the live stream's core.
//
// Threads: everything here runs on the GUI thread. The sound runs in the live
// stream's audio process; the window meets its audio thread only through the
// core: "Filter Active" (set_filter_active, read once per block) and the
// spectra, which the refresh takes out of the shared ring into the window's
// own rings (take_spectra, never blocking the audio thread).
//
// A stream whose sound server went away is noticed by the watch timer, which
// polls the core within about a second; the core ends the audio process whole,
// and the window writes the core's lines and unchecks "Connect stream". The
// next connect starts a new audio process.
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
  void update_analysers();

  // Fills the two device lists from a finished query; populate_devices() hands
  // the core's list here. Tests call it with lists of their own.
  void fill_device_lists(const ostrel::DeviceQuery& query);

  // Initialised before any field so that the device list is there for the
  // lists, and the audio process runs until the last stream call of the
  // destructor.
  ostrel::LiveStream live_stream;

  // Non-null while a stream plays.
  const ostrel::LiveStream* stream() const noexcept {
    return live_stream.is_active() ? &live_stream : nullptr;
  }
  // The coefficients of the last design and their steady states: what the
  // next connect hands to the audio process.
  std::vector<double>& bandpass_coeffs() noexcept { return bandpass_coeffs_; }
  std::vector<double>& bp_state_left() noexcept { return bp_state_left_; }
  std::vector<double>& bp_state_right() noexcept { return bp_state_right_; }
  // The analysers' rings on the window's side, filled by each refresh from the
  // audio process's shared ring. Only the GUI thread touches them (the audio
  // thread writes the shared ring, in its own process), so they need no lock.
  ostrel::SpectrumRing& spectrum_buffer_input() noexcept { return spectrum_buffer_input_; }
  ostrel::SpectrumRing& spectrum_buffer_output() noexcept { return spectrum_buffer_output_; }
  // The mirror of the "Filter Active" check box, on the GUI thread; the live
  // stream hands the state on to the audio process.
  std::atomic<bool>& filter_active() noexcept { return filter_active_; }

  std::int64_t sample_rate = 48000;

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
  // After a stream stopped on its own, lists the devices afresh (a new audio
  // process, bounded, the selected names kept). False when it failed, reported
  // in the "Stream Error" box.
  bool renew_devices();
  // The watch timer's tick: the core's events since the last tick.
  void watch_stream();
  // Writes each event's line; with react, a lost or muted stream unchecks
  // "Connect stream".
  void handle_events(const std::vector<ostrel::LiveEvent>& events, bool react);

  std::vector<double> bandpass_coeffs_;
  std::vector<double> bp_state_left_;
  std::vector<double> bp_state_right_;
  ostrel::SpectrumRing spectrum_buffer_input_;
  ostrel::SpectrumRing spectrum_buffer_output_;
  std::atomic<bool> filter_active_{false};
  // Spare rings of the same shape, swapped in by update_analysers.
  ostrel::SpectrumRing taken_input;
  ostrel::SpectrumRing taken_output;

  // The settings file that load_config reads and save_config writes, as given:
  // the diagnostics name it so.
  QString settings_file;
  // The settings file could be read but not wholly applied: the first save
  // afterwards keeps it as FIRcfg.ini.bak (beside the file in use) before it replaces it, so that what
  // the user wrote there is not lost.
  bool keep_unloaded_settings = false;
};
