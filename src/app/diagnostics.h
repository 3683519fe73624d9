#pragma once

#include <QString>

// Writes one diagnostic line (UTF-8, newline added) to standard error in a single
// write. GUI thread; not for the audio thread (it allocates).
void write_diagnostic_line(const QString& line);
