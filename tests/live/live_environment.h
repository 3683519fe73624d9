// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <optional>

// What a live test needs from its fixture: the sound server that
// scripts/jack-fixture.sh or scripts/pipewire-fixture.sh started for this run.
// Its details are known only at run time, so the fixture writes them to a file
// that CTest names: OSTREL_JACK_STATE for JACK, or OSTREL_PIPEWIRE_STATE for
// PipeWire when OSTREL_LIVE_SERVER is "pipewire". The JACK feeder's ALSA set-up
// comes in OSTREL_FEEDER_ALSA_CONFIG.
class LiveEnvironment {
 public:
  enum class Server { jack, pipewire };

  // Reads the fixture's state file; nullopt with *error set when it cannot.
  static std::optional<LiveEnvironment> load(QString* error);

  Server server() const noexcept { return server_; }
  // The JACK server's name.
  const QString& server_name() const noexcept { return server_name_; }
  const QString& feeder_alsa_config() const noexcept { return feeder_alsa_config_; }
  // The rate that the server runs at, and that the window's stream takes.
  int rate() const noexcept { return rate_; }

  // Points this process, and every child that it starts from now on, at the
  // fixture's server and at no other: for JACK, JACK_DEFAULT_SERVER and
  // JACK_NO_START_SERVER, so that no client ever starts a server of its own; for
  // PipeWire, its runtime folder and session bus, the system's ALSA set-up (with
  // PipeWire's devices) and no JACK server. Must run before PortAudio or JACK is
  // first initialised in this process.
  void apply() const;

 private:
  Server server_ = Server::jack;
  QString server_name_;
  QString feeder_alsa_config_;
  QString runtime_dir_;
  QString bus_address_;
  int rate_ = 48000;
};
