// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Our INI reader: sections in brackets (names compared exactly, DEFAULT special),
// keys without regard to case, "=" or ":", trimmed values, whole-line comments,
// indented continuation lines, percent references resolved when a value is
// fetched. Plain data; any non-real-time thread.
//
// Lines end at LF, CR LF or CR. A line indented deeper than the entry line before
// it continues that entry's value, the pieces trimmed and joined with "\n"; blank
// lines between a value and its continuation become empty lines of the value,
// and comment lines inside a continuation are skipped without ending it.
namespace ostrel {

// Every failure of reading or fetching; what() says what failed (the missing
// section or key by name, the faulty use of "%", or the bad lines with their
// numbers), in UTF-8, on one line.
class IniError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class IniDocument {
 public:
  // References may nest this deep: a chain of 10 references resolves, 11 fail.
  static constexpr int max_reference_depth = 10;
  // Characters taken from referenced values plus references followed while one
  // value is fetched. Values that refer to each other many times over could
  // otherwise expand exponentially and hang the program at start-up; the fetched
  // value's own text does not count, so a long plain value is never refused.
  static constexpr qsizetype max_substitution_work = 1 << 20;

  // Parses decoded text. Throws IniError when the text breaks the file rules
  // (every line that is not an entry, header, comment, blank or continuation is
  // collected and reported together; a repeated section or key; an entry before
  // the first header). source_name names the text in those messages.
  static IniDocument parse(QStringView text, QStringView source_name = u"<string>");

  // Reads path. nullopt when the file cannot be opened or read (missing, no
  // access, a folder, an I/O error). Throws IniError when the bytes are not valid
  // in the system's text encoding or the text breaks the file rules; the message
  // names the file as path gives it.
  static std::optional<IniDocument> read_file(const QString& path);

  // True for a section that has a header in the text; DEFAULT is no section.
  bool has_section(const QString& section) const;

  // Section names in the order of their headers, DEFAULT left out.
  QStringList section_names() const;

  // The keys of one section (DEFAULT allowed) as written in the text, without the
  // keys that DEFAULT lends it. Empty for a section that does not exist.
  QStringList keys(const QString& section) const;

  // The value of key in section (or in DEFAULT), with "%%" and "%(name)s"
  // resolved. Throws IniError for a missing section or key, a bad "%", a name
  // that no key has, references nested more than 10 deep, or a value that would
  // expand beyond max_substitution_work. get("DEFAULT", key) reads DEFAULT alone.
  QString get(const QString& section, const QString& key) const;

 private:
  struct Entry {
    QString written_key;  // as the text has it, for keys()
    QString raw_value;    // percent signs not yet resolved
  };
  struct Section {
    QString name;
    std::vector<Entry> entries;  // in file order
    // Keys case-folded, so that they compare without regard to case; the index
    // into entries.
    QHash<QString, std::size_t> by_folded_key;

    const QString* raw_value(const QString& folded_key) const;
  };

  const Section* find_section(QStringView name) const;

  std::vector<Section> sections_;  // DEFAULT included, in file order
};

// text in single quotes (double quotes when it holds a single quote and no
// double quote), with backslashes, the quote, control characters and other
// invisible characters escaped, so that any value fits on one diagnostic line.
QString quoted_text(QStringView text);

}  // namespace ostrel
