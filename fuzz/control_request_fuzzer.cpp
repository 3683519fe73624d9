// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the control socket's request reader: any line must give either a
// request or one line of error, never both and never neither; a refusal's
// reply, and a request written back as JSON, must read again as the same.
#include "live/control_reply.h"
#include "live/control_request.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using ostrel::live::ControlCommand;
using ostrel::live::ControlRequest;
using ostrel::live::ParsedRequest;

namespace {

[[noreturn]] void fail(const char* what, std::string_view line) {
  std::fprintf(stderr, "control request fuzzer: %s\nline: %.*s\n", what, static_cast<int>(line.size()),
               line.data());
  std::abort();
}

// The request as a client would write it, to be read again.
std::string written(const ControlRequest& request) {
  static constexpr const char* names[] = {"status", "set", "reload", "subscribe"};
  QJsonObject object{{QStringLiteral("cmd"), QLatin1String(names[static_cast<int>(request.command)])}};
  if (!request.id.isUndefined()) object.insert(QStringLiteral("id"), request.id);
  const ostrel::live::FilterChange& change = request.change;
  if (change.low_cutoff) object.insert(QStringLiteral("low"), *change.low_cutoff);
  if (change.high_cutoff) object.insert(QStringLiteral("high"), *change.high_cutoff);
  if (change.taps) object.insert(QStringLiteral("taps"), *change.taps);
  if (change.active) object.insert(QStringLiteral("active"), *change.active);
  return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const ParsedRequest parsed = ostrel::live::parse_control_request(line);
  if (parsed.request.has_value() == !parsed.error.empty()) fail("a request and an error, or neither", line);
  if (!parsed.request) {
    if (parsed.error.find('\n') != std::string::npos) fail("an error of more than one line", line);
    // The refusal is itself a line of JSON that carries the error as it is.
    const std::string reply = ostrel::live::error_reply(parsed.id, parsed.error);
    const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(reply)).object();
    if (object.value(QStringLiteral("ok")) != QJsonValue(false) ||
        object.value(QStringLiteral("error")).toString().toStdString() != parsed.error) {
      fail("a refusal that does not read back", line);
    }
    return 0;
  }
  const ParsedRequest again = ostrel::live::parse_control_request(written(*parsed.request));
  if (!again.request || again.request->command != parsed.request->command ||
      again.request->change != parsed.request->change || again.request->id != parsed.request->id) {
    fail("a request that does not read back as itself", line);
  }
  return 0;
}
