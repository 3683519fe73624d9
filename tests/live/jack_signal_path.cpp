// SPDX-License-Identifier: GPL-3.0-or-later
#include "jack_signal_path.h"

#include <QTest>

#include "live_environment.h"

// Joins a SignalFeeder and a JackMonitor into one signal path, with the monitor recording both the
// played and the fed channels. The constructor connects the monitor ports as soon as the client is
// open, and start_feeding() adds the feeder's ports once the feeder has started. Failures come
// back as false with a message in *error.
JackSignalPath::JackSignalPath(const LiveEnvironment& environment, std::size_t max_recorded_frames)
    : environment_(environment), monitor_(std::make_unique<JackMonitor>(max_recorded_frames)) {
  if (monitor_->ok()) monitor_->listen();
}

bool JackSignalPath::ready(QString* error) const {
  if (!monitor_->ok()) *error = monitor_->error();
  return monitor_->ok();
}

bool JackSignalPath::start_feeding(const QString& wav_path, QString* error) {
  if (!feeder_.start(SignalFeeder::Kind::stereo, wav_path, environment_, *monitor_, error)) {
    return false;
  }
  // What the feeder plays goes into the table that a failure writes.
  if (!monitor_->listen_also(QStringLiteral("feeder:out_000"), QStringLiteral("feeder:out_001"))) {
    *error = monitor_->error();
    return false;
  }
  return true;
}

void JackSignalPath::stop_feeding() { feeder_.stop(); }

bool JackSignalPath::start_recording(QString* error) {
  monitor_->start_recording();
  // Returning only after 2048 frames ensures that whatever the caller starts next falls inside a
  // recording already under way. With cycles of 1024 frames that takes two of them.
  if (!QTest::qWaitFor([&] { return monitor_->recorded_frames() >= 2048; }, 5000)) {
    *error = QStringLiteral("the monitor recorded nothing within 5 s");
    return false;
  }
  return true;
}

bool JackSignalPath::stop_recording(QString* error) {
  if (!monitor_->stop_recording()) {
    *error = QStringLiteral("the monitor did not acknowledge the end of the recording");
    return false;
  }
  // Checked after the acknowledgement, when no further cycle can set the flag. A recording cut
  // short is refused as a whole.
  if (monitor_->overflowed()) {
    *error = QStringLiteral("the recording ran out of room");
    return false;
  }
  return true;
}
