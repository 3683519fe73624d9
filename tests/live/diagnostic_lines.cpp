#include "diagnostic_lines.h"

#include "audio/block_processor.h"

#include <QList>
#include <QSet>

#include <array>

DiagnosticLines DiagnosticLines::check(const QByteArray& captured, const QByteArray& first_line) {
  // Every line that the block processor can write: one per combination of
  // PortAudio's five status flags.
  QSet<QByteArray> status_lines;
  for (unsigned long flags = 1; flags < 32; ++flags) {
    std::array<char, 256> buffer{};
    const std::size_t length = ostrel::format_status_line(flags, buffer);
    status_lines.insert(QByteArray(buffer.data(), static_cast<qsizetype>(length)).trimmed());
  }

  DiagnosticLines result;
  QList<QByteArray> lines = captured.split('\n');
  if (lines.size() > 1 && lines.back().isEmpty()) lines.removeLast();
  QStringList faults;
  if (lines.isEmpty() || lines.front() != first_line) {
    faults << QStringLiteral("the first line is '%1', expected '%2'")
                  .arg(QString::fromUtf8(lines.value(0)), QString::fromUtf8(first_line));
  }
  for (qsizetype i = 1; i < lines.size(); ++i) {
    if (status_lines.contains(lines[i])) {
      ++result.flagged_blocks;
    } else {
      faults << QStringLiteral("an unexpected line '%1'").arg(QString::fromUtf8(lines[i]));
    }
  }
  result.faults = faults.join(QStringLiteral("; "));
  return result;
}
