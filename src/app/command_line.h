// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The window program's command line, read before Qt's application object
// exists, so that --help and --version work without a display and a missing
// display is named before Qt's platform plug-in aborts on it.
//
// The program's own options are --settings FILE, --user-settings, -h/--help
// and --version. The options that Qt itself takes (-platform NAME, -style NAME,
// -geometry WxH+X+Y, -reverse, ...) are recognised and passed on to Qt with
// their values; anything else is a usage error. Main thread, before any other
// thread starts.
struct WindowCommandLine {
  enum class Kind { run, help, version, usage_error };
  Kind kind = Kind::run;
  // The settings file: FIRcfg.ini in the current folder unless chosen.
  QString settings_file;
  // The arguments for Qt's application object: the program's name and Qt's
  // own options, in the order given.
  QStringList qt_arguments;
  // The value of -platform when one was given.
  std::optional<QString> platform;
  // Whether -display was given (X11: the display to open), and its value when
  // it came as a separate argument.
  bool display_given = false;
  std::optional<QString> display;
  // For a usage error, what is wrong ("unknown option '--frob'").
  QString error;

  // Reads arguments (arguments[0] is the program). user_settings_path gives
  // the file that --user-settings chooses.
  static WindowCommandLine parse(const QStringList& arguments,
                                 const std::function<QString()>& user_settings_path);
};

// The text of --help, ending in a newline.
QString window_help_text();

// The one line of a usage error (without newline): what is wrong and the usage.
QString window_usage_line(const QString& error);

// The one line (without newline) that explains why the window cannot open
// when Qt would look for a display that the environment does not name, or
// nothing when there is a display or the platform needs none (offscreen,
// minimal, ...). environment_value reads one variable; from_source_tree
// chooses the advice.
std::optional<QString> missing_display_problem(
    const WindowCommandLine& command_line,
    const std::function<QString(const char*)>& environment_value, bool from_source_tree);
