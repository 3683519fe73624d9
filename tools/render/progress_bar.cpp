// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/progress_bar.h"

#include <algorithm>
#include <string>

namespace ostrel::render {

// Turns a running frame count into one terminal line: update() reduces it to a whole percentage,
// or to whole seconds when the total is negative, and redraws only when that number changes.
// Drawing marks the line open, which end_line() checks before ending it.
bool ProgressBar::wanted(bool stream_is_terminal, std::int64_t total_frames, int sample_rate) {
  return stream_is_terminal && sample_rate > 0 && (total_frames < 0 || total_frames > min_seconds * sample_rate);
}

// A total of 0 disables the bar, as does an unknown total without a positive rate, so update()
// never divides by zero.
ProgressBar::ProgressBar(std::ostream& stream, std::int64_t total_frames, bool enabled, int sample_rate)
    : stream_(stream),
      total_frames_(total_frames),
      sample_rate_(sample_rate),
      enabled_(enabled && (total_frames > 0 || (total_frames < 0 && sample_rate > 0))) {}

void ProgressBar::update(std::int64_t frames_done) {
  if (!enabled_) {
    return;
  }
  if (total_frames_ < 0) {
    const std::int64_t seconds = std::max<std::int64_t>(frames_done, 0) / sample_rate_;
    if (seconds != drawn_seconds_) {
      draw_seconds(seconds);
    }
    return;
  }
  const std::int64_t done = std::clamp<std::int64_t>(frames_done, 0, total_frames_);
  const int percent = static_cast<int>(done * 100 / total_frames_);
  if (percent != drawn_percent_) {
    draw(percent);
  }
}

void ProgressBar::end_line() {
  if (line_open_) {
    stream_ << '\n' << std::flush;
    line_open_ = false;
  }
}

void ProgressBar::draw_seconds(std::int64_t seconds) {
  stream_ << "\rostrel-render: " << seconds << " s of sound done" << std::flush;
  line_open_ = true;
  drawn_seconds_ = seconds;
}

void ProgressBar::draw(int percent) {
  // Rounds down: 99 percent gives 39 of 40 marks, so only 100 fills the bar.
  const int filled = percent * width / 100;
  std::string line = "\rostrel-render: [";
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(width - filled), '.');
  line += "] ";
  const std::string number = std::to_string(percent);
  // Pads to three columns, two spaces for 7 and none for 100, so each redraw fully covers the
  // last.
  line.append(3 - std::min<std::size_t>(3, number.size()), ' ');
  line += number;
  line += '%';
  stream_ << line << std::flush;
  line_open_ = true;
  drawn_percent_ = percent;
}

}  // namespace ostrel::render
