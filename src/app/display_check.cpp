// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/display_check.h"

#include <xcb/xcb.h>

// Tries the X display before Qt does and words the explanation when it does not answer.
// unreachable_display_problem first settles whether X11 is the only platform in play, then which
// display name counts, and only then calls the probe it was handed. x_display_answers is a probe
// of that kind: it opens a connection and closes it again at once.
bool x_display_answers(const QByteArray& name) {
  xcb_connection_t* connection = xcb_connect(name.constData(), nullptr);
  // xcb_connect returns a connection object even on failure, never null, so the error state must
  // be asked for, and the object is released in both cases.
  const bool answers = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return answers;
}

std::optional<QString> unreachable_display_problem(
    const WindowCommandLine& command_line,
    const std::function<QString(const char*)>& environment_value, bool from_source_tree,
    const std::function<bool(const QByteArray&)>& display_answers) {
  const QString platforms = command_line.platform.value_or(environment_value("QT_QPA_PLATFORM"));
  // A list stays whole here: "xcb:opt" gives "xcb", but "xcb;offscreen" does not equal it below.
  const QString platform = platforms.section(QLatin1Char(':'), 0, 0).trimmed();
  // Only where Qt tries X11 and nothing after it: a list ("xcb;offscreen")
  // falls back by itself, and a Wayland session may be served by Wayland.
  const bool x11_only =
      platform == QLatin1String("xcb") ||
      (platforms.isEmpty() && environment_value("WAYLAND_DISPLAY").isEmpty() &&
       environment_value("XDG_SESSION_TYPE") != QLatin1String("wayland"));
  if (!x11_only) return std::nullopt;

  QString display;
  QString where;
  if (command_line.display_given) {
    // A value joined to the option ("-display=:1") is Qt's to read.
    if (!command_line.display) return std::nullopt;
    display = *command_line.display;
    where = QStringLiteral("-display");
  } else {
    display = environment_value("DISPLAY");
    where = QStringLiteral("DISPLAY");
  }
  // The empty test comes first, so the probe is not called without a name.
  if (display.isEmpty() || display_answers(display.toLocal8Bit())) return std::nullopt;

  const QString advice =
      from_source_tree
          ? QStringLiteral("set DISPLAY to a display that is running, or run `make run` in the "
                           "source folder, which starts a virtual display")
          : QStringLiteral("set DISPLAY to a display that is running, or start it from a "
                           "desktop session");
  // The three-argument arg() replaces all markers in one pass, so a "%2" inside the display name
  // is left alone.
  return QStringLiteral(
             "ostrel-bandpass: the X display '%1' (%2) does not answer, so the window cannot "
             "open: %3")
      .arg(display, where, advice);
}
