// SPDX-License-Identifier: GPL-3.0-or-later
#include "live/flagged_block_lines.h"

#include "audio/client/block_status_text.h"

namespace ostrel::live {

// Joins flagged blocks into one pending status, which add() and due() hand out no sooner than an
// interval after the last they gave, and rest() at any time.
std::string flagged_block_line(const BlockStatus& status) {
  const std::string text = status_line(status);
  return text.empty() ? text : "ostrel-live: " + text;
}

std::optional<BlockStatus> FlaggedBlockLines::add(const BlockStatus& status, Clock::time_point now) {
  if (status.blocks == 0) return std::nullopt;
  gathered_.flags |= status.flags;
  gathered_.blocks += status.blocks;
  return due(now);
}

std::optional<BlockStatus> FlaggedBlockLines::due(Clock::time_point now) {
  if (gathered_.blocks == 0 || (next_line_ && now < *next_line_)) return std::nullopt;
  // A line at 0.0 s, then blocks at 0.2 s and 0.7 s, make one joined line at the first due() from
  // 1.0 s on.
  next_line_ = now + interval;
  return rest();
}

std::optional<BlockStatus> FlaggedBlockLines::rest() {
  if (gathered_.blocks == 0) return std::nullopt;
  const BlockStatus line = gathered_;
  gathered_ = {};
  return line;
}

}  // namespace ostrel::live
