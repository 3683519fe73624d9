// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class AudioFilterGUI;

// The advice for a machine where PortAudio lists no capture device, for the
// program built in its source tree, which has the demo...
inline constexpr const char* no_capture_device_hint =
    "No capture device found. To try the filter without a sound card, run `make demo` "
    "in the source folder: it plays a test signal through a private sound server.";

// ...and for the installed program.
inline constexpr const char* no_capture_device_hint_installed =
    "No capture device found. Connect a sound card or a microphone, or start a sound "
    "server (PipeWire, PulseAudio or JACK), then start Ostrel Bandpass again.";

// Whether this process is the program as built in its build tree, with its
// source folder beside it (so `make run` and `make demo` are there to use),
// rather than an installed copy. Any thread; reads /proc/self/exe.
bool runs_from_source_tree();

// Writes the hint that fits (above) to standard output when the window's input
// list holds no device, only its placeholder or nothing at all. The entry
// point calls it once, after showing the window. GUI thread.
void hint_if_nothing_to_capture(const AudioFilterGUI& window);
