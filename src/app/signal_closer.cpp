// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/signal_closer.h"

#include <signal.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <exception>
#include <memory>

#include "os/signal_receiver.h"

namespace {

// Made before the application object and kept until the process ends, so
// that a signal between the two waits in its pipe.
std::unique_ptr<ostrel::SignalReceiver>& receiver() {
  static std::unique_ptr<ostrel::SignalReceiver> made;
  return made;
}

}  // namespace

bool SignalCloser::catch_signals() {
  if (receiver()) return true;
  try {
    receiver() = std::make_unique<ostrel::SignalReceiver>(std::initializer_list<int>{SIGINT, SIGTERM});
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

SignalCloser::SignalCloser(QWidget* window_to_close) : window(window_to_close) {
  if (!receiver()) return;
  notifier = new QSocketNotifier(receiver()->fd(), QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [this] {
    // A burst of signals is one close.
    if (receiver()->take().stop_signal()) close_window();
  });
}

void SignalCloser::close_window() {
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
