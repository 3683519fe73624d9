// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "child_process.h"

#include <QString>
#include <QStringList>

class JackMonitor;
class LiveEnvironment;

// Plays a WAV file into the JACK server with aplay through ALSA's jack plugin
// (tests/live/feeder-alsa.conf). While it plays, PortAudio lists its JACK client
// as a capture device; since the window fills its device lists once, the feeder
// must be playing before the window is constructed. Test thread only.
class SignalFeeder {
 public:
  enum class Kind {
    stereo,  // the device "feeder", 2 inputs
    mono,    // the device "monofeed", 1 input: a two-channel stream cannot open it
  };

  // Starts aplay and waits, with a deadline, until the client's ports exist.
  bool start(Kind kind, const QString& wav_path, const LiveEnvironment& environment,
             const JackMonitor& monitor, QString* error);
  // Ends aplay and waits, with a deadline, until the server has dropped its
  // client, so that the next feeder's ports are never confused with these.
  void stop();

  static QString device_name(Kind kind);

 private:
  ChildProcess aplay_;
  const JackMonitor* monitor_ = nullptr;
  QString first_port_;
};
