#pragma once

#include <QString>

// Our INI writer: "[SECTION]" lines, "key = value" entries and one empty line
// after each section, every line ended by the platform's line ending. Values are
// written so that IniDocument reads them back unchanged except for blanks at
// their start or end: each "%" becomes "%%", and each line break inside a value
// is followed by a tab, which makes the next line a continuation line.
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
