#include "stderr_capture.h"

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

StderrCapture::StderrCapture() {
  std::fflush(stderr);
  char path[] = "/tmp/ostrel-stderr-XXXXXX";
  capture_fd_ = ::mkstemp(path);
  if (capture_fd_ < 0) std::abort();
  ::unlink(path);
  saved_fd_ = ::dup(STDERR_FILENO);
  ::dup2(capture_fd_, STDERR_FILENO);
}

StderrCapture::~StderrCapture() {
  std::fflush(stderr);
  ::dup2(saved_fd_, STDERR_FILENO);
  ::close(saved_fd_);
  ::close(capture_fd_);
}

QByteArray StderrCapture::text() const {
  std::fflush(stderr);
  QByteArray all;
  char buffer[4096];
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(capture_fd_, buffer, sizeof buffer, offset);
    if (n <= 0) break;
    all.append(buffer, static_cast<qsizetype>(n));
    offset += n;
  }
  return all;
}
