// SPDX-License-Identifier: GPL-3.0-or-later
#include "diagnostic_lines.h"

#include <QList>
#include <QRegularExpression>
#include <QStringList>

DiagnosticLines DiagnosticLines::check(const QByteArray& captured, const QByteArray& first_line) {
  // A status line names one or more of PortAudio's five flags, and the number of
  // blocks when several were flagged between two reports; ostrel-live's begin
  // with its name.
  static const QRegularExpression status_line(QStringLiteral(
      "^(?:ostrel-live: )?Stream callback status:((?: pa(?:InputUnderflow|InputOverflow|OutputUnderflow|"
      "OutputOverflow|PrimingOutput))+)(?: \\((\\d+) blocks\\))?$"));

  DiagnosticLines result;
  QList<QByteArray> lines = captured.split('\n');
  if (lines.size() > 1 && lines.back().isEmpty()) lines.removeLast();
  QStringList faults;
  if (lines.isEmpty() || lines.front() != first_line) {
    faults << QStringLiteral("the first line is '%1', expected '%2'")
                  .arg(QString::fromUtf8(lines.value(0)), QString::fromUtf8(first_line));
  }
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QRegularExpressionMatch match = status_line.match(QString::fromUtf8(lines[i]));
    if (match.hasMatch()) {
      result.flagged_blocks += match.captured(2).isEmpty() ? 1 : match.captured(2).toInt();
    } else {
      faults << QStringLiteral("an unexpected line '%1'").arg(QString::fromUtf8(lines[i]));
    }
  }
  result.faults = faults.join(QStringLiteral("; "));
  return result;
}
