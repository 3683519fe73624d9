// SPDX-License-Identifier: GPL-3.0-or-later
#include "stderr_capture.h"

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

// Points a descriptor at an unlinked temporary file with dup2 and restores the saved one on
// destruction; text() flushes the C streams, then reads the file from its start.
OutputCapture::OutputCapture(int fd) : fd_(fd) {
  // Whatever the C streams still buffer belongs before the capture.
  std::fflush(nullptr);
  char path[] = "/tmp/ostrel-output-XXXXXX";
  capture_fd_ = ::mkstemp(path);
  if (capture_fd_ < 0) std::abort();
  ::unlink(path);
  saved_fd_ = ::dup(fd_);
  ::dup2(capture_fd_, fd_);
}

OutputCapture::~OutputCapture() {
  std::fflush(nullptr);
  ::dup2(saved_fd_, fd_);
  ::close(saved_fd_);
  ::close(capture_fd_);
}

QByteArray OutputCapture::text() const {
  std::fflush(nullptr);
  QByteArray all;
  char buffer[4096];
  off_t offset = 0;
  for (;;) {
    // pread leaves the file offset alone. The redirected descriptor shares that offset, so a plain
    // read would move the place where the next write lands.
    const ssize_t n = ::pread(capture_fd_, buffer, sizeof buffer, offset);
    if (n <= 0) break;
    all.append(buffer, static_cast<qsizetype>(n));
    offset += n;
  }
  return all;
}

StderrCapture::StderrCapture() : OutputCapture(STDERR_FILENO) {}

StdoutCapture::StdoutCapture() : OutputCapture(STDOUT_FILENO) {}
