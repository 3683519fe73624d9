// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How a process that used the sound libraries ends. A call into them that never
// returned (bounded_call.h: a frozen server) may wake at any moment, for
// instance to load an ALSA plug-in once the server answers again; glibc's
// clean-up at exit, run beside it, unloads libraries while that thread loads
// them, and the process aborts (GLib's type system initialised twice). So while
// such a call is still running the process ends at once, with _exit, skipping
// the libraries' clean-up; standard output and standard error are flushed first.
namespace ostrel {

// Returns status, for main to return, when no call is still running; otherwise
// does not return. Main thread, once the front end has saved and closed what is
// its own (the window and its settings, the stream).
int finish_process(int status);

}  // namespace ostrel
