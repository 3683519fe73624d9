// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the settings reader: any text must either read or fail with IniError,
// every fetch must either give a value or fail with IniError, and any value the
// writer writes must read back as itself, but for the losses the writer admits.
#include "settings/ini_document.h"
#include "settings/ini_writer.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using ostrel::IniDocument;
using ostrel::IniError;
using ostrel::IniWriter;

namespace {

// What the reader gives back for a value that the writer wrote: every line
// trimmed, the line breaks as "\n", inner lines that read as comments gone, and
// empty lines at the end dropped.
QString expected_read_back(const QString& value) {
  QString normalised = value;
  normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
  const QStringList lines = normalised.split(u'\n');
  QStringList pieces;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QString piece = lines[i].trimmed();
    if (i > 0 && (piece.startsWith(u'#') || piece.startsWith(u';'))) continue;
    pieces << piece;
  }
  while (!pieces.isEmpty() && pieces.last().isEmpty()) pieces.removeLast();
  return pieces.join(u'\n');
}

[[noreturn]] void report_mismatch(const QString& value, const QString& read_back,
                                  const QString& expected) {
  std::fprintf(stderr, "value %s read back as %s, expected %s\n",
               qPrintable(ostrel::quoted_text(value)), qPrintable(ostrel::quoted_text(read_back)),
               qPrintable(ostrel::quoted_text(expected)));
  std::abort();
}

void fetch_everything(const QString& text) {
  try {
    const IniDocument document = IniDocument::parse(text);
    QStringList sections = document.section_names();
    sections << QStringLiteral("DEFAULT");
    for (const QString& section : sections) {
      for (const QString& key : document.keys(section)) {
        try {
          (void)document.get(section, key);
        } catch (const IniError&) {
        }
      }
      try {
        (void)document.get(section, QStringLiteral("x_pos"));
      } catch (const IniError&) {
      }
    }
  } catch (const IniError&) {
  }
}

void round_trip(const QString& value) {
  IniWriter writer;
  writer.add_section(QStringLiteral("S"));
  writer.add_entry(QStringLiteral("k"), value);
  QString read_back;
  try {
    read_back = IniDocument::parse(writer.text()).get(QStringLiteral("S"), QStringLiteral("k"));
  } catch (const IniError& e) {
    std::fprintf(stderr, "value %s did not read back: %s\n",
                 qPrintable(ostrel::quoted_text(value)), e.what());
    std::abort();
  }
  const QString expected = expected_read_back(value);
  if (read_back != expected) report_mismatch(value, read_back, expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Invalid UTF-8 becomes U+FFFD; the strict decoding of files is tested elsewhere.
  const QString text =
      QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  fetch_everything(text);
  round_trip(text);
  return 0;
}
