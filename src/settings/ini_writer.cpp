// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/ini_writer.h"

namespace ostrel {

QString platform_line_ending() {
#ifdef Q_OS_WIN
  return QStringLiteral("\r\n");
#else
  return QStringLiteral("\n");
#endif
}

void IniWriter::add_section(const QString& name) {
  if (open_section_) text_ += platform_line_ending();
  text_ += u'[' + name + u']' + platform_line_ending();
  open_section_ = true;
}

void IniWriter::add_entry(const QString& key, const QString& value) {
  text_ += key + QStringLiteral(" = ") + escape_value(value) + platform_line_ending();
}

QString IniWriter::text() const {
  return open_section_ ? text_ + platform_line_ending() : text_;
}

QString IniWriter::escape_value(const QString& value) {
  // The reader ends a line at LF, CR LF and CR alike, so each of them must turn
  // into an indented continuation line, or the rest of the value would stand as
  // a line of its own and make the file unreadable.
  const QString continuation = platform_line_ending() + u'\t';
  QString escaped;
  escaped.reserve(value.size() + value.size() / 8);
  for (qsizetype i = 0; i < value.size(); ++i) {
    const QChar c = value[i];
    if (c == u'%') {
      escaped += QStringLiteral("%%");
    } else if (c == u'\r') {
      if (i + 1 < value.size() && value[i + 1] == u'\n') ++i;
      escaped += continuation;
    } else if (c == u'\n') {
      escaped += continuation;
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace ostrel
