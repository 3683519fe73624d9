// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <vector>

// How much of one core a process uses over a stretch of time, from /proc: 1.0
// is one core busy throughout. With children, its live children (an audio
// process) count too, and so do those reaped within the stretch. Test thread.
double process_tree_cpu(pid_t pid, int milliseconds);
double process_cpu(pid_t pid, int milliseconds);

// The process's children that run now.
std::vector<pid_t> child_processes(pid_t pid);
