// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

// The one rule for the period that a per-period stream's filter takes, from
// what the server runs and what the user asked for, and for the period after a
// callback that the filter could not take. Every period it gives is one that
// LiveConvolver::accepts_period() takes; the audio service checks that again
// where it prepares the engine.
//
// Plain functions; the audio process's main thread.
namespace ostrel {

struct PeriodPlan {
  // The frames of each block the filter takes.
  unsigned long period = 0;
  // What the library is asked for per callback (0: the host's own buffers as
  // they come).
  unsigned long frames_per_buffer = 0;
  // The frames the library buffers to hand the filter whole blocks, added to
  // the sound's delay once (0: none).
  unsigned long buffered = 0;
};

// PortAudio's JACK back end hands each server period on in pieces of at most
// this many frames within the same cycle (its buffer for a host whose buffer
// size it does not know).
inline constexpr unsigned long jack_piece_frames = 1024;
// The period through ALSA when none is asked for: the 1024 frames that
// PipeWire's graph runs at by default at 48 kHz. Shorter periods through
// PipeWire's ALSA plug-in, with the one period of buffering that the device's
// lowest latency gives, underflow in most periods (measured on a graph of 2048
// frames: 256 frames with 2 periods buffered flagged 24 of 69 periods at
// 44.1 kHz), and so does any period buffered only once.
inline constexpr unsigned long alsa_period_frames = 1024;

// on_jack: the stream's devices belong to JACK; server: JACK's period (0: not
// known); asked: the period the user asked for (0: the server's own).
// Through JACK the filter takes the pieces as they come where one period
// divides them all (1536 comes as 1024 + 512: 512), or the asked period where
// it divides them; otherwise the library buffers one block. Through ALSA the
// library sets the device's period to the block asked for.
PeriodPlan plan_period(bool on_jack, unsigned long server, unsigned long asked);

// A callback of `misfit` frames fitted no period of the engine, the last
// other such callback lately being `earlier` frames (0: none): the period that
// takes both, or 0 when none from 16 frames up does and the stream has to be
// opened again with the library's buffering.
unsigned long period_after(unsigned long misfit, unsigned long earlier);

}  // namespace ostrel
