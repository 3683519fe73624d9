// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstddef>
#include <span>
#include <vector>

#include "stereo_signal.h"

// Whether what a live stream played, as a sound server recorded it, is the test
// signal as the filter should have left it, sample by sample. Test thread only.
//
// The stream's filtered output from its live start: the first filtered block
// starts from the steady state for a constant input of its first sample. Where
// the recording's sound begins, that sample is the signal's (the past is a
// constant x[0]) or, when the server handed the stream a first block of silence
// (a port connected a cycle late), it was 0: the state was scaled to nothing,
// the silence filtered to silence, and the sound begins from a silent past. The
// recording's first sample tells which. A recording that began while the stream
// already played (from_live_start false) is the plain convolution throughout,
// unless its first sample says that the stream's first sound began it.
struct RecordedStream {
  std::span<const float> left;
  std::span<const float> right;
  // What the feeder played in the same frames, where the server can tell; for
  // the table that a failure writes.
  std::span<const float> fed_left;
  std::span<const float> fed_right;
};

struct StreamExpectation {
  std::vector<double> coeffs;  // empty: a bit-exact copy of the signal
  bool from_live_start = true;
  int rate = 48000;
};

// The frames [start, end) of a recording where the stream sounds: from the first
// to the last frame that is not silent in either channel.
struct SoundSpan {
  std::size_t start = 0;
  std::size_t end = 0;
};
SoundSpan sounding_span(std::span<const float> left, std::span<const float> right,
                        std::size_t from = 0);

// The first run of at least min_frames silent frames (both channels exactly 0)
// in [from, to); to when there is none.
std::size_t first_silence(std::span<const float> left, std::span<const float> right,
                          std::size_t from, std::size_t to, std::size_t min_frames);

// Compares the recording's frames [start, end) with the signal, placed where it
// fits best. An empty text when every frame matches (filtered: within 1e-5 of
// the plain convolution; copied: bit for bit); otherwise what differs, where,
// and the path of a CSV table written into csv_dir for a person to plot.
QString compare_with_signal(const StereoSignal& signal, const RecordedStream& recording,
                            SoundSpan span, const StreamExpectation& expected,
                            const QString& csv_dir, const QString& csv_name);
