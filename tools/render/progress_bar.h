// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <ostream>

// A one-line progress bar for a terminal, after the program's name like every
// line it writes there: redrawn in place with a carriage return whenever the
// whole percentage grows, ended with a line feed. Where the length is not known
// (a pipe), the line counts the seconds of sound done instead, redrawn as each
// whole second is reached. A disabled bar writes nothing. One thread.
namespace ostrel::render {

class ProgressBar {
 public:
  static constexpr int width = 40;
  // Files shorter than this are done before a bar would be of use.
  static constexpr std::int64_t min_seconds = 5;

  // Whether a render should show a bar: only on a terminal, and only for a file
  // longer than min_seconds or of unknown length (total_frames negative).
  static bool wanted(bool stream_is_terminal, std::int64_t total_frames, int sample_rate);

  // total_frames: negative when unknown; the count of seconds then needs the
  // sample rate.
  ProgressBar(std::ostream& stream, std::int64_t total_frames, bool enabled, int sample_rate = 0);

  void update(std::int64_t frames_done);
  // Ends the bar's line, if it has drawn one, so that whatever follows starts on
  // a line of its own. Also called for a failure halfway.
  void end_line();

 private:
  void draw(int percent);
  void draw_seconds(std::int64_t seconds);

  std::ostream& stream_;
  std::int64_t total_frames_ = 0;
  int sample_rate_ = 0;
  std::int64_t drawn_seconds_ = -1;
  bool enabled_ = false;
  bool line_open_ = false;
  int drawn_percent_ = -1;
};

}  // namespace ostrel::render
