// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

#include "app/command_line.h"

// The window program's check that the X display it is told to use answers,
// made before Qt's application object exists: Qt's X11 platform plug-in
// aborts (SIGABRT, exit 134, "Reinstalling the application may fix this
// problem") when DISPLAY names a display that nothing serves. Main thread,
// before any other thread starts.

// Whether the X display `name` accepts a connection (xcb_connect: the socket
// and the authorisation, as Qt's plug-in makes it). Returns within the time
// that a connect to a local socket or to a host takes.
bool x_display_answers(const QByteArray& name);

// The one line (without newline) that says the window cannot open because the
// X display that Qt would use does not answer, or nothing: when Qt would try
// only X11 (-platform or QT_QPA_PLATFORM "xcb", or neither of them on a session
// that is not Wayland's) and a display is named (-display, else DISPLAY), the
// display is tried with display_answers. A missing display is
// missing_display_problem's. from_source_tree chooses the advice.
std::optional<QString> unreachable_display_problem(
    const WindowCommandLine& command_line,
    const std::function<QString(const char*)>& environment_value, bool from_source_tree,
    const std::function<bool(const QByteArray&)>& display_answers);
