// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound_server.h"

#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>

namespace {

QString jack_fixture() { return qEnvironmentVariable("OSTREL_JACK_FIXTURE"); }
QString pipewire_fixture() { return qEnvironmentVariable("OSTREL_PIPEWIRE_FIXTURE"); }

// period: the JACK server's period in frames, or PipeWire's smallest quantum
// (0: the fixture's own, 2048).
bool run_fixture(const QStringList& arguments, QString* error, int period = 0) {
  // Runs a fixture script to its end. Output and errors are merged, so the message on failure
  // holds both in the order they were read.
  QProcess script;
  script.setProcessChannelMode(QProcess::MergedChannels);
  // Both variables are set whichever fixture runs, so one function serves both. With period 0 the
  // script simply inherits the test's environment.
  if (period > 0) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OSTREL_JACK_PERIOD"), QString::number(period));
    environment.insert(QStringLiteral("OSTREL_PIPEWIRE_MIN_QUANTUM"), QString::number(period));
    script.setProcessEnvironment(environment);
  }
  script.start(QStringLiteral("bash"), arguments);
  // A script that cannot start, or still runs after 60 s, fails here just as one with a nonzero
  // exit code does.
  if (!script.waitForFinished(60000) || script.exitCode() != 0) {
    *error = QStringLiteral("bash %1 failed: %2")
                 .arg(arguments.join(' '), QString::fromUtf8(script.readAll()));
    return false;
  }
  return true;
}

// A KEY=VALUE line of a fixture's state file.
QString state_value(const QString& state_file, const QString& key) {
  QFile file(state_file);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  for (const QByteArray& line : file.readAll().split('\n')) {
    // The '=' belongs to the prefix, so a longer key that begins alike does not match. Only that
    // first '=' separates: for key A, the line "A=b=c" gives "b=c", which matters for a D-Bus
    // address. The first matching line wins.
    if (line.startsWith(key.toUtf8() + '=')) return QString::fromUtf8(line.mid(key.size() + 1));
  }
  return {};
}

}  // namespace

// Must succeed before the other calls are of use: it fills name_ for JACK and sets running_,
// without which stop() does nothing.
bool SoundServer::start(QString* error) {
  if (kind_ == Kind::jack) {
    if (!run_fixture({jack_fixture(), QStringLiteral("start"), state_dir_}, error, period_)) {
      return false;
    }
    // The fixture's state file says what the server is called; restart(), environment() and
    // portaudio_ports() then address it by this name.
    name_ = state_value(state_file(), QStringLiteral("OSTREL_JACK_SERVER"));
  } else if (!run_fixture(rate_ > 0 ? QStringList{pipewire_fixture(), QStringLiteral("start"),
                                                   state_dir_, QString::number(rate_)}
                                      : QStringList{pipewire_fixture(), QStringLiteral("start"),
                                                    state_dir_},
                          error, period_)) {
    return false;
  }
  running_ = true;
  return true;
}

void SoundServer::signal_server(int signal_number) {
  const QString pid =
      state_value(state_file(), kind_ == Kind::jack ? QStringLiteral("OSTREL_JACK_PID")
                                                    : QStringLiteral("OSTREL_PIPEWIRE_PID"));
  // The pid is read from the state file at each call, not kept here. Without one nothing is sent,
  // because kill() with pid 0 would signal the test's own process group.
  if (!pid.isEmpty()) ::kill(pid.toInt(), signal_number);
}

// SIGKILL and SIGSTOP cannot be caught, so the server gets no chance to tell its clients. After
// freeze() it still exists but does not run until thaw().
void SoundServer::kill() { signal_server(SIGKILL); }
void SoundServer::freeze() { signal_server(SIGSTOP); }
void SoundServer::thaw() { signal_server(SIGCONT); }

bool SoundServer::restart(QString* error) {
  if (kind_ == Kind::jack) {
    // Passes the old name, so that environments already handed out by environment() still point to
    // the server. The name comes after the rate in the script's arguments, so the rate has to be
    // given too.
    return run_fixture(
        {jack_fixture(), QStringLiteral("start"), state_dir_, QStringLiteral("48000"), name_},
        error, period_);
  }
  return run_fixture({pipewire_fixture(), QStringLiteral("restart"), state_dir_}, error);
}

void SoundServer::stop() {
  if (!running_) return;
  running_ = false;
  // A frozen server would not act on an ordinary request to end until it is continued. For one
  // that runs, SIGCONT changes nothing.
  thaw();
  // Errors are dropped, so a failed restart does not keep the stop script from running.
  QString ignored;
  if (kind_ == Kind::jack) {
    // A server killed and never started again would keep its registry slot:
    // start one of its name first (this also stops it again).
    restart(&ignored);
    run_fixture({jack_fixture(), QStringLiteral("stop"), state_dir_}, &ignored);
  } else {
    run_fixture({pipewire_fixture(), QStringLiteral("stop"), state_dir_}, &ignored);
  }
}

// The environment for a program that is to meet this server and no other. Call it after start(),
// since the server's name and the state file's values exist only then.
QProcessEnvironment SoundServer::environment(const QString& runtime_dir) const {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Without this, the JACK client library may start a server of its own when it finds none.
  environment.insert(QStringLiteral("JACK_NO_START_SERVER"), QStringLiteral("1"));
  if (kind_ == Kind::jack) {
    environment.insert(QStringLiteral("JACK_DEFAULT_SERVER"), name_);
    // PipeWire's clients look for its socket in this directory, so the caller's own directory
    // keeps them away from the desktop's PipeWire.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_dir);
    // ALSA then lists nothing (tests/data/alsa-none.conf).
    environment.insert(QStringLiteral("ALSA_CONFIG_PATH"),
                       qEnvironmentVariable("OSTREL_NO_ALSA_CONFIG"));
  } else {
    // Names a JACK server other than the default, so that JACK clients do not end up at one the
    // user runs.
    environment.insert(QStringLiteral("JACK_DEFAULT_SERVER"), QStringLiteral("ostrel-none"));
    // An inherited value would override which PipeWire server clients connect to. The runtime
    // directory here comes from the fixture, and the argument is not used.
    environment.remove(QStringLiteral("PIPEWIRE_REMOTE"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                       state_value(state_file(), QStringLiteral("OSTREL_PIPEWIRE_RUNTIME_DIR")));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       state_value(state_file(), QStringLiteral("OSTREL_PIPEWIRE_DBUS")));
    // The system's ALSA set-up, with PipeWire's devices, as on a desktop.
    environment.remove(QStringLiteral("ALSA_CONFIG_PATH"));
  }
  return environment;
}

QString SoundServer::device() const {
  return kind_ == Kind::jack ? QStringLiteral("system") : QStringLiteral("default");
}

QStringList SoundServer::portaudio_ports() const {
  QProcess lsp;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("JACK_DEFAULT_SERVER"), name_);
  environment.insert(QStringLiteral("JACK_NO_START_SERVER"), QStringLiteral("1"));
  lsp.setProcessEnvironment(environment);
  lsp.start(QStringLiteral("jack_lsp"), {});
  // The text in place of a list keeps a server that does not answer apart from one without
  // PortAudio ports, which gives an empty list.
  if (!lsp.waitForFinished(10000)) return {QStringLiteral("(jack_lsp did not answer)")};
  QStringList ports;
  for (const QString& line : QString::fromUtf8(lsp.readAllStandardOutput()).split('\n')) {
    if (line.startsWith(QLatin1String("PortAudio"))) ports << line;
  }
  return ports;
}

// Each fixture has a file name of its own in the state directory, so both the reading of values
// and the choice of file depend on kind_.
QString SoundServer::state_file() const {
  return QDir(state_dir_).filePath(kind_ == Kind::jack ? QStringLiteral("server.env")
                                                       : QStringLiteral("pipewire.env"));
}
