// SPDX-License-Identifier: GPL-3.0-or-later
// Where the user's own settings file lives, from XDG_CONFIG_HOME and HOME.
#include <QTest>

#include "settings/settings_paths.h"

// Runs the path lookup once per data row under a controlled environment and compares the result
// with the row's expected path. The test slot swaps in its own HOME and XDG_CONFIG_HOME, makes the
// call, then puts the old values back, since the environment is shared by the whole process.
class TestSettingsPaths : public QObject {
  Q_OBJECT

 private slots:
  void user_settings_path_data();
  void user_settings_path();
};

void TestSettingsPaths::user_settings_path_data() {
  QTest::addColumn<QByteArray>("config_home");  // null: unset
  QTest::addColumn<QString>("expected");
  QTest::newRow("set") << QByteArray("/cfg") << QString("/cfg/ostrel-bandpass/FIRcfg.ini");
  QTest::newRow("trailing slash") << QByteArray("/cfg/")
                                  << QString("/cfg/ostrel-bandpass/FIRcfg.ini");
  QTest::newRow("unset") << QByteArray() << QString("/home/u/.config/ostrel-bandpass/FIRcfg.ini");
  // Non-null but empty, so the variable is set to an empty string, unlike the row above, which
  // removes it; both must fall back to HOME.
  QTest::newRow("empty") << QByteArray("") << QString("/home/u/.config/ostrel-bandpass/FIRcfg.ini");
  QTest::newRow("relative, ignored")
      << QByteArray("cfg") << QString("/home/u/.config/ostrel-bandpass/FIRcfg.ini");
}

void TestSettingsPaths::user_settings_path() {
  QFETCH(QByteArray, config_home);
  QFETCH(QString, expected);
  const QByteArray old_home = qgetenv("HOME");
  const QByteArray old_config_home = qgetenv("XDG_CONFIG_HOME");
  const bool had_config_home = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
  qputenv("HOME", "/home/u");
  if (config_home.isNull()) {
    qunsetenv("XDG_CONFIG_HOME");
  } else {
    qputenv("XDG_CONFIG_HOME", config_home);
  }
  const QString path = ostrel::user_settings_path();
  qputenv("HOME", old_home);
  if (had_config_home) {
    qputenv("XDG_CONFIG_HOME", old_config_home);
  } else {
    qunsetenv("XDG_CONFIG_HOME");
  }
  // Compared only after the environment is restored, because a failing QCOMPARE returns from the
  // function at once.
  QCOMPARE(path, expected);
}

QTEST_GUILESS_MAIN(TestSettingsPaths)
#include "test_settings_paths.moc"
