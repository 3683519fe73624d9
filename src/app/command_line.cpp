// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/command_line.h"

#include <array>

#include "settings/settings_file.h"

namespace {

// Qt's own options (QGuiApplication, QApplication and the X11 platform), by
// their single-dash names; Qt takes a double dash as well. Those marked take
// the next argument as their value; -style and -stylesheet also take "=VALUE".
struct QtOption {
  // Single-dash spelling, since find_qt_option brings an argument to that form before it compares.
  const char* name;
  // Decides how far parse moves on. An option wrongly marked false leaves its value to be read as
  // an argument of its own, which ends in "unexpected argument"; one wrongly marked true swallows
  // whatever follows it.
  bool takes_value;
};
constexpr std::array qt_options{
    QtOption{"-platform", true},
    QtOption{"-platformpluginpath", true},
    QtOption{"-platformtheme", true},
    QtOption{"-plugin", true},
    QtOption{"-qwindowgeometry", true},
    QtOption{"-geometry", true},
    QtOption{"-qwindowicon", true},
    QtOption{"-icon", true},
    QtOption{"-qwindowtitle", true},
    QtOption{"-title", true},
    QtOption{"-session", true},
    QtOption{"-display", true},
    QtOption{"-name", true},
    QtOption{"-visual", true},
    QtOption{"-style", true},
    QtOption{"-stylesheet", true},
    QtOption{"-reverse", false},
    QtOption{"-widgetcount", false},
    QtOption{"-nograb", false},
    QtOption{"-dograb", false},
    QtOption{"-sync", false},
};

// Compares whole names, case included, so an option with a joined "=VALUE" is not found here. The
// pointer leads into the constant table and stays valid for the program's life; null means that
// the argument is not in the table.
const QtOption* find_qt_option(const QString& argument) {
  QString name = argument;
  // Takes off one dash only: "--style" becomes "-style" and matches, while "---style" becomes
  // "--style" and does not.
  if (name.startsWith(QLatin1String("--"))) name.remove(0, 1);
  for (const QtOption& option : qt_options) {
    if (name == QLatin1String(option.name)) return &option;
  }
  return nullptr;
}

// -style=NAME, -stylesheet=FILE and -qmljsdebugger=...: Qt reads the value
// from the same argument.
bool is_qt_option_with_joined_value(const QString& argument) {
  QString name = argument;
  if (name.startsWith(QLatin1String("--"))) name.remove(0, 1);
  // The equals sign belongs to each prefix, so "-stylesheet=a.qss" is not mistaken for "-style=",
  // and a bare "-style" is left to find_qt_option.
  return name.startsWith(QLatin1String("-style=")) ||
         name.startsWith(QLatin1String("-stylesheet=")) ||
         name.startsWith(QLatin1String("-qmljsdebugger="));
}

// Starts from a fresh result, so whatever parse had gathered before the error is dropped and only
// kind and error carry meaning.
WindowCommandLine usage_error(const QString& error) {
  WindowCommandLine result;
  result.kind = WindowCommandLine::Kind::usage_error;
  result.error = error;
  return result;
}

}  // namespace

// Makes one pass from left to right and returns at the first error, so "--help --frob" is a usage
// error and not a request for help. The program's own options are tested before Qt's.
WindowCommandLine WindowCommandLine::parse(const QStringList& arguments,
                                           const std::function<QString()>& user_settings_path) {
  WindowCommandLine result;
  result.settings_file = QString::fromLatin1(ostrel::settings_file_name);
  // With an empty list there is no program name to pass on, and the loop below, which starts at 1,
  // does not run.
  if (!arguments.isEmpty()) result.qt_arguments << arguments.first();
  bool settings_chosen = false;
  bool user_settings = false;
  bool help = false;
  bool version = false;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument == QLatin1String("-h") || argument == QLatin1String("--help")) {
      help = true;
    } else if (argument == QLatin1String("--version")) {
      version = true;
    } else if (argument == QLatin1String("--user-settings")) {
      // A repeat is refused even though it would change nothing; repeated help, version and Qt
      // options are accepted.
      if (user_settings) return usage_error(QStringLiteral("option '--user-settings' given twice"));
      user_settings = true;
    } else if (argument == QLatin1String("--settings") ||
               argument.startsWith(QLatin1String("--settings="))) {
      if (settings_chosen) return usage_error(QStringLiteral("option '--settings' given twice"));
      if (argument == QLatin1String("--settings")) {
        // Must come before the ++i below, which would otherwise index past the end when the option
        // is the last argument.
        if (i + 1 >= arguments.size()) {
          return usage_error(QStringLiteral("option '--settings' needs a FILE"));
        }
        // Takes the next argument whatever it looks like: "--settings --help" chooses a file named
        // "--help". The ++i keeps the loop from reading the value again as an option.
        result.settings_file = arguments[++i];
      } else {
        // sizeof counts the terminating zero, so 12 - 1 = 11 characters are cut and
        // "--settings=a.ini" leaves "a.ini".
        result.settings_file = argument.mid(static_cast<qsizetype>(sizeof("--settings=") - 1));
      }
      // Catches both "--settings=" and a separate but empty argument.
      if (result.settings_file.isEmpty()) {
        return usage_error(QStringLiteral("option '--settings' needs a FILE"));
      }
      settings_chosen = true;
    } else if (const QtOption* option = find_qt_option(argument); option != nullptr) {
      // Passed on as typed, double dash included, with its value directly behind it as a separate
      // entry.
      result.qt_arguments << argument;
      if (option->takes_value) {
        if (i + 1 >= arguments.size()) {
          return usage_error(QStringLiteral("option '%1' needs a value").arg(argument));
        }
        const QString& value = arguments[++i];
        result.qt_arguments << value;
        // Compares the table's name rather than the argument, so "--platform" counts too. When the
        // option is repeated, the last value stays.
        if (QLatin1String(option->name) == QLatin1String("-platform")) result.platform = value;
        if (QLatin1String(option->name) == QLatin1String("-display")) {
          result.display_given = true;
          result.display = value;
        }
      }
    } else if (is_qt_option_with_joined_value(argument)) {
      result.qt_arguments << argument;
    } else if (argument.startsWith(QLatin1Char('-'))) {
      // A lone "-" ends here as well, while an empty argument falls through to the next branch.
      return usage_error(QStringLiteral("unknown option '%1'").arg(argument));
    } else {
      return usage_error(QStringLiteral("unexpected argument '%1'").arg(argument));
    }
  }
  // Checked after the loop because the two options may come in either order.
  if (settings_chosen && user_settings) {
    return usage_error(QStringLiteral("--settings and --user-settings cannot be used together"));
  }
  // Help and version win over anything else on a line that can be read.
  if (help) {
    result.kind = Kind::help;
  } else if (version) {
    result.kind = Kind::version;
  }
  // The callback runs only when the option was given and the line held no error; its path then
  // replaces the default set at the top.
  if (user_settings) result.settings_file = user_settings_path();
  return result;
}

// The default file name is spelled out in this text, whereas parse takes it from
// settings_file_name, so a change of that constant must be repeated here by hand.
QString window_help_text() {
  return QStringLiteral(
      "Usage: ostrel-bandpass [--settings FILE | --user-settings] [Qt options]\n"
      "Passes live stereo sound from a capture device to a playback device, optionally\n"
      "through an FIR band-pass filter, and shows the input and output spectra.\n"
      "\n"
      "Options:\n"
      "  --settings FILE   read the settings from FILE at start and write them there;\n"
      "                    by default FIRcfg.ini in the current folder\n"
      "  --user-settings   keep the settings in\n"
      "                    $XDG_CONFIG_HOME/ostrel-bandpass/FIRcfg.ini\n"
      "                    (~/.config/ostrel-bandpass/FIRcfg.ini when XDG_CONFIG_HOME\n"
      "                    is unset); the folder is made at the first save\n"
      "  -h, --help        show this text and exit\n"
      "  --version         show the version and exit\n"
      "\n"
      "Qt's own options work as in every Qt program, among them -platform NAME,\n"
      "-style NAME, -geometry WxH+X+Y and -reverse.\n"
      "\n"
      "Ctrl+C or SIGTERM closes the window as its close button does: the stream is\n"
      "released and the settings are saved.\n"
      "\n"
      "Exit status: 0 when the window has been closed; 1 on a problem with the\n"
      "command line, without a display, or when the start-up failed.\n");
}

// The error is inserted in a single arg() call, so a "%1" that the user typed and the error quotes
// is shown as it is.
QString window_usage_line(const QString& error) {
  return QStringLiteral(
             "ostrel-bandpass: %1; usage: ostrel-bandpass [--settings FILE | --user-settings] "
             "[Qt options] (--help says more)")
      .arg(error);
}

std::optional<QString> missing_display_problem(
    const WindowCommandLine& command_line,
    const std::function<QString(const char*)>& environment_value, bool from_source_tree) {
  // Any one of the three ends the check, even if the display named does not answer; that is left
  // to unreachable_display_problem.
  if (command_line.display_given || !environment_value("DISPLAY").isEmpty() ||
      !environment_value("WAYLAND_DISPLAY").isEmpty()) {
    return std::nullopt;
  }
  // The platform that Qt tries: -platform, else QT_QPA_PLATFORM (a list tried
  // in order, each name with optional ":options"), else X11. Only X11 and
  // Wayland need a display; offscreen, minimal, vnc, eglfs and the like do not.
  const QString platforms = command_line.platform.value_or(environment_value("QT_QPA_PLATFORM"));
  // Empty parts are skipped, so "xcb;;offscreen" gives two names.
  const QStringList names = platforms.isEmpty()
                                ? QStringList{QStringLiteral("xcb")}
                                : platforms.split(QLatin1Char(';'), Qt::SkipEmptyParts);
  // One platform that needs no display is enough to return nothing, since Qt can fall back to it:
  // "xcb;offscreen" passes, while "wayland;xcb" goes on to the message.
  for (const QString& entry : names) {
    const QString name = entry.section(QLatin1Char(':'), 0, 0).trimmed();
    // Wayland is matched by prefix so that variants such as "wayland-egl" count as needing a
    // display too.
    if (name != QLatin1String("xcb") && !name.startsWith(QLatin1String("wayland"))) {
      return std::nullopt;
    }
  }
  const QString advice =
      from_source_tree ? QStringLiteral(
                             "set DISPLAY to the X display to use, or run `make run` in the "
                             "source folder, which starts a virtual display")
                       : QStringLiteral(
                             "set DISPLAY to the X display to use, or start it from a desktop "
                             "session");
  return QStringLiteral(
             "ostrel-bandpass: no display to open the window on (DISPLAY and "
             "WAYLAND_DISPLAY are unset): %1")
      .arg(advice);
}
