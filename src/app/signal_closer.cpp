// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/signal_closer.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <csignal>

namespace {

// The pipe between the handler and the GUI thread: [0] read, [1] write.
int signal_pipe[2] = {-1, -1};

extern "C" void on_termination_signal(int) {
  const int saved_errno = errno;
  const char byte = 1;
  // A full pipe already holds a wake-up: the byte may be dropped.
  [[maybe_unused]] const ssize_t written = ::write(signal_pipe[1], &byte, 1);
  errno = saved_errno;
}

}  // namespace

bool SignalCloser::catch_signals() {
  if (signal_pipe[0] >= 0) return true;
  if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action = {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = static_cast<int>(SA_RESTART | SA_RESETHAND);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  return true;
}

SignalCloser::SignalCloser(QWidget* window_to_close) : window(window_to_close) {
  if (signal_pipe[0] < 0) return;
  notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, &SignalCloser::close_window);
}

void SignalCloser::close_window() {
  char bytes[16];
  while (::read(signal_pipe[0], bytes, sizeof bytes) > 0) {
  }
  // A message box open over the window runs its own event loop inside one of
  // the window's operations: it is dismissed first, as if by the user, and the
  // window closes once that operation has finished and no box is left.
  if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal != window) {
    modal->close();
    QTimer::singleShot(0, this, &SignalCloser::close_window);
    return;
  }
  window->close();
}
