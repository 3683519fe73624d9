// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/settings_file.h"

#include "settings/ini_document.h"
#include "settings/ini_writer.h"
#include "settings/number_reader.h"
#include "settings/replacing_file.h"

#include <QByteArray>
#include <QFile>
#include <QStringEncoder>

#include <cstdint>
#include <limits>

namespace ostrel {

// Carries the window's settings to INI text and back, and writes files so that a failure comes
// back as a reason. For a save, settings_text() walks the key table and asks text() for each
// value; write_text_file_atomically() then encodes the result and passes it to replace_file(),
// which keep_copy() shares. Reading goes the other way through read_setting(), which finds section
// and name from the key. Reading reports trouble by throwing IniError, writing by returning a
// text, where nullopt means success.
QString WindowSettings::text(SettingsKey key) const {
  switch (key) {
    case SettingsKey::x_pos:
      return QString::number(x_pos);
    case SettingsKey::y_pos:
      return QString::number(y_pos);
    case SettingsKey::width:
      return QString::number(width);
    case SettingsKey::height:
      return QString::number(height);
    case SettingsKey::input_device_name:
      return input_device_name;
    case SettingsKey::output_device_name:
      return output_device_name;
    case SettingsKey::low_cutoff:
      return low_cutoff;
    case SettingsKey::high_cutoff:
      return high_cutoff;
    case SettingsKey::taps:
      return taps;
  }
  return {};
}

QString settings_text(const WindowSettings& settings) {
  IniWriter writer;
  std::string_view section;
  for (const SettingsKeyEntry& entry : settings_keys) {
    // A header is written whenever the section name changes, so entries of one section must stay
    // adjacent in the table: x_pos opens GUI_CONFIG, input_device_name opens FIR_CONFIG, and the
    // other seven keys add none.
    if (entry.section != section) {
      section = entry.section;
      writer.add_section(settings_section(entry.key));
    }
    writer.add_entry(settings_key_name(entry.key), settings.text(entry.key));
  }
  return writer.text();
}

QString read_setting(const IniDocument& document, SettingsKey key) {
  return document.get(settings_section(key), settings_key_name(key));
}

// The key decides which list's placeholder counts: the input list's text stored under
// output_device_name is taken as a device name.
bool is_device_placeholder(SettingsKey key, const QString& name) {
  switch (key) {
    case SettingsKey::input_device_name:
      return name == QLatin1String(no_input_devices_text);
    case SettingsKey::output_device_name:
      return name == QLatin1String(no_output_devices_text);
    default:
      return false;
  }
}

void read_filter_texts(const IniDocument& document, FilterTexts& texts,
                       const std::function<void(SettingsKey, const QString&)>& fetched) {
  for (const SettingsKey key : filter_keys) {
    std::optional<QString>& text = texts[key];
    // A text that is already set, even to an empty string, is neither fetched again nor handed to
    // the callback.
    if (text) continue;
    text = read_setting(document, key);
    if (fetched) fetched(key, *text);
  }
}

namespace {

// Stateless makes an incomplete sequence at the end of the input, such as a lone high surrogate,
// an error instead of keeping it for a next call.
constexpr QStringConverter::Flags encoder_flags = QStringConverter::Flag::Stateless;

// Only called once encoding has failed, to say where.
qsizetype first_unencodable_line(const QString& text) {
  const QStringList lines = text.split(u'\n');
  for (qsizetype i = 0; i < lines.size(); ++i) {
    QStringEncoder encoder(QStringEncoder::System, encoder_flags);
    const QByteArray bytes = encoder.encode(lines[i]);
    if (encoder.hasError()) return i + 1;
  }
  return lines.size();
}

QString reason_text(const FileReplaceError& error) { return QString::fromLocal8Bit(error.what()); }

// Writes bytes through a temporary file beside path and a rename, or in place
// where the folder refuses a new file and the file itself can be written.
std::optional<QString> replace_file(const QString& path, const QByteArray& bytes) {
  // The optional lets one object live across three try blocks, so that opening, writing and
  // committing each report their own message.
  std::optional<ReplacingFile> file;
  try {
    file.emplace(QFile::encodeName(path).toStdString(), ReplacingFile::Fallback::write_in_place,
                 ReplacingFile::Durability::flushed);
  } catch (const FileReplaceError& error) {
    return QStringLiteral("cannot open for writing: %1").arg(reason_text(error));
  }
  try {
    file->write_all(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  } catch (const FileReplaceError& error) {
    return QStringLiteral("cannot write: %1").arg(reason_text(error));
  }
  try {
    file->commit();
  } catch (const FileReplaceError& error) {
    return QStringLiteral("cannot finish the write: %1").arg(reason_text(error));
  }
  return std::nullopt;
}

}  // namespace

std::optional<QString> write_text_file_atomically(const QString& path, const QString& text) {
  QStringEncoder encoder(QStringEncoder::System, encoder_flags);
  const QByteArray bytes = encoder.encode(text);
  // Checked before replace_file() opens anything, so a text that cannot be encoded leaves the file
  // on disk untouched.
  if (encoder.hasError()) {
    return QStringLiteral("line %1 holds a character that the system's text encoding cannot "
                          "represent")
        .arg(first_unencodable_line(text));
  }
  return replace_file(path, bytes);
}

std::optional<QString> keep_copy(const QString& path, const QString& copy_path) {
  QFile original(path);
  // A missing original counts as success: nothing is written, and a copy kept earlier stays as it
  // is.
  if (!original.exists()) return std::nullopt;
  if (!original.open(QIODevice::ReadOnly)) {
    return QStringLiteral("cannot read %1: %2").arg(path, original.errorString());
  }
  const QByteArray bytes = original.readAll();
  // readAll() returns whatever it got before a failure, so without this check a partly read file
  // would replace a good copy.
  if (original.error() != QFileDevice::NoError) {
    return QStringLiteral("cannot read %1: %2").arg(path, original.errorString());
  }
  if (const std::optional<QString> reason = replace_file(copy_path, bytes)) {
    return QStringLiteral("cannot keep a copy as %1: %2").arg(copy_path, *reason);
  }
  return std::nullopt;
}

std::optional<int> read_geometry_value(QStringView text) {
  // The whole-number reader of the filter fields, but without surrounding
  // blanks: the settings reader has trimmed them already, so any left belong to
  // the value. trimmed() and the reader count the same characters as blanks.
  if (text.trimmed().size() != text.size()) return std::nullopt;
  const std::optional<std::int64_t> value = read_whole(text);
  // The range is tested in 64 bits, before the cast: "2147483648" is a whole number to
  // read_whole() but one above the largest int, and gives nullopt instead of a wrapped value.
  if (!value || *value < std::numeric_limits<int>::min() ||
      *value > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(*value);
}

int get_geometry_value(const IniDocument& document, const QString& section, const QString& key) {
  const QString text = document.get(section, key);
  const std::optional<int> value = read_geometry_value(text);
  if (!value) {
    // One arg() call fills all five places in a single pass, so a stored value that itself
    // contains "%1" is quoted as it stands.
    throw IniError(QStringLiteral("Option %1 in section %2 is not a whole number from %3 to %4: %5")
                       .arg(quoted_text(key), quoted_text(section),
                            QString::number(std::numeric_limits<int>::min()),
                            QString::number(std::numeric_limits<int>::max()), quoted_text(text))
                       .toStdString());
  }
  return *value;
}

int get_geometry_value(const IniDocument& document, SettingsKey key) {
  return get_geometry_value(document, settings_section(key), settings_key_name(key));
}

}  // namespace ostrel
