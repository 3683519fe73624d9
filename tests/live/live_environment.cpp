// SPDX-License-Identifier: GPL-3.0-or-later
#include "live_environment.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

namespace {

// The KEY=VALUE lines of a fixture's state file.
std::optional<QHash<QString, QString>> read_state(const char* variable, QString* error) {
  // Turns a fixture's state file into settings and exports them to the process environment. load()
  // picks the JACK or PipeWire branch, has read_state() parse the file into a hash, and rejects
  // missing essentials with a message in *error. It changes no environment variable itself; that
  // happens only when apply() is called on the result.
  const QString state_path = qEnvironmentVariable(variable);
  if (state_path.isEmpty()) {
    *error = QStringLiteral("%1 is not set; run the live tests through CTest")
                 .arg(QLatin1String(variable));
    return std::nullopt;
  }
  QFile state(state_path);
  if (!state.open(QIODevice::ReadOnly | QIODevice::Text)) {
    *error = QStringLiteral("cannot read the fixture's state file %1 (%2); did its start run?")
                 .arg(state_path, state.errorString());
    return std::nullopt;
  }
  QHash<QString, QString> values;
  for (const QString& line : QString::fromUtf8(state.readAll()).split(QLatin1Char('\n'))) {
    if (line.contains(QLatin1Char('='))) {
      // Splits at the first equals sign only, because values such as a bus address may contain
      // more: "A=unix:path=/x" gives the key "A" and the value "unix:path=/x". If a key occurs
      // twice, the later line wins.
      values.insert(line.section(QLatin1Char('='), 0, 0),
                    line.section(QLatin1Char('='), 1).trimmed());
    }
  }
  return values;
}

}  // namespace

std::optional<LiveEnvironment> LiveEnvironment::load(QString* error) {
  LiveEnvironment environment;
  if (qEnvironmentVariable("OSTREL_LIVE_SERVER") == QLatin1String("pipewire")) {
    const auto values = read_state("OSTREL_PIPEWIRE_STATE", error);
    if (!values) return std::nullopt;
    environment.server_ = Server::pipewire;
    environment.runtime_dir_ = values->value(QStringLiteral("OSTREL_PIPEWIRE_RUNTIME_DIR"));
    environment.bus_address_ = values->value(QStringLiteral("OSTREL_PIPEWIRE_DBUS"));
    // toInt() gives 0 for a missing or non-numeric value, which the check below rejects along with
    // negative rates.
    environment.rate_ = values->value(QStringLiteral("OSTREL_PIPEWIRE_RATE")).toInt();
    if (environment.runtime_dir_.isEmpty() || environment.rate_ <= 0) {
      *error = QStringLiteral("the PipeWire fixture's state file names no server");
      return std::nullopt;
    }
    return environment;
  }

  const auto values = read_state("OSTREL_JACK_STATE", error);
  if (!values) return std::nullopt;
  // This branch leaves server_ and rate_ at their defaults, jack and 48000; the rate is not read
  // from the state file.
  environment.server_name_ = values->value(QStringLiteral("OSTREL_JACK_SERVER"));
  if (environment.server_name_.isEmpty()) {
    *error = QStringLiteral("the JACK fixture's state file names no server");
    return std::nullopt;
  }
  environment.feeder_alsa_config_ = qEnvironmentVariable("OSTREL_FEEDER_ALSA_CONFIG");
  if (!QFileInfo::exists(environment.feeder_alsa_config_)) {
    *error = QStringLiteral("OSTREL_FEEDER_ALSA_CONFIG names no file: '%1'")
                 .arg(environment.feeder_alsa_config_);
    return std::nullopt;
  }
  return environment;
}

void LiveEnvironment::apply() const {
  qputenv("JACK_NO_START_SERVER", "1");
  if (server_ == Server::jack) {
    qputenv("JACK_DEFAULT_SERVER", server_name_.toUtf8());
    return;
  }
  // JACK clients are given a server name of their own here, so they do not fall back to the
  // default server.
  qputenv("JACK_DEFAULT_SERVER", "ostrel-no-server");
  // A remote named in the caller's environment would take precedence over the default socket in
  // the runtime folder set next.
  qunsetenv("PIPEWIRE_REMOTE");
  qputenv("XDG_RUNTIME_DIR", runtime_dir_.toUtf8());
  qputenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.toUtf8());
  qunsetenv("ALSA_CONFIG_PATH");
}
