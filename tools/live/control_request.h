// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

// One request line of ostrel-live's control socket, read: a JSON object with
// "cmd" naming the command and the command's own fields. Plain parsing, no
// state; any thread, never the audio thread.
//
//   {"cmd": "status"}
//   {"cmd": "set", "low": 300, "high": "3000", "taps": 1001, "active": true}
//   {"cmd": "reload"}
//   {"cmd": "subscribe"}
//
// Every request may carry "id" (any JSON value), which its reply repeats, so
// that a client reading events and replies on one connection can match them.
namespace ostrel::live {

enum class ControlCommand { status, set, reload, subscribe };

// What a set changes; each unset when the request does not give it. The
// cut-offs and the taps are kept as texts and read later as the settings
// file's are (the window's readers, the window's refusals): a JSON number
// becomes the shortest text that reads back as the same double.
struct FilterChange {
  std::optional<QString> low_cutoff;
  std::optional<QString> high_cutoff;
  std::optional<QString> taps;
  std::optional<bool> active;

  friend bool operator==(const FilterChange&, const FilterChange&) = default;
};

struct ControlRequest {
  ControlCommand command = ControlCommand::status;
  FilterChange change;  // set only
  QJsonValue id{QJsonValue::Undefined};
};

struct ParsedRequest {
  std::optional<ControlRequest> request;
  // Without a request: why, one line for a person ("unknown command 'stat';
  // the commands are status, set, reload and subscribe").
  std::string error;
  // The request's "id" where the line was an object with one, also when it
  // was refused, so that the refusal can repeat it.
  QJsonValue id{QJsonValue::Undefined};
};

// line: one request without its newline, UTF-8. Anything may come: the
// result is a request or an error, never an exception short of memory.
ParsedRequest parse_control_request(std::string_view line);

}  // namespace ostrel::live
