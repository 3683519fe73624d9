// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <vector>

#include "child_process.h"
#include "signal_path.h"

class LiveEnvironment;

// Through PipeWire, as a desktop user's program meets it: pw-play plays into the
// virtual device ostrel_feed, whose monitor is the default source; the window
// streams from and to PortAudio's ALSA device "default"; parecord records the
// monitor of ostrel_out, the default sink, as 32-bit float, bit for bit.
class PipewireSignalPath : public SignalPath {
 public:
  explicit PipewireSignalPath(const LiveEnvironment& environment);

  QString input_device() const override { return QStringLiteral("default"); }
  QString output_device() const override { return QStringLiteral("default"); }
  bool start_feeding(const QString& wav_path, QString* error) override;
  void stop_feeding() override;
  bool start_recording(QString* error) override;
  bool stop_recording(QString* error) override;
  std::span<const float> left() const override { return left_; }
  std::span<const float> right() const override { return right_; }
  std::span<const float> fed_left() const override { return {}; }
  std::span<const float> fed_right() const override { return {}; }

 private:
  QProcessEnvironment environment_;
  int rate_ = 0;
  ChildProcess player_;
  ChildProcess recorder_;
  QTemporaryDir recording_dir_;
  QString recording_path_;
  std::vector<float> left_;
  std::vector<float> right_;
};
