// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMainWindow>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "audio/device_query.h"
#include "audio/live_stream.h"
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

// The one main window: every control, and the live stream's core, whose filter
// holds the coefficients, the states and the spectra.
//
// Threads: everything here runs on the GUI thread. The audio thread runs only
// the live stream's callback (LiveStream, LiveFilter); the two meet on the
// filter's spectrum rings (under spectrum_lock: the audio thread appends, the
// GUI thread swaps a ring with an empty one, or clears it), on filter_active
// (written here when the check box changes, read once per block), and on the
// coefficients and states, which the GUI thread writes only while no stream
// runs.
//
// A stream whose sound server went away is never handed to a call that can
// wait on it: the watch timer polls the core, which notices the loss within
// about a second and releases the stream where that is bounded, or abandons it;
// the window then writes the core's line and unchecks "Connect stream".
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
  void update_analysers();

  // Fills the two device lists from a finished query; populate_devices() hands
  // the core's list here. Tests call it with lists of their own.
  void fill_device_lists(const ostrel::DeviceQuery& query);

  // Initialised before any field so that the audio host is ready for the device
  // lists and stays ready until the last stream call of the destructor.
  ostrel::LiveStream live_stream;

  // The stream's handle (null when there is none) and what its callback uses,
  // all held by the live stream's core.
  ostrel::HostStream stream() const noexcept { return live_stream.stream(); }
  std::vector<double>& bandpass_coeffs() noexcept { return live_stream.filter().bandpass_coeffs; }
  std::vector<double>& bp_state_left() noexcept { return live_stream.filter().bp_state_left; }
  std::vector<double>& bp_state_right() noexcept { return live_stream.filter().bp_state_right; }
  ostrel::SpectrumRing& spectrum_buffer_input() noexcept {
    return live_stream.filter().spectrum_buffer_input;
  }
  ostrel::SpectrumRing& spectrum_buffer_output() noexcept {
    return live_stream.filter().spectrum_buffer_output;
  }
  std::mutex& spectrum_lock() noexcept { return live_stream.filter().spectrum_lock; }
  std::atomic<bool>& filter_active() noexcept { return live_stream.filter().filter_active; }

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
  // The two halves of toggle_stream, after the controls have been locked or
  // unlocked.
  void connect_stream();
  void disconnect_stream();
  // After a stream stopped on its own, lists the devices afresh (the audio
  // host restarted, bounded, the selected names kept) where it can be
  // restarted. False when it failed, reported in the "Stream Error" box.
  bool renew_devices();
  // The watch timer's tick: the core's events since the last tick.
  void watch_stream();
  // Writes each event's line; with react, a lost or muted stream unchecks
  // "Connect stream", and a lost one is released right after.
  void handle_events(const std::vector<ostrel::LiveEvent>& events, bool react);

  // Spare rings of the same shape, swapped in by update_analysers so that the
  // refresh never copies under spectrum_lock.
  ostrel::SpectrumRing taken_input;
  ostrel::SpectrumRing taken_output;

  // The settings file could be read but not wholly applied: the first save
  // afterwards keeps it as FIRcfg.ini.bak before it replaces it, so that what
  // the user wrote there is not lost.
  bool keep_unloaded_settings = false;
};
