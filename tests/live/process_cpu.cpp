// SPDX-License-Identifier: GPL-3.0-or-later
#include "process_cpu.h"

#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTest>
#include <chrono>

namespace {

struct Times {
  long long ticks = 0;  // utime + stime of the process and of its live children
};

// Fields of /proc/PID/stat after the command's closing parenthesis.
QList<QByteArray> stat_fields(const QString& pid) {
  QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray text = file.readAll();
  const qsizetype close = text.lastIndexOf(')');
  return close < 0 ? QList<QByteArray>{} : text.mid(close + 2).split(' ');
}

long long tree_ticks(pid_t pid) {
  long long ticks = 0;
  const QString own = QString::number(pid);
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool numeric = false;
    entry.toInt(&numeric);
    if (!numeric) continue;
    const QList<QByteArray> fields = stat_fields(entry);
    // After the parenthesis: state(0) ppid(1) ... utime(11) stime(12).
    if (fields.size() < 13) continue;
    if (entry != own && fields[1] != own.toUtf8()) continue;
    ticks += fields[11].toLongLong() + fields[12].toLongLong();
  }
  return ticks;
}

}  // namespace

double process_tree_cpu(pid_t pid, int milliseconds) {
  const auto start = std::chrono::steady_clock::now();
  const long long before = tree_ticks(pid);
  QTest::qWait(milliseconds);
  const long long after = tree_ticks(pid);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return static_cast<double>(after - before) / tick / seconds;
}
