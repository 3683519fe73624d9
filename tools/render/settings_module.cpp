// SPDX-License-Identifier: GPL-3.0-or-later
// ostrel-settings-reader.so: the window's settings reader and its quoting, for
// ostrel-render, which loads this module only when it needs them.
#include "render/settings_module.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <exception>

#include "settings/filter_fields.h"
#include "settings/ini_document.h"
#include "settings/settings_file.h"

namespace {

// Bridges plain strings and the Qt settings code: text is decoded from the system's encoding,
// handled as QString and encoded again for the caller. The two exported functions have C linkage,
// so that they can be looked up by unmangled names. An absent text stays absent and an empty one
// stays present, which keeps "not given" apart from "given as empty".
std::optional<QString> local_text(const std::optional<std::string>& text) {
  if (!text) {
    return std::nullopt;
  }
  return QString::fromLocal8Bit(text->data(), static_cast<qsizetype>(text->size()));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) ostrel::render::SettingsReading
ostrel_read_filter_settings(const std::string* path, ostrel::render::FilterTextArray* texts,
                            std::string* error) {
  using ostrel::render::SettingsReading;
  try {
    const std::optional<ostrel::IniDocument> document =
        ostrel::IniDocument::read_file(QFile::decodeName(QByteArray::fromStdString(*path)));
    if (!document) {
      // Leaves error and texts as they were.
      return SettingsReading::unreadable;
    }
    ostrel::FilterTexts filter{local_text((*texts)[0]), local_text((*texts)[1]),
                               local_text((*texts)[2])};
    ostrel::read_filter_texts(*document, filter);
    for (std::size_t i = 0; i < texts->size(); ++i) {
      // Fills only the gaps, so a text the caller gave keeps its exact bytes. With only the first
      // given, i = 1 and i = 2 are written.
      if (!(*texts)[i]) {
        (*texts)[i] = filter[ostrel::filter_keys[i]]->toLocal8Bit().toStdString();
      }
    }
    return SettingsReading::read;
  } catch (const std::exception& failure) {
    *error = failure.what();
    // An exception must not leave through the C interface, so its message travels in error.
    return SettingsReading::refused;
  }
}

extern "C" __attribute__((visibility("default"))) void ostrel_quote_text(const std::string* text,
                                                                         std::string* quoted) {
  // Passing the size keeps text after a zero byte.
  const QString decoded =
      QString::fromLocal8Bit(text->data(), static_cast<qsizetype>(text->size()));
  *quoted = ostrel::quoted_text(decoded).toLocal8Bit().toStdString();
}
