// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A descriptor held in an int, -1 when there is none.
namespace ostrel {

// Closes fd when it is open and sets it to -1, so that a second call, or a
// destructor after an early close, closes nothing twice. Any thread, for a
// descriptor that no other thread uses at the time; async-signal-safe.
void close_fd(int& fd) noexcept;

}  // namespace ostrel
