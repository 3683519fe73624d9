#include "settings/settings_file.h"

#include "settings/ini_document.h"
#include "settings/ini_writer.h"

#include <QByteArray>
#include <QFile>
#include <QSaveFile>
#include <QStringEncoder>

#include <cstdint>
#include <limits>

namespace ostrel {

QString settings_text(const WindowSettings& settings) {
  IniWriter writer;
  writer.add_section(QStringLiteral("GUI_CONFIG"));
  writer.add_entry(QStringLiteral("x_pos"), QString::number(settings.x_pos));
  writer.add_entry(QStringLiteral("y_pos"), QString::number(settings.y_pos));
  writer.add_entry(QStringLiteral("width"), QString::number(settings.width));
  writer.add_entry(QStringLiteral("height"), QString::number(settings.height));
  writer.add_section(QStringLiteral("FIR_CONFIG"));
  writer.add_entry(QStringLiteral("input_device_name"), settings.input_device_name);
  writer.add_entry(QStringLiteral("output_device_name"), settings.output_device_name);
  writer.add_entry(QStringLiteral("low_cutoff"), settings.low_cutoff);
  writer.add_entry(QStringLiteral("high_cutoff"), settings.high_cutoff);
  writer.add_entry(QStringLiteral("taps"), settings.taps);
  return writer.text();
}

namespace {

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

// Writes bytes through a temporary file beside path and a rename, or in place
// where the folder refuses a new file and the file itself can be written.
std::optional<QString> replace_file(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  file.setDirectWriteFallback(true);
  if (!file.open(QIODevice::WriteOnly)) {
    return QStringLiteral("cannot open for writing: %1").arg(file.errorString());
  }
  if (file.write(bytes) != bytes.size()) {
    const QString reason = file.errorString();
    file.cancelWriting();
    return QStringLiteral("cannot write: %1").arg(reason);
  }
  if (!file.commit()) {
    return QStringLiteral("cannot finish the write: %1").arg(file.errorString());
  }
  return std::nullopt;
}

}  // namespace

std::optional<QString> write_text_file_atomically(const QString& path, const QString& text) {
  QStringEncoder encoder(QStringEncoder::System, encoder_flags);
  const QByteArray bytes = encoder.encode(text);
  if (encoder.hasError()) {
    return QStringLiteral("line %1 holds a character that the system's text encoding cannot "
                          "represent")
        .arg(first_unencodable_line(text));
  }
  return replace_file(path, bytes);
}

std::optional<QString> keep_copy(const QString& path, const QString& copy_path) {
  QFile original(path);
  if (!original.exists()) return std::nullopt;
  if (!original.open(QIODevice::ReadOnly)) {
    return QStringLiteral("cannot read %1: %2").arg(path, original.errorString());
  }
  const QByteArray bytes = original.readAll();
  if (original.error() != QFileDevice::NoError) {
    return QStringLiteral("cannot read %1: %2").arg(path, original.errorString());
  }
  if (const std::optional<QString> reason = replace_file(copy_path, bytes)) {
    return QStringLiteral("cannot keep a copy as %1: %2").arg(copy_path, *reason);
  }
  return std::nullopt;
}

std::optional<int> read_geometry_value(QStringView text) {
  qsizetype position = 0;
  bool negative = false;
  if (position < text.size() && (text[position] == u'+' || text[position] == u'-')) {
    negative = text[position] == u'-';
    ++position;
  }
  // Magnitude of the most negative int; checked after each digit so that no
  // number of digits can overflow the accumulator.
  constexpr std::int64_t magnitude_limit = std::int64_t{std::numeric_limits<int>::max()} + 1;
  std::int64_t magnitude = 0;
  bool digit_seen = false;
  bool underscore_allowed = false;
  while (position < text.size()) {
    char32_t code = text[position].unicode();
    qsizetype units = 1;
    if (text[position].isHighSurrogate() && position + 1 < text.size() &&
        text[position + 1].isLowSurrogate()) {
      code = QChar::surrogateToUcs4(text[position], text[position + 1]);
      units = 2;
    }
    if (code == u'_') {
      if (!underscore_allowed) return std::nullopt;
      underscore_allowed = false;
    } else if (QChar::isDigit(code)) {
      magnitude = magnitude * 10 + QChar::digitValue(code);
      if (magnitude > magnitude_limit) return std::nullopt;
      digit_seen = true;
      underscore_allowed = true;
    } else {
      return std::nullopt;
    }
    position += units;
  }
  // Also refuses a trailing underscore: the last character must be a digit.
  if (!digit_seen || !underscore_allowed) return std::nullopt;
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(value);
}

int get_geometry_value(const IniDocument& document, const QString& section, const QString& key) {
  const QString text = document.get(section, key);
  const std::optional<int> value = read_geometry_value(text);
  if (!value) {
    throw IniError(QStringLiteral("Option %1 in section %2 is not a whole number from %3 to %4: %5")
                       .arg(quoted_text(key), quoted_text(section),
                            QString::number(std::numeric_limits<int>::min()),
                            QString::number(std::numeric_limits<int>::max()), quoted_text(text))
                       .toStdString());
  }
  return *value;
}

}  // namespace ostrel
