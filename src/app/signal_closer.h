// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

class QSocketNotifier;
class QWidget;

// SIGINT and SIGTERM (Ctrl+C in the terminal, a logout) close the window as
// its close button does, so that the stream is released, the settings are
// saved and the program ends with status 0.
//
// The signals come through ostrel::SignalReceiver (its handler only notes the
// signal and writes to a pipe, on whatever thread the signal lands); the GUI
// thread reads the pipe through a socket notifier and closes the window. A
// burst of signals, a Ctrl+C held down, closes it once.
class SignalCloser : public QObject {
  Q_OBJECT

 public:
  // Makes the pipe and installs the handlers. Main thread, once, before the
  // application object and the window exist; a signal before this call ends
  // the program as it always did, one after it but before a SignalCloser
  // exists waits in the pipe. Returns false when the pipe cannot be made; the
  // signals then keep their defaults.
  static bool catch_signals();

  // Closes window when a caught signal arrives. GUI thread.
  explicit SignalCloser(QWidget* window);

 private:
  void close_window();

  QWidget* window;
  QSocketNotifier* notifier = nullptr;
};
