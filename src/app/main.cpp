#include <QApplication>
#include <exception>

#include "app/audio_filter_gui.h"
#include "app/diagnostics.h"

int main(int argc, char** argv) {
  try {
    QApplication app(argc, argv);
    AudioFilterGUI window;
    window.show();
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
