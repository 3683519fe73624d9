#include "live_environment.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

std::optional<LiveEnvironment> LiveEnvironment::load(QString* error) {
  const QString state_path = qEnvironmentVariable("OSTREL_JACK_STATE");
  if (state_path.isEmpty()) {
    *error = QStringLiteral("OSTREL_JACK_STATE is not set; run the live tests through CTest");
    return std::nullopt;
  }
  QFile state(state_path);
  if (!state.open(QIODevice::ReadOnly | QIODevice::Text)) {
    *error = QStringLiteral(
                 "cannot read the JACK fixture's state file %1 (%2); did "
                 "live_jack_server_start run?")
                 .arg(state_path, state.errorString());
    return std::nullopt;
  }
  LiveEnvironment environment;
  const QStringList lines = QString::fromUtf8(state.readAll()).split(QLatin1Char('\n'));
  for (const QString& line : lines) {
    if (line.startsWith(QLatin1String("OSTREL_JACK_SERVER="))) {
      environment.server_name_ = line.section(QLatin1Char('='), 1).trimmed();
    }
  }
  if (environment.server_name_.isEmpty()) {
    *error = QStringLiteral("the state file %1 names no server").arg(state_path);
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
  qputenv("JACK_DEFAULT_SERVER", server_name_.toUtf8());
  qputenv("JACK_NO_START_SERVER", "1");
}
