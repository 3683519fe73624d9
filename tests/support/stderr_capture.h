#pragma once

#include <QByteArray>

// Sends this process's standard error into a temporary file for as long as it
// lives, so that a test can read the diagnostic lines the code under test wrote.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Everything written to standard error since construction.
  QByteArray text() const;

 private:
  int saved_fd_ = -1;
  int capture_fd_ = -1;
};
