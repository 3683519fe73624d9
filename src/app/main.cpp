// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QByteArray>
#include <cstdio>
#include <exception>
#include <vector>

#include "app/audio_filter_gui.h"
#include "app/command_line.h"
#include "app/diagnostics.h"
#include "app/display_check.h"
#include "app/signal_closer.h"
#include "app/start_hint.h"
#include "settings/settings_paths.h"

namespace {

void print_to(std::FILE* stream, const QString& text) {
  const QByteArray bytes = text.toLocal8Bit();
  std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
  std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
  // The command line is read before Qt's application object exists: --help
  // and --version need no display, and a missing display is named here rather
  // than in an abort of Qt's platform plug-in.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const WindowCommandLine command_line =
      WindowCommandLine::parse(arguments, [] { return ostrel::user_settings_path(); });
  switch (command_line.kind) {
    case WindowCommandLine::Kind::help:
      print_to(stdout, window_help_text());
      return 0;
    case WindowCommandLine::Kind::version:
      print_to(stdout, QStringLiteral("ostrel-bandpass " OSTREL_VERSION_TEXT "\n"));
      return 0;
    case WindowCommandLine::Kind::usage_error:
      print_to(stderr, window_usage_line(command_line.error) + QLatin1Char('\n'));
      return 1;
    case WindowCommandLine::Kind::run:
      break;
  }
  if (const std::optional<QString> problem = missing_display_problem(
          command_line, [](const char* name) { return qEnvironmentVariable(name); },
          runs_from_source_tree())) {
    print_to(stderr, *problem + QLatin1Char('\n'));
    return 1;
  }
  if (const std::optional<QString> problem = unreachable_display_problem(
          command_line, [](const char* name) { return qEnvironmentVariable(name); },
          runs_from_source_tree(), x_display_answers)) {
    print_to(stderr, *problem + QLatin1Char('\n'));
    return 1;
  }
  SignalCloser::catch_signals();

  // Qt gets the program's name and its own options; the strings live until
  // the process ends, as QApplication requires.
  std::vector<QByteArray> qt_argument_bytes;
  for (const QString& argument : command_line.qt_arguments) {
    qt_argument_bytes.push_back(argument.toLocal8Bit());
  }
  std::vector<char*> qt_argv;
  for (QByteArray& bytes : qt_argument_bytes) qt_argv.push_back(bytes.data());
  qt_argv.push_back(nullptr);
  int qt_argc = static_cast<int>(qt_argument_bytes.size());

  // Start-up that fails must not report success.
  int status = 1;
  try {
    QApplication app(qt_argc, qt_argv.data());
    // Wayland compositors and docks match the window to its desktop entry, and so
    // to its name and icon, by this id.
    QGuiApplication::setDesktopFileName(QStringLiteral(OSTREL_APP_ID));
    AudioFilterGUI window(command_line.settings_file);
    window.show();
    SignalCloser closer(&window);
    hint_if_nothing_to_capture(window);
    status = QApplication::exec();
  } catch (const std::exception& e) {
    write_diagnostic_line(
        QStringLiteral("An unhandled error occurred: %1").arg(QString::fromUtf8(e.what())));
  } catch (...) {
    write_diagnostic_line(QStringLiteral("An unhandled error occurred: unknown error"));
  }
  // The window (its settings saved), its stream and the application are gone.
  return status;
}
