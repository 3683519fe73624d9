// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The exit statuses of ostrel-render.
namespace ostrel::render {

inline constexpr int exit_done = 0;
inline constexpr int exit_failed = 1;       // usage, input, settings or output problems
inline constexpr int exit_refused = 2;      // the filter design refused the values
inline constexpr int exit_interrupted = 130;

}  // namespace ostrel::render
