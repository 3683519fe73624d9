// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <exception>

#include "app/audio_filter_gui.h"
#include "app/diagnostics.h"
#include "app/start_hint.h"

int main(int argc, char** argv) {
  try {
    QApplication app(argc, argv);
    // Wayland compositors and docks match the window to its desktop entry, and so
    // to its name and icon, by this id.
    QGuiApplication::setDesktopFileName(QStringLiteral(OSTREL_APP_ID));
    AudioFilterGUI window;
    window.show();
    hint_if_nothing_to_capture(window);
    return QApplication::exec();
  } catch (const std::exception& e) {
    write_diagnostic_line(
        QStringLiteral("An unhandled error occurred: %1").arg(QString::fromUtf8(e.what())));
  } catch (...) {
    write_diagnostic_line(QStringLiteral("An unhandled error occurred: unknown error"));
  }
  // Start-up failed: the process must not report success.
  return 1;
}
