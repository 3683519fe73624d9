// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

// How much of one core a process and its children (an audio process) use over
// a stretch of time, from /proc: 1.0 is one core busy throughout. Test thread.
double process_tree_cpu(pid_t pid, int milliseconds);
