// SPDX-License-Identifier: GPL-3.0-or-later
#include "live/control_request.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocale>

#include <algorithm>
#include <array>

namespace ostrel::live {
namespace {

struct NamedCommand {
  const char* name;
  ControlCommand command;
};

constexpr std::array<NamedCommand, 4> commands{{
    {"status", ControlCommand::status},
    {"set", ControlCommand::set},
    {"reload", ControlCommand::reload},
    {"subscribe", ControlCommand::subscribe},
}};

const char* const commands_sentence = "the commands are status, set, reload and subscribe";

ParsedRequest refused(std::string error, const QJsonValue& id = QJsonValue(QJsonValue::Undefined)) {
  ParsedRequest parsed;
  parsed.error = std::move(error);
  parsed.id = id;
  return parsed;
}

std::string kind_of(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::Null:
      return "null";
    case QJsonValue::Bool:
      return value.toBool() ? "true" : "false";
    case QJsonValue::Double:
      return "a number";
    case QJsonValue::String:
      return "a text";
    case QJsonValue::Array:
      return "a list";
    case QJsonValue::Object:
      return "an object";
    case QJsonValue::Undefined:
      break;
  }
  return "nothing";
}

// A name from the request, quoted for an error line: at most 40 characters,
// so that a hostile key cannot make the reply as long as the request, and
// control characters (a line break, which JSON texts may hold) shown as '?',
// so that the error stays one line.
std::string quoted(const QString& name) {
  constexpr qsizetype shown = 40;
  QString cut = name.size() > shown ? name.left(shown) + QStringLiteral("...") : name;
  for (QChar& c : cut) {
    if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line ||
        c.category() == QChar::Separator_Paragraph) {
      c = u'?';
    }
  }
  std::string text(1, '\'');
  text += cut.toStdString();
  text += '\'';
  return text;
}

// A cut-off or the taps: a text as it stands, a number as the shortest text
// that reads back as the same double ('g' with 17 digits would also, but shows
// 0.1 as 0.10000000000000001 in a refusal).
std::optional<QString> field_text(const QJsonValue& value) {
  if (value.isString()) return value.toString();
  if (value.isDouble()) return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
  return std::nullopt;
}

}  // namespace

ParsedRequest parse_control_request(std::string_view line) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(
      QByteArray::fromRawData(line.data(), static_cast<qsizetype>(line.size())), &error);
  if (error.error != QJsonParseError::NoError) {
    // Qt's offset is just past the byte where reading failed: counted from 1,
    // it names that byte.
    return refused("not JSON: " + error.errorString().toStdString() + " at byte " +
                   std::to_string(std::max(error.offset, 1)) + "; a request is one JSON object on a line, "
                   "such as {\"cmd\": \"status\"}");
  }
  if (!document.isObject()) {
    return refused("a request is one JSON object on a line, such as {\"cmd\": \"status\"}");
  }
  const QJsonObject object = document.object();
  const QJsonValue id = object.value(QStringLiteral("id"));
  const QJsonValue cmd = object.value(QStringLiteral("cmd"));
  if (!cmd.isString()) {
    return refused(std::string(cmd.isUndefined() ? "the request has no \"cmd\"" : "\"cmd\" is " + kind_of(cmd)) +
                       "; " + commands_sentence,
                   id);
  }
  const QString name = cmd.toString();
  const NamedCommand* named = nullptr;
  for (const NamedCommand& entry : commands) {
    if (name == QLatin1String(entry.name)) named = &entry;
  }
  if (named == nullptr) {
    return refused("unknown command " + quoted(name) + "; " + commands_sentence, id);
  }

  ControlRequest request;
  request.command = named->command;
  request.id = id;
  FilterChange& change = request.change;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const QString key = it.key();
    if (key == QLatin1String("cmd") || key == QLatin1String("id")) continue;
    if (request.command != ControlCommand::set) {
      return refused(std::string(named->name) + " takes no " + quoted(key), id);
    }
    const QJsonValue value = it.value();
    if (key == QLatin1String("active")) {
      if (!value.isBool()) return refused("\"active\" must be true or false, not " + kind_of(value), id);
      change.active = value.toBool();
      continue;
    }
    std::optional<QString>* field = key == QLatin1String("low")    ? &change.low_cutoff
                                    : key == QLatin1String("high") ? &change.high_cutoff
                                    : key == QLatin1String("taps") ? &change.taps
                                                                   : nullptr;
    if (field == nullptr) {
      return refused("set takes low, high, taps and active, not " + quoted(key), id);
    }
    *field = field_text(value);
    if (!*field) {
      return refused("\"" + key.toStdString() + "\" must be a number or a text, not " + kind_of(value), id);
    }
  }
  if (request.command == ControlCommand::set && change == FilterChange{}) {
    return refused("set needs at least one of low, high, taps and active", id);
  }
  ParsedRequest parsed;
  parsed.request = std::move(request);
  parsed.id = id;
  return parsed;
}

}  // namespace ostrel::live
