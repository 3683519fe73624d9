// SPDX-License-Identifier: GPL-3.0-or-later
#include "pipewire_signal_path.h"

#include <sndfile.h>

#include <QFileInfo>
#include <QTest>

#include "live_environment.h"

PipewireSignalPath::PipewireSignalPath(const LiveEnvironment& environment)
    : environment_(QProcessEnvironment::systemEnvironment()), rate_(environment.rate()) {
  // apply() has put the server's variables into this process's environment.
  recording_path_ = recording_dir_.filePath(QStringLiteral("played.wav"));
}

bool PipewireSignalPath::start_feeding(const QString& wav_path, QString* error) {
  // A generous latency, so that a machine busy with other work does not starve
  // the feeding: the test compares sample by sample and a gap would show.
  return player_.start(QStringLiteral("pw-play"),
                       {QStringLiteral("--target"), QStringLiteral("ostrel_feed"),
                        QStringLiteral("--latency"), QStringLiteral("500ms"), wav_path},
                       environment_, error);
}

void PipewireSignalPath::stop_feeding() { player_.stop(); }

bool PipewireSignalPath::start_recording(QString* error) {
  left_.clear();
  right_.clear();
  QFile::remove(recording_path_);
  if (!recorder_.start(
          QStringLiteral("parecord"),
          {QStringLiteral("--device=ostrel_out.monitor"), QStringLiteral("--format=float32le"),
           QStringLiteral("--rate=%1").arg(rate_), QStringLiteral("--channels=2"),
           QStringLiteral("--latency-msec=500"), QStringLiteral("--file-format=wav"),
           recording_path_},
          environment_, error)) {
    return false;
  }
  // Some silence in the file first: then the stream's first block is in it.
  if (!QTest::qWaitFor([&] { return QFileInfo(recording_path_).size() > 44 + 4 * 2048 * 8; },
                       10000)) {
    *error = QStringLiteral("parecord recorded nothing within 10 s; %1").arg(recorder_.describe());
    return false;
  }
  return true;
}

bool PipewireSignalPath::stop_recording(QString* error) {
  if (!recorder_.running()) return true;
  // What the server played up to now reaches the file with some delay: let half
  // a second more arrive (silence, once the stream has gone) before the end.
  const qint64 now_size = QFileInfo(recording_path_).size();
  const qint64 half_second = static_cast<qint64>(rate_) * 8 / 2;
  if (!QTest::qWaitFor([&] { return QFileInfo(recording_path_).size() >= now_size + half_second; },
                       10000)) {
    *error = QStringLiteral("the recording stopped growing; %1").arg(recorder_.describe());
    return false;
  }
  // parecord completes its file on SIGTERM.
  recorder_.stop();
  SF_INFO info{};
  SNDFILE* file = sf_open(recording_path_.toLocal8Bit().constData(), SFM_READ, &info);
  if (file == nullptr) {
    *error =
        QStringLiteral("cannot read the recording %1: %2; %3")
            .arg(recording_path_, QString::fromUtf8(sf_strerror(nullptr)), recorder_.describe());
    return false;
  }
  std::vector<float> interleaved(static_cast<std::size_t>(info.frames) * 2);
  const sf_count_t read = sf_readf_float(file, interleaved.data(), info.frames);
  sf_close(file);
  if (info.channels != 2 || info.samplerate != rate_ || read != info.frames) {
    *error = QStringLiteral("the recording has %1 channels at %2 Hz, %3 of %4 frames read")
                 .arg(info.channels)
                 .arg(info.samplerate)
                 .arg(read)
                 .arg(info.frames);
    return false;
  }
  for (std::size_t i = 0; i + 1 < interleaved.size(); i += 2) {
    left_.push_back(interleaved[i]);
    right_.push_back(interleaved[i + 1]);
  }
  return true;
}
