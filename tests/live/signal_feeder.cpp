// SPDX-License-Identifier: GPL-3.0-or-later
#include "signal_feeder.h"

#include "jack_monitor.h"
#include "live_environment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QThread>

QString SignalFeeder::device_name(Kind kind) {
  return kind == Kind::stereo ? QStringLiteral("feeder") : QStringLiteral("monofeed");
}

bool SignalFeeder::start(Kind kind, const QString& wav_path, const LiveEnvironment& environment,
                         const JackMonitor& monitor, QString* error) {
  // Ends any earlier feeding first, so that the check for an existing client does not meet this
  // object's own old ports.
  stop();
  QStringList ports{device_name(kind) + QStringLiteral(":out_000")};
  if (kind == Kind::stereo) ports << device_name(kind) + QStringLiteral(":out_001");
  // A client already using this name would satisfy the waits below in place of the new one.
  if (!monitor.ports(QLatin1Char('^') + device_name(kind) + QLatin1Char(':')).isEmpty()) {
    *error = QStringLiteral("a JACK client '%1' exists already").arg(device_name(kind));
    return false;
  }

  QProcessEnvironment aplay_environment = QProcessEnvironment::systemEnvironment();
  aplay_environment.insert(QStringLiteral("ALSA_CONFIG_PATH"), environment.feeder_alsa_config());
  const QString pcm = kind == Kind::stereo ? QStringLiteral("feed") : QStringLiteral("mono");
  if (!aplay_.start(QStringLiteral("aplay"),
                    {QStringLiteral("-q"), QStringLiteral("-D"), pcm, wav_path}, aplay_environment,
                    error)) {
    return false;
  }
  // Set before the waits, so that stop() on their error paths also waits for the client to go. The
  // monitor is kept by pointer and must live until stop().
  monitor_ = &monitor;
  first_port_ = ports.front();
  for (const QString& port : ports) {
    // Each port has its own 10 s here, while the wait for connections below shares one deadline
    // among all ports.
    if (!monitor.wait_for_port(port, 10000)) {
      *error = QStringLiteral("the feeder's port %1 did not appear within 10 s; %2")
                   .arg(port, aplay_.describe());
      stop();
      return false;
    }
  }
  // The plugin connects its ports once its client is active; before that the
  // server refuses every other connection to them, PortAudio's among them.
  const QDeadlineTimer deadline(10000);
  for (const QString& port : ports) {
    while (monitor.connections(port).isEmpty()) {
      if (deadline.hasExpired()) {
        *error = QStringLiteral("the feeder's port %1 was not connected within 10 s; %2")
                     .arg(port, aplay_.describe());
        stop();
        return false;
      }
      QCoreApplication::processEvents();
      QThread::msleep(5);
    }
  }
  return true;
}

void SignalFeeder::stop() {
  aplay_.stop();
  // Nothing to wait for if aplay never started or stop() has already run.
  if (monitor_ == nullptr) return;
  const QDeadlineTimer deadline(5000);
  // The pattern is anchored at both ends to match this one port. The first port stands for the
  // client, whose ports go with it.
  while (!monitor_->ports(QLatin1Char('^') + first_port_ + QLatin1Char('$')).isEmpty() &&
         !deadline.hasExpired()) {
    QCoreApplication::processEvents();
    QThread::msleep(5);
  }
  monitor_ = nullptr;
}
