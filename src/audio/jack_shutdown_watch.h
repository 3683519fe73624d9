// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whether the JACK server has shut down a JACK client of this process.
//
// PortAudio's JACK back end learns of it through JACK's shutdown callback and
// keeps it to itself; but from then on its stop, close and terminate either wait
// ten minutes for the dead server or end the process on a failed assertion, and
// opening a stream on a JACK device does the same. The program must know, so
// that it never makes those calls. This file defines jack_on_shutdown() in the
// program itself: the dynamic linker binds PortAudio's call to it, and it
// registers the caller's callback with JACK behind a small hook that notes the
// shutdown first. (A libjack that PortAudio loaded privately would bypass the
// hook; the live stream also treats a JACK stream that ends on its own as a lost
// server.)
//
// Threads: JACK's client thread runs the hook; any thread may ask, and any
// non-real-time thread may register.
namespace ostrel {

bool jack_server_lost() noexcept;

// What jack_on_shutdown() does, with libjack's own registration as `next`:
// wraps function and arg in the hook and hands the hook to `next`. PortAudio
// registers once per initialisation, so a long session registers again and
// again; each registration keeps its own record for good, since JACK may call
// the hook with it at any time.
using ShutdownCallback = void (*)(void* arg);
using ShutdownRegistration = void (*)(void* client, ShutdownCallback function, void* arg);
void register_shutdown_hook(void* client, ShutdownCallback function, void* arg,
                            ShutdownRegistration next);

}  // namespace ostrel
