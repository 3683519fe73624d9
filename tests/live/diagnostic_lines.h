// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

// What a connect wrote to standard error: its configuration line first, and
// after it nothing but status lines of flagged blocks (each naming the flags, and
// how many blocks when several were flagged between two reports). A busy server
// can flag a block at any time (an over-run of any of its clients marks the next
// cycle of every stream), and reporting it is the program's job, so such lines
// are counted rather than refused.
struct DiagnosticLines {
  // Flagged blocks, counted over all status lines.
  int flagged_blocks = 0;
  // Everything that is neither the expected first line nor a status line, with
  // a missing or different first line; empty when all is as it should be.
  QString faults;

  static DiagnosticLines check(const QByteArray& captured, const QByteArray& first_line);
};
