#pragma once

#include <QString>

#include <optional>

// What a live test needs from the fixture: the JACK server that
// scripts/jack-fixture.sh started for this run (its name is known only at run
// time, so the fixture writes it to a file that CTest names in OSTREL_JACK_STATE),
// and the ALSA set-up of the signal feeder (OSTREL_FEEDER_ALSA_CONFIG).
class LiveEnvironment {
 public:
  // Reads the fixture's state file; nullopt with *error set when it cannot.
  static std::optional<LiveEnvironment> load(QString* error);

  const QString& server_name() const noexcept { return server_name_; }
  const QString& feeder_alsa_config() const noexcept { return feeder_alsa_config_; }

  // Points this process, and every child that it starts from now on, at the
  // fixture's server: JACK_DEFAULT_SERVER, and JACK_NO_START_SERVER so that no
  // client ever starts a server of its own. Must run before PortAudio or JACK is
  // first initialised in this process.
  void apply() const;

 private:
  QString server_name_;
  QString feeder_alsa_config_;
};
