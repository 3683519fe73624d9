// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/ini_document.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <utility>

namespace ostrel {

namespace {

constexpr QStringView default_section_name = u"DEFAULT";

[[noreturn]] void fail(const QString& message) { throw IniError(message.toStdString()); }

QString line_number_tag(qsizetype line_number) {
  return QStringLiteral("[line %1]").arg(line_number);
}

bool is_comment(QStringView trimmed_line) {
  return trimmed_line.startsWith(u'#') || trimmed_line.startsWith(u';');
}

qsizetype indent_of(QStringView line) {
  qsizetype indent = 0;
  while (indent < line.size() && line[indent].isSpace()) ++indent;
  return indent;
}

qsizetype first_delimiter(QStringView line) {
  for (qsizetype i = 0; i < line.size(); ++i) {
    if (line[i] == u'=' || line[i] == u':') return i;
  }
  return -1;
}

// A header is "[name]" with at least one character in the name; the name runs to
// the last "]", and anything after that is ignored.
std::optional<QStringView> header_name(QStringView trimmed_line) {
  if (!trimmed_line.startsWith(u'[')) return std::nullopt;
  const qsizetype close = trimmed_line.lastIndexOf(u']');
  if (close < 2) return std::nullopt;
  return trimmed_line.sliced(1, close - 1);
}

// Splits at LF, CR LF and CR; a last line without an ending counts when it is
// not empty.
std::vector<QStringView> split_lines(QStringView text) {
  std::vector<QStringView> lines;
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == u'\n') {
      lines.push_back(text.sliced(start, i - start));
      start = i + 1;
    } else if (text[i] == u'\r') {
      lines.push_back(text.sliced(start, i - start));
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      start = i + 1;
    }
  }
  if (start < text.size()) lines.push_back(text.sliced(start));
  return lines;
}

// The line (counted as the reader counts them) on which byte offset lies.
qsizetype line_of_byte(QByteArrayView bytes, qsizetype offset) {
  qsizetype line = 1;
  for (qsizetype i = 0; i < offset && i < bytes.size(); ++i) {
    if (bytes[i] == '\n') {
      ++line;
    } else if (bytes[i] == '\r') {
      if (i + 1 < offset && bytes[i + 1] == '\n') ++i;
      ++line;
    }
  }
  return line;
}

constexpr QStringConverter::Flags decoder_flags =
    // The whole file is at hand, so a sequence cut short at its end is an error;
    // a byte-order mark is kept as a character, so that it spoils the first line
    // instead of vanishing.
    QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom;

// Only called once decoding has failed: feeds the bytes one at a time to find
// where the first bad sequence is noticed.
qsizetype first_undecodable_byte(QByteArrayView bytes) {
  QStringDecoder decoder(QStringDecoder::System, QStringConverter::Flag::ConvertInitialBom);
  QChar decoded[4];
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    decoder.appendToBuffer(decoded, bytes.sliced(i, 1));
    if (decoder.hasError()) return i;
  }
  return bytes.isEmpty() ? 0 : bytes.size() - 1;  // a sequence cut short at the end
}

void append_hex_escape(QString& out, char prefix, char32_t code, int digits) {
  out += u'\\';
  out += QLatin1Char(prefix);
  out += QString::number(code, 16).rightJustified(digits, u'0');
}

}  // namespace

QString quoted_text(QStringView text) {
  const bool double_quotes = text.contains(u'\'') && !text.contains(u'"');
  const QChar quote = double_quotes ? u'"' : u'\'';
  QString out;
  out.reserve(text.size() + 2);
  out += quote;
  for (qsizetype i = 0; i < text.size(); ++i) {
    char32_t code = text[i].unicode();
    qsizetype units = 1;
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      code = QChar::surrogateToUcs4(text[i], text[i + 1]);
      units = 2;
    }
    if (code == u'\\' || code == quote.unicode()) {
      out += u'\\';
      out += text[i];
    } else if (code == u'\n') {
      out += QStringLiteral("\\n");
    } else if (code == u'\r') {
      out += QStringLiteral("\\r");
    } else if (code == u'\t') {
      out += QStringLiteral("\\t");
    } else if (code == u' ' ||
               (QChar::isPrint(code) && QChar::category(code) != QChar::Separator_Space &&
                QChar::category(code) != QChar::Separator_Line &&
                QChar::category(code) != QChar::Separator_Paragraph &&
                !QChar::isSurrogate(code))) {
      out += text.sliced(i, units);
    } else if (code < 0x100) {
      append_hex_escape(out, 'x', code, 2);
    } else if (code < 0x10000) {
      append_hex_escape(out, 'u', code, 4);
    } else {
      append_hex_escape(out, 'U', code, 8);
    }
    i += units - 1;
  }
  out += quote;
  return out;
}

const QString* IniDocument::Section::raw_value(const QString& folded_key) const {
  const auto found = by_folded_key.constFind(folded_key);
  return found == by_folded_key.cend() ? nullptr : &entries[*found].raw_value;
}

const IniDocument::Section* IniDocument::find_section(QStringView name) const {
  for (const Section& section : sections_) {
    if (section.name == name) return &section;
  }
  return nullptr;
}

IniDocument IniDocument::parse(QStringView text, QStringView source_name) {
  IniDocument document;
  std::optional<std::size_t> current_section;
  // The entry that a deeper-indented line would continue, with the indent of
  // its own line and the blank lines seen since its last piece.
  bool entry_open = false;
  std::size_t current_entry = 0;
  qsizetype entry_indent = 0;
  qsizetype pending_empty_lines = 0;
  // The first few bad lines are quoted; the rest are only counted, so that a
  // file of a million bad lines still gives a diagnostic one can read.
  constexpr qsizetype quoted_bad_lines = 5;
  QStringList bad_lines;
  qsizetype more_bad_lines = 0;

  const std::vector<QStringView> lines = split_lines(text);
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const QStringView line = lines[index];
    const auto line_number = static_cast<qsizetype>(index + 1);
    const QStringView trimmed = line.trimmed();

    if (is_comment(trimmed)) continue;
    if (trimmed.isEmpty()) {
      if (entry_open) ++pending_empty_lines;
      continue;
    }

    const qsizetype indent = indent_of(line);
    if (entry_open && indent > entry_indent) {
      QString& value = document.sections_[*current_section].entries[current_entry].raw_value;
      value += QString(pending_empty_lines + 1, u'\n');
      value += trimmed;
      pending_empty_lines = 0;
      continue;
    }
    if (const std::optional<QStringView> name = header_name(trimmed)) {
      entry_open = false;
      const Section* existing = document.find_section(*name);
      if (existing && *name != default_section_name) {
        fail(QStringLiteral("While reading from %1 %2: section %3 already exists")
                 .arg(quoted_text(source_name), line_number_tag(line_number), quoted_text(*name)));
      }
      if (existing) {
        current_section = static_cast<std::size_t>(existing - document.sections_.data());
      } else {
        document.sections_.push_back(Section{name->toString(), {}, {}});
        current_section = document.sections_.size() - 1;
      }
      continue;
    }

    if (!current_section) {
      fail(QStringLiteral("File contains no section headers: %1, line %2: %3")
               .arg(quoted_text(source_name), QString::number(line_number), quoted_text(line)));
    }

    const qsizetype delimiter = first_delimiter(trimmed);
    const QStringView key = delimiter < 0 ? QStringView() : trimmed.first(delimiter).trimmed();
    if (key.isEmpty()) {
      // Not an entry, so the entry before it stays the one that a deeper line
      // continues; only the lines that are truly bad get reported.
      if (bad_lines.size() < quoted_bad_lines) {
        constexpr qsizetype quoted_length = 200;
        bad_lines << (line.size() <= quoted_length
                          ? QStringLiteral("%1: %2").arg(line_number_tag(line_number),
                                                         quoted_text(line))
                          : QStringLiteral("%1: %2... (%3 characters)")
                                .arg(line_number_tag(line_number),
                                     quoted_text(line.first(quoted_length)))
                                .arg(line.size()));
      } else {
        ++more_bad_lines;
      }
      continue;
    }
    Section& section = document.sections_[*current_section];
    const QString folded_key = key.toString().toCaseFolded();
    if (section.by_folded_key.contains(folded_key)) {
      fail(QStringLiteral("While reading from %1 %2: option %3 in section %4 already exists")
               .arg(quoted_text(source_name), line_number_tag(line_number), quoted_text(key),
                    quoted_text(section.name)));
    }
    current_entry = section.entries.size();
    section.by_folded_key.insert(folded_key, current_entry);
    section.entries.push_back(
        Entry{key.toString(), trimmed.sliced(delimiter + 1).trimmed().toString()});
    entry_open = true;
    entry_indent = indent;
    pending_empty_lines = 0;
  }

  if (!bad_lines.isEmpty()) {
    QString listed = bad_lines.join(QStringLiteral("; "));
    if (more_bad_lines > 0) {
      listed += QStringLiteral("; and %1 more such line%2")
                    .arg(more_bad_lines)
                    .arg(more_bad_lines == 1 ? QString() : QStringLiteral("s"));
    }
    fail(QStringLiteral("Source contains parsing errors: %1; %2")
             .arg(quoted_text(source_name), listed));
  }
  return document;
}

std::optional<IniDocument> IniDocument::read_file(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  file.close();

  QStringDecoder decoder(QStringDecoder::System, decoder_flags);
  const QString text = decoder.decode(bytes);
  if (decoder.hasError()) {
    const qsizetype offset = first_undecodable_byte(bytes);
    fail(QStringLiteral("File %1 cannot be decoded in the system's text encoding: "
                        "invalid byte sequence on line %2 (byte offset %3)")
             .arg(quoted_text(path), QString::number(line_of_byte(bytes, offset)),
                  QString::number(offset)));
  }
  return parse(text, path);
}

bool IniDocument::has_section(const QString& section) const {
  return section != default_section_name && find_section(section) != nullptr;
}

QStringList IniDocument::section_names() const {
  QStringList names;
  for (const Section& section : sections_) {
    if (section.name != default_section_name) names << section.name;
  }
  return names;
}

QStringList IniDocument::keys(const QString& section) const {
  QStringList result;
  if (const Section* found = find_section(section)) {
    for (const Entry& entry : found->entries) result << entry.written_key;
  }
  return result;
}

QString IniDocument::get(const QString& section, const QString& key) const {
  const Section* defaults = find_section(default_section_name);
  const Section* own = section == default_section_name ? nullptr : find_section(section);
  if (!own && section != default_section_name) {
    fail(QStringLiteral("No section: %1").arg(quoted_text(section)));
  }

  const auto lookup = [own, defaults](const QString& folded_key) -> const QString* {
    const QString* found = own ? own->raw_value(folded_key) : nullptr;
    if (!found && defaults) found = defaults->raw_value(folded_key);
    return found;
  };

  const QString* raw_value = lookup(key.toCaseFolded());
  if (!raw_value) {
    fail(QStringLiteral("No option %1 in section: %2").arg(quoted_text(key), quoted_text(section)));
  }

  const QString where =
      QStringLiteral("option %1 in section %2").arg(quoted_text(key), quoted_text(section));
  qsizetype work_left = max_substitution_work;
  const auto spend = [&](qsizetype work) {
    work_left -= work;
    if (work_left < 0) {
      fail(QStringLiteral("Value substitution too large: %1 expands to more than %2 "
                          "characters. Raw value: %3")
               .arg(where, QString::number(max_substitution_work), quoted_text(*raw_value)));
    }
  };

  // Each referenced key is resolved once per fetch, so that a value which refers
  // to the same keys over and over costs its output, not its paths. height is
  // the deepest chain of references below the key: reached at depth d, the key
  // needs d + height <= max_reference_depth, just as resolving it afresh would.
  struct Resolved {
    QString text;
    int height = 0;
  };
  QHash<QString, Resolved> resolved_keys;

  // Appends value with its percent signs resolved to out; depth counts the
  // references followed to reach value. Returns the height of value.
  const auto expand = [&](const auto& self, QStringView value, int depth, QString& out) -> int {
    int height = 0;
    qsizetype position = 0;
    while (position < value.size()) {
      const qsizetype percent = value.indexOf(u'%', position);
      const qsizetype plain_end = percent < 0 ? value.size() : percent;
      out += value.sliced(position, plain_end - position);
      if (percent < 0) break;

      const QStringView rest = value.sliced(percent);
      const QChar next = rest.size() > 1 ? rest[1] : QChar();
      if (next == u'%') {
        out += u'%';
        position = percent + 2;
        continue;
      }
      if (next != u'(') {
        fail(QStringLiteral("'%' must be followed by '%' or '(', found: %1 (in %2)")
                 .arg(quoted_text(rest), where));
      }
      const qsizetype close = rest.indexOf(u')', 2);
      if (close <= 2 || close + 1 >= rest.size() || rest[close + 1] != u's') {
        fail(QStringLiteral("Bad interpolation variable reference %1 (in %2)")
                 .arg(quoted_text(rest), where));
      }
      const QStringView name = rest.sliced(2, close - 2);
      const QString folded_name = name.toString().toCaseFolded();
      const QString* referenced = lookup(folded_name);
      if (!referenced) {
        fail(QStringLiteral("Bad value substitution: %1 contains an interpolation key %2 which "
                            "is not a valid option name. Raw value: %3")
                 .arg(where, quoted_text(name), quoted_text(*raw_value)));
      }
      const auto known = resolved_keys.constFind(folded_name);
      const int below = known == resolved_keys.cend() ? 0 : known->height;
      if (depth + 1 + below > max_reference_depth) {
        fail(QStringLiteral("Recursion limit exceeded in value substitution: %1 contains an "
                            "interpolation key which cannot be substituted in %2 steps. "
                            "Raw value: %3")
                 .arg(where, QString::number(max_reference_depth), quoted_text(*raw_value)));
      }
      spend(1);
      if (known == resolved_keys.cend()) {
        Resolved fresh;
        fresh.height = self(self, *referenced, depth + 1, fresh.text);
        height = std::max(height, fresh.height + 1);
        spend(fresh.text.size());
        out += fresh.text;
        resolved_keys.insert(folded_name, std::move(fresh));
      } else {
        height = std::max(height, known->height + 1);
        spend(known->text.size());
        out += known->text;
      }
      position = percent + close + 2;
    }
    return height;
  };
  QString result;
  expand(expand, *raw_value, 0, result);
  return result;
}

}  // namespace ostrel
