#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Our INI reader: sections in brackets (names compared exactly, DEFAULT special),
// keys without regard to case, "=" or ":", trimmed values, whole-line comments,
// indented continuation lines, percent references resolved when a value is
// fetched. Plain data; any non-real-time thread.
namespace ostrel {

// Every failure of reading or fetching; what() says what failed (the missing
// section or key by name, the faulty use of "%", or the bad lines with their
// numbers), in UTF-8.
class IniError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class IniDocument {
 public:
  // Parses decoded text. Throws IniError when the text breaks the file rules
  // (every line that is not an entry, header, comment, blank or continuation is
  // collected and reported together; a repeated section or key; an entry before
  // the first header).
  static IniDocument parse(QStringView text);

  // Reads path. nullopt when the file cannot be opened or read (missing, no
  // access, a folder, an I/O error). Throws IniError when the bytes are not valid
  // in the system's text encoding or the text breaks the file rules.
  static std::optional<IniDocument> read_file(const QString& path);

  bool has_section(const QString& section) const;

  // The value of key in section (or in DEFAULT), with "%%" and "%(name)s"
  // resolved. Throws IniError for a missing section or key, a bad "%", a name
  // that no key has, or references nested more than 10 deep.
  QString get(const QString& section, const QString& key) const;

 private:
  struct Section {
    QString name;
    std::vector<std::pair<QString, QString>> entries;  // key folded to lower case, raw value
  };
  std::vector<Section> sections_;  // DEFAULT included, in file order
};

}  // namespace ostrel
