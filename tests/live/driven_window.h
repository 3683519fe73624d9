// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <optional>

#include "child_process.h"

// The program's window in a process of its own (ostrel-window-driver): commands
// go to its standard input, its reports come back a line each (window_driver.cpp
// lists both). Keeps every line it has read, for the checks and for failure
// messages. Test thread only.
class DrivenWindow {
 public:
  bool start(const QString& driver, const QProcessEnvironment& environment,
             const QString& working_directory, QString* error);

  void send(const QString& command);

  // Reads until a line matches; that line, or nullopt at the deadline (or when
  // the process has closed its output).
  std::optional<QString> wait_for(const QRegularExpression& line, int timeout_ms);

  // The last line read so far that starts with `prefix` (the window's latest
  // status, say), or an empty text.
  QString last(const QString& prefix) const;
  // Forgets the lines read so far for last(), so that it only sees new ones.
  void clear_last() { forgotten_ = lines_.size(); }

  // Sends a command and waits for its "done" report; how many milliseconds the
  // window's handling of it took, or nullopt.
  std::optional<int> run(const QString& command, int timeout_ms);

  // Waits for the process to end; its exit status (as waitpid gives it), or -1.
  int wait_for_exit(int timeout_ms);

  QByteArray standard_error() { return process_.error_output(); }
  pid_t pid() const noexcept { return process_.pid(); }
  // Every line read so far, and the process's standard error, for messages.
  QString describe();

 private:
  bool read_some(int timeout_ms);

  ChildProcess process_;
  QByteArray pending_;
  QStringList lines_;
  qsizetype matched_ = 0;
  qsizetype forgotten_ = 0;
  bool closed_ = false;
};
