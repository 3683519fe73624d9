// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Our INI writer: "[SECTION]" lines, "key = value" entries and one empty line
// after each section, every line ended by the platform's line ending. Values are
// written so that IniDocument reads them back unchanged except for blanks at the
// start or end of each of their lines: each "%" becomes "%%", and each line break
// inside a value (LF, CR LF or CR) becomes the platform's line ending followed by
// a tab, which makes the next line a continuation line. One thing cannot be
// written: a line inside a value whose first non-blank character is "#" or ";"
// reads back as a comment and is lost; values that the reader produced never
// hold such a line. Section names and keys are ours and written as given.
// Plain data; any non-real-time thread.
namespace ostrel {

class IniWriter {
 public:
  void add_section(const QString& name);
  void add_entry(const QString& key, const QString& value);  // into the last section
  QString text() const;

  static QString escape_value(const QString& value);

 private:
  QString text_;
  bool open_section_ = false;
};

// The platform's line ending: "\r\n" on Windows, "\n" elsewhere.
QString platform_line_ending();

}  // namespace ostrel
