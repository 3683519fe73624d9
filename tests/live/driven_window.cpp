// SPDX-License-Identifier: GPL-3.0-or-later
#include "driven_window.h"

#include <poll.h>
#include <unistd.h>

#include <QDeadlineTimer>

bool DrivenWindow::start(const QString& driver, const QProcessEnvironment& environment,
                         const QString& working_directory, QString* error) {
  // A restart must not match or show lines of the previous process, so all reading state is reset
  // before the new one starts.
  pending_.clear();
  lines_.clear();
  matched_ = 0;
  forgotten_ = 0;
  closed_ = false;
  if (!process_.start(driver, {}, environment, error, ChildProcess::Stdio::pipes,
                      working_directory)) {
    return false;
  }
  if (!wait_for(QRegularExpression(QStringLiteral("^ready$")), 20000)) {
    *error = QStringLiteral("the window did not come up within 20 s: %1").arg(describe());
    return false;
  }
  return true;
}

void DrivenWindow::send(const QString& command) {
  // The newline ends the command. The result of the write is not reported; run() notices a lost
  // command only by the missing reply.
  const QByteArray bytes = command.toUtf8() + '\n';
  [[maybe_unused]] const ssize_t written =
      ::write(process_.input_fd(), bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Makes at most one poll and one read. False means that nothing was added; only closed_ tells the
// end of the output from a timeout.
bool DrivenWindow::read_some(int timeout_ms) {
  if (closed_) return false;
  pollfd output{process_.output_fd(), POLLIN, 0};
  if (::poll(&output, 1, timeout_ms) <= 0) return false;
  char buffer[4096];
  const ssize_t n = ::read(process_.output_fd(), buffer, sizeof buffer);
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  pending_.append(buffer, static_cast<qsizetype>(n));
  qsizetype end = 0;
  // A read can end in mid-line. After "rea" and then "dy\ndo", the line "ready" is stored and "do"
  // waits in pending_ for the rest.
  while ((end = pending_.indexOf('\n')) >= 0) {
    lines_ << QString::fromUtf8(pending_.left(end));
    pending_.remove(0, end + 1);
  }
  return true;
}

std::optional<QString> DrivenWindow::wait_for(const QRegularExpression& line, int timeout_ms) {
  const QDeadlineTimer deadline(timeout_ms);
  for (;;) {
    while (matched_ < lines_.size()) {
      // matched_ passes every line examined, matching or not, so each is offered to one wait only.
      // Waits must therefore follow the order of the reports; skipped lines stay visible to
      // last().
      const QString& candidate = lines_[matched_++];
      if (line.match(candidate).hasMatch()) return candidate;
    }
    // Checked only after the stored lines, so one already read can still match after the deadline
    // or the end of the output.
    if (deadline.hasExpired() || closed_) return std::nullopt;
    read_some(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0)));
  }
}

QString DrivenWindow::last(const QString& prefix) const {
  // The test comes before the decrement: with 5 lines and forgotten_ at 3, the loop visits 4, then
  // 3.
  for (qsizetype i = lines_.size(); i-- > forgotten_;) {
    if (lines_[i].startsWith(prefix)) return lines_[i];
  }
  return {};
}

std::optional<int> DrivenWindow::run(const QString& command, int timeout_ms) {
  send(command);
  const QString name = command.section(QLatin1Char(' '), 0, 0);
  // Only the command's first word is matched: "x 1 2" waits for a line such as "done x 35", and 35
  // is returned.
  const std::optional<QString> done = wait_for(
      QRegularExpression(QStringLiteral("^done %1 (\\d+)$").arg(QRegularExpression::escape(name))),
      timeout_ms);
  if (!done) return std::nullopt;
  return done->section(QLatin1Char(' '), 2, 2).toInt();
}

int DrivenWindow::wait_for_exit(int timeout_ms) { return process_.wait(timeout_ms); }

QString DrivenWindow::describe() {
  return QStringLiteral("its reports:\n  %1\n%2")
      .arg(lines_.join(QStringLiteral("\n  ")), process_.describe());
}
