// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

// Sends one of this process's output streams into a temporary file for as long
// as it lives, so that a test can read the lines the code under test wrote.
class OutputCapture {
 public:
  // fd: STDOUT_FILENO or STDERR_FILENO.
  explicit OutputCapture(int fd);
  ~OutputCapture();
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  // Everything written to the stream since construction.
  QByteArray text() const;

 private:
  int fd_ = -1;
  int saved_fd_ = -1;
  int capture_fd_ = -1;
};

// The diagnostic lines on standard error.
class StderrCapture : public OutputCapture {
 public:
  StderrCapture();
};

// The hints on standard output.
class StdoutCapture : public OutputCapture {
 public:
  StdoutCapture();
};
