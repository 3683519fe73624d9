// SPDX-License-Identifier: GPL-3.0-or-later
#include "live/reload_settle.h"

#include <algorithm>

namespace ostrel::live {

void ReloadSettle::requested(Clock::time_point now) {
  if (!first_) first_ = now;
  last_ = now;
}

std::optional<ReloadSettle::Clock::time_point> ReloadSettle::due_at() const {
  if (!first_) return std::nullopt;
  // With the defaults, requests every 200 ms from 0 are due at 2000 ms: the cap wins once last_
  // passes 1700.
  return std::min(last_ + quiet_, *first_ + longest_);
}

}  // namespace ostrel::live
