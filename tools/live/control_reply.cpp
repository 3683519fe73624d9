// SPDX-License-Identifier: GPL-3.0-or-later
#include "live/control_reply.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace ostrel::live {
namespace {

// Line breaks inside strings are escaped and Compact adds none, so the result is one line. It
// carries no newline at its end; whoever sends it must add that.
std::string line_of(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// The length is passed along because a string_view need not end in a zero. Bytes that are not
// valid UTF-8 become replacement characters, so the line stays valid JSON.
QString text_of(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Peaks to six significant digits, enough for any level meter, so that a
// levels line stays short; a peak that is no number (a runaway output caught
// too late) as null, since JSON has no NaN.
QJsonValue peak_value(float peak) {
  if (!std::isfinite(peak)) return QJsonValue(QJsonValue::Null);
  // The way through text drops the digits that widening a float brings in: 0.1f as a double would
  // print as 0.10000000149011612, and comes out here as 0.1.
  return QString::number(static_cast<double>(peak), 'g', 6).toDouble();
}

// Taking the array by reference keeps its length in the type, and the assertion stops the build if
// the channel count changes, before a channel could be left out unnoticed.
QJsonArray peak_pair(const float (&peaks)[share_channels]) {
  static_assert(share_channels == 2, "a pair: [left, right]");
  return QJsonArray{peak_value(peaks[0]), peak_value(peaks[1])};
}

// A count as a JSON number: exact up to 2^53, which no count of blocks
// reaches in a lifetime.
QJsonValue count(std::uint64_t value) { return static_cast<double>(value); }

// A missing value is sent as null, so the key is there either way and a reader need not test for
// it.
QJsonValue optional_number(const std::optional<double>& value) {
  return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// Indexed by the same number as status.flagged, so the order must follow the flag kinds. A missing
// name would leave a null pointer here without a compile error.
constexpr const char* flag_keys[status_flag_kinds] = {"input_underflow", "input_overflow",
                                                      "output_underflow", "output_overflow",
                                                      "priming_output"};

}  // namespace

// "ok" goes in last and replaces one already in fields. The id is repeated as it came, even a
// null; only an undefined one is left out. With id 7 and no fields the line is {"id":7,"ok":true}.
std::string ok_reply(const QJsonValue& id, QJsonObject fields) {
  fields.insert(QStringLiteral("ok"), true);
  if (!id.isUndefined()) fields.insert(QStringLiteral("id"), id);
  return line_of(fields);
}

// Carries "ok" as false, the key by which send_request tells an answer from an event and picks its
// exit status.
std::string error_reply(const QJsonValue& id, std::string_view error) {
  QJsonObject fields{{QStringLiteral("ok"), false}, {QStringLiteral("error"), text_of(error)}};
  if (!id.isUndefined()) fields.insert(QStringLiteral("id"), id);
  return line_of(fields);
}

QJsonObject filter_fields(const FilterState& filter) {
  return QJsonObject{
      {QStringLiteral("active"), filter.active},
      {QStringLiteral("low"), optional_number(filter.low_cutoff)},
      {QStringLiteral("high"), optional_number(filter.high_cutoff)},
      {QStringLiteral("taps"), filter.taps ? count(*filter.taps) : QJsonValue(QJsonValue::Null)},
      {QStringLiteral("phase"), optional_number(filter.phase)},
  };
}

// Gives the fields without "ok" or an id, which ok_reply can add.
QJsonObject status_fields(const ServiceStatus& status) {
  QJsonObject flagged;
  for (int kind = 0; kind < status_flag_kinds; ++kind) {
    flagged.insert(QLatin1String(flag_keys[kind]), count(status.flagged[static_cast<std::size_t>(kind)]));
  }
  const auto microseconds = [](std::chrono::nanoseconds time) {
    // The conversion to double keeps the fraction, so this rounds to the nearest microsecond where
    // an integer cast would cut: 1,600 ns gives 2, not 1.
    return std::round(std::chrono::duration<double, std::micro>(time).count());
  };
  return QJsonObject{
      {QStringLiteral("state"),
       status.state == ServiceState::playing ? QStringLiteral("playing") : QStringLiteral("retrying")},
      {QStringLiteral("input"), QString::fromStdString(status.input)},
      {QStringLiteral("output"), QString::fromStdString(status.output)},
      {QStringLiteral("rate"), static_cast<double>(status.rate)},
      {QStringLiteral("period"), static_cast<double>(status.period)},
      {QStringLiteral("filter"), filter_fields(status.filter)},
      {QStringLiteral("uptime_s"), static_cast<double>(status.uptime.count())},
      {QStringLiteral("blocks"), count(status.blocks)},
      {QStringLiteral("flagged"), flagged},
      {QStringLiteral("reconnects"), count(status.reconnects)},
      {QStringLiteral("peak_in"), peak_pair(status.peaks.input)},
      {QStringLiteral("peak_out"), peak_pair(status.peaks.output)},
      {QStringLiteral("callback_us"),
       QJsonObject{{QStringLiteral("last"), microseconds(status.callback_last)},
                   {QStringLiteral("max"), microseconds(status.callback_longest)}}},
      {QStringLiteral("latency_frames"), static_cast<double>(status.latency_frames)},
  };
}

// Has no "ok" key, and must not get one: the client would take the event for the answer to its
// request.
std::string levels_event(const StreamPeaks& peaks) {
  return line_of(QJsonObject{{QStringLiteral("event"), QStringLiteral("levels")},
                             {QStringLiteral("peak_in"), peak_pair(peaks.input)},
                             {QStringLiteral("peak_out"), peak_pair(peaks.output)}});
}

std::string text_event(ControlEvent event, std::string_view text) {
  // Picked by the event's numeric value with no range check, so a new ControlEvent needs its name
  // at the same position here.
  static constexpr const char* names[] = {"lost", "reconnected", "flagged", "muted", "filter"};
  return line_of(QJsonObject{{QStringLiteral("event"), QLatin1String(names[static_cast<int>(event)])},
                             {QStringLiteral("text"), text_of(text)}});
}

}  // namespace ostrel::live
