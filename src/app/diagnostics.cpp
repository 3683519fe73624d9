#include "app/diagnostics.h"

#include <unistd.h>

#include <QByteArray>

void write_diagnostic_line(const QString& line) {
  QByteArray bytes = line.toUtf8();
  bytes.append('\n');
  const char* data = bytes.constData();
  auto remaining = static_cast<std::size_t>(bytes.size());
  while (remaining > 0) {
    const ssize_t written = ::write(STDERR_FILENO, data, remaining);
    if (written <= 0) return;
    data += written;
    remaining -= static_cast<std::size_t>(written);
  }
}
