// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class AudioFilterGUI;

// The advice for a machine where PortAudio lists no capture device.
inline constexpr const char* no_capture_device_hint =
    "No capture device found. To try the filter without a sound card, run `make demo` "
    "in the source folder: it plays a test signal through a private sound server.";

// Writes no_capture_device_hint to standard output when the window's input list
// holds no device, only its placeholder or nothing at all. The entry point calls
// it once, after showing the window. GUI thread.
void hint_if_nothing_to_capture(const AudioFilterGUI& window);
