// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/block_processor.h"

#include <chrono>
#include <optional>
#include <string>

// ostrel-live's flagged-block lines, at most one a second: the first flagged
// blocks are written at once, those that follow within the second are
// gathered (flags joined, blocks counted) and written together once the second
// has passed, so that a machine that drops a block in every period writes one
// line a second, not ten, and no flagged block goes unsaid. Plain state; the
// main loop only.
namespace ostrel::live {

// The line for flagged blocks: the window's status line, marked as ostrel-live's
// like its other lines ("ostrel-live: Stream callback status: paInputOverflow
// (3 blocks)"); empty when no known flag is set.
std::string flagged_block_line(const BlockStatus& status);

class FlaggedBlockLines {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds interval{1};

  // Flagged blocks reported at `now`: what to write now, if a line may be
  // written (this and what was gathered before), else nothing.
  std::optional<BlockStatus> add(const BlockStatus& status, Clock::time_point now);
  // What was gathered, once a line may be written again; for each tick.
  std::optional<BlockStatus> due(Clock::time_point now);
  // What was gathered, at once: before a loss or a stop ends the stream's
  // story.
  std::optional<BlockStatus> rest();

 private:
  BlockStatus gathered_;
  // Before it no line may be written.
  std::optional<Clock::time_point> next_line_;
};

}  // namespace ostrel::live
