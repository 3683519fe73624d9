// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <span>

// The way a known signal reaches the window's input device and the way what the
// window plays is recorded, on one sound server. Test thread only.
class SignalPath {
 public:
  virtual ~SignalPath() = default;

  // The devices to choose in the window.
  virtual QString input_device() const = 0;
  virtual QString output_device() const = 0;

  // Plays a WAV file into the input device, from its start, until stopped. The
  // window fills its device lists once, so the feeding starts before it.
  virtual bool start_feeding(const QString& wav_path, QString* error) = 0;
  virtual void stop_feeding() = 0;

  // Records the output device from now on; returns once some silence is
  // recorded, so that the first block of a stream started afterwards is in it.
  virtual bool start_recording(QString* error) = 0;
  // Ends the recording; left() and right() then hold it.
  virtual bool stop_recording(QString* error) = 0;
  virtual std::span<const float> left() const = 0;
  virtual std::span<const float> right() const = 0;
  // What the feeding played in the frames of the recording, where the server
  // can tell (empty otherwise): for a person reading a failure's table.
  virtual std::span<const float> fed_left() const = 0;
  virtual std::span<const float> fed_right() const = 0;
};
