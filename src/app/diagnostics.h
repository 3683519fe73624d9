// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// How long one diagnostic or hint line may wait for room on its stream.
inline constexpr int diagnostic_write_deadline_ms = 200;

// Writes one diagnostic line (UTF-8, newline added) to standard error, in one
// write when it fits a pipe's atomic size. It never waits longer than
// diagnostic_write_deadline_ms: a line that finds standard error full (a pipe
// that nobody reads) is dropped rather than freezing the window. GUI thread; not
// for the audio thread (it allocates).
void write_diagnostic_line(const QString& line);

// Writes one line of advice for the person who started the program to standard
// output, which is theirs; standard error stays for the program's diagnostics.
// Same deadline and threading as write_diagnostic_line.
void write_hint_line(const QString& line);
