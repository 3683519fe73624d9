// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <optional>

// When ostrel-live reloads after SIGHUPs: once they have stopped coming for
// `quiet`, or at the latest `longest` after the first of them, so that a burst
// (a script that sends one per edit, a loop gone wrong) is one reload of the
// file as it stands after the last one, and a steady stream of them still
// reloads now and then. Plain state; the main loop only.
namespace ostrel::live {

class ReloadSettle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds default_quiet{300};
  static constexpr std::chrono::milliseconds default_longest{2000};

  explicit ReloadSettle(std::chrono::milliseconds quiet = default_quiet,
                        std::chrono::milliseconds longest = default_longest)
      : quiet_(quiet), longest_(longest) {}

  // A SIGHUP (or a burst of them, taken together) at `now`.
  void requested(Clock::time_point now);
  // When the reload is due; nothing while none is asked for.
  std::optional<Clock::time_point> due_at() const;
  bool due(Clock::time_point now) const { return due_at() && now >= *due_at(); }
  // The reload is made (or dropped, at a stop).
  void clear() { first_.reset(); }

 private:
  std::chrono::milliseconds quiet_;
  std::chrono::milliseconds longest_;
  std::optional<Clock::time_point> first_;
  Clock::time_point last_{};
};

}  // namespace ostrel::live
