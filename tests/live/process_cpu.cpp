// SPDX-License-Identifier: GPL-3.0-or-later
#include "process_cpu.h"

#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTest>
#include <chrono>

namespace {

// Fields of /proc/PID/stat after the command's closing parenthesis.
QList<QByteArray> stat_fields(const QString& pid) {
  QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
  // A process can exit between the listing of /proc and this open. It then yields an empty list,
  // so callers check the size before they index.
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray text = file.readAll();
  // The command may itself hold spaces and parentheses, so only the last ')' surely ends it. For
  // "12 (a) b) S 1" the split starts at S, giving S(0) and 1(1).
  const qsizetype close = text.lastIndexOf(')');
  return close < 0 ? QList<QByteArray>{} : text.mid(close + 2).split(' ');
}

long long tree_ticks(pid_t pid, bool with_children) {
  long long ticks = 0;
  const QString own = QString::number(pid);
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool numeric = false;
    entry.toInt(&numeric);
    if (!numeric) continue;
    const QList<QByteArray> fields = stat_fields(entry);
    // After the parenthesis: state(0) ppid(1) ... utime(11) stime(12)
    // cutime(13) cstime(14). A child reaped within the stretch moves its time
    // into its parent's cutime and cstime, so those count for the process.
    if (fields.size() < 15) continue;
    if (entry == own) {
      ticks += fields[11].toLongLong() + fields[12].toLongLong();
      if (with_children) ticks += fields[13].toLongLong() + fields[14].toLongLong();
    } else if (with_children && fields[1] == own.toUtf8()) {
      // For a live child only its own time counts; its cutime and cstime are left out, and
      // grandchildren are not looked up.
      ticks += fields[11].toLongLong() + fields[12].toLongLong();
    }
  }
  return ticks;
}

// Takes the difference of two tick totals. For example, 150 ticks at 100 ticks a second over 3 s
// give 150 / 100 / 3 = 0.5, half a core.
double cpu_over(pid_t pid, int milliseconds, bool with_children) {
  const auto start = std::chrono::steady_clock::now();
  const long long before = tree_ticks(pid, with_children);
  QTest::qWait(milliseconds);
  const long long after = tree_ticks(pid, with_children);
  // The time is measured, not taken from the argument, because the wait and the walks through
  // /proc can run longer than asked.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return static_cast<double>(after - before) / tick / seconds;
}

}  // namespace

double process_tree_cpu(pid_t pid, int milliseconds) { return cpu_over(pid, milliseconds, true); }

double process_cpu(pid_t pid, int milliseconds) { return cpu_over(pid, milliseconds, false); }

std::vector<pid_t> child_processes(pid_t pid) {
  std::vector<pid_t> children;
  const QByteArray own = QByteArray::number(pid);
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool numeric = false;
    const int child = entry.toInt(&numeric);
    if (!numeric) continue;
    const QList<QByteArray> fields = stat_fields(entry);
    // Matches the parent's pid as text, so direct children only. The size check passes over a
    // process that has just gone.
    if (fields.size() > 1 && fields[1] == own) children.push_back(static_cast<pid_t>(child));
  }
  return children;
}
