// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/wait.h>

#include <QString>
#include <QStringList>
#include <cerrno>

#include "audio/client/audio_process.h"

// How a test starts scripted_audio_process (scripted_audio_process.cpp lists
// its words) in place of ostrel-audio.
inline ostrel::AudioProcessLaunch scripted_launch(const QStringList& words) {
  ostrel::AudioProcessLaunch launch;
  launch.program = OSTREL_SCRIPTED_AUDIO_PROCESS;
  for (const QString& word : words) launch.arguments.push_back(word.toStdString());
  return launch;
}

// No child process of the test is left, running or unreaped.
inline bool no_child_left() {
  errno = 0;
  return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}
