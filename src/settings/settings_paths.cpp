// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/settings_paths.h"

#include <QDir>

#include "settings/settings_file.h"

namespace ostrel {

// Builds the settings path from the environment on each call, without touching the disk.
QString user_settings_path() {
  QString config_home = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (config_home.isEmpty() || QDir::isRelativePath(config_home)) {
    config_home = QDir::homePath() + QStringLiteral("/.config");
  }
  // cleanPath() folds the double slash that a trailing one in XDG_CONFIG_HOME would leave.
  return QDir::cleanPath(config_home + QStringLiteral("/ostrel-bandpass/") +
                         QString::fromLatin1(settings_file_name));
}

}  // namespace ostrel
