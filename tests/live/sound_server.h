// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// A sound server of a test's own, which the test may kill, freeze and start
// again without disturbing any other test: JACK with its dummy driver
// (scripts/jack-fixture.sh) or PipeWire with its two virtual devices
// (scripts/pipewire-fixture.sh), the fixture scripts named by
// OSTREL_JACK_FIXTURE and OSTREL_PIPEWIRE_FIXTURE. Test thread only.
class SoundServer {
 public:
  enum class Kind { jack, pipewire };

  // rate: PipeWire's graph clock (0: the fixture's own, 44100); JACK runs at
  // 48000. period: JACK's period in frames, or PipeWire's smallest quantum, so
  // that a test may force smaller ones (0: the fixture's own, 2048).
  SoundServer(Kind kind, const QString& state_dir, int rate = 0, int period = 0)
      : kind_(kind), state_dir_(state_dir), rate_(rate), period_(period) {}
  ~SoundServer() { stop(); }
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  bool start(QString* error);
  // SIGKILL, as a crash or an out-of-memory kill would end it.
  void kill();
  // SIGSTOP, as a server stuck in the kernel or a debugger would hold it; then
  // SIGCONT.
  void freeze();
  void thaw();
  // Back under the same name (JACK) or in the same runtime folder (PipeWire).
  // Starting a JACK server of the killed one's name also frees the slot that
  // the killed server kept in JACK's machine-wide registry.
  bool restart(QString* error);
  void stop();

  // The environment under which a program finds this server and no other.
  QProcessEnvironment environment(const QString& runtime_dir) const;
  // The device that carries a stream both ways.
  QString device() const;
  // The ports of PortAudio's client on this server (JACK only).
  QStringList portaudio_ports() const;

 private:
  void signal_server(int signal_number);
  QString state_file() const;

  Kind kind_;
  QString state_dir_;
  int rate_ = 0;
  int period_ = 0;
  QString name_;
  bool running_ = false;
};
