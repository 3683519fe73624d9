// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "jack_monitor.h"
#include "signal_feeder.h"
#include "signal_path.h"

class LiveEnvironment;

// Through JACK: aplay plays into the device "feeder" (SignalFeeder), the window
// plays to "system", and a JACK client of the test's own records the server's
// monitor ports bit for bit, together with the feeder's ports.
class JackSignalPath : public SignalPath {
 public:
  JackSignalPath(const LiveEnvironment& environment, std::size_t max_recorded_frames);

  // False with *error set when the test's JACK client cannot listen.
  bool ready(QString* error) const;

  QString input_device() const override {
    return SignalFeeder::device_name(SignalFeeder::Kind::stereo);
  }
  QString output_device() const override { return QStringLiteral("system"); }
  bool start_feeding(const QString& wav_path, QString* error) override;
  void stop_feeding() override;
  bool start_recording(QString* error) override;
  bool stop_recording(QString* error) override;
  std::span<const float> left() const override { return monitor_->left(); }
  std::span<const float> right() const override { return monitor_->right(); }
  std::span<const float> fed_left() const override { return monitor_->also_left(); }
  std::span<const float> fed_right() const override { return monitor_->also_right(); }

 private:
  const LiveEnvironment& environment_;
  std::unique_ptr<JackMonitor> monitor_;
  SignalFeeder feeder_;
};
