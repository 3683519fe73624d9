// SPDX-License-Identifier: GPL-3.0-or-later
#include "live/live_control.h"

#include "live/control_reply.h"
#include "live/control_request.h"

#include <QJsonObject>

namespace ostrel::live {

// Turns request lines into calls on the service, and the service's events into lines for
// subscribers, with one ControlServer carrying both. The constructor wires the two directions with
// callbacks that capture this object. A status or subscribe request is answered at once, a set or
// reload through a callback handed to the service.
ControlServer::Limits LiveControl::default_limits() {
  ControlServer::Limits limits;
  // The id is Undefined because these lines answer no parsed request, so there is none to repeat.
  limits.too_long = error_reply(QJsonValue(QJsonValue::Undefined),
                                "a request longer than " + std::to_string(limits.line_bytes) +
                                    " bytes; the connection is closed");
  limits.too_many = error_reply(QJsonValue(QJsonValue::Undefined),
                                std::to_string(limits.connections) +
                                    " connections are open already; try again later");
  return limits;
}

LiveControl::LiveControl(LiveService& service, std::unique_ptr<ControlSocket> socket,
                         ControlServer::Limits limits)
    : service_(service),
      server_(std::move(socket),
              [this](ControlServer::ClientId client, std::string_view line) { request(client, line); },
              std::move(limits)) {
  // Set in the body, when server_ is already built, since the sink publishes through it.
  service_.set_event_sink([this](ControlEvent event, const std::string& text) {
    server_.publish(text_event(event, text));
  });
}

// The service outlives this object and its sink captures this: left in place, the next event would
// reach a destroyed server.
LiveControl::~LiveControl() { service_.set_event_sink({}); }

std::optional<int> LiveControl::ready(std::span<const pollfd> fds) {
  server_.serve(fds);
  // request() runs inside serve() and returns nothing, so a reload leaves its exit status in the
  // member; the exchange hands it over once and clears it.
  return std::exchange(exit_status_, std::nullopt);
}

void LiveControl::tick() {
  if (server_.has_subscribers()) server_.publish(levels_event(service_.take_peaks()));
}

void LiveControl::request(ControlServer::ClientId client, std::string_view line) {
  const ParsedRequest parsed = parse_control_request(line);
  if (!parsed.request) {
    server_.reply(client, error_reply(parsed.id, parsed.error));
    return;
  }
  const ControlRequest& request = *parsed.request;
  // The answer once the change has played or failed; the client may have
  // gone by then, which reply() takes in its stride.
  const auto answer_change = [this, client, id = request.id](const std::optional<std::string>& error) {
    server_.reply(client, error ? error_reply(id, *error)
                                : ok_reply(id, {{QStringLiteral("filter"),
                                                 filter_fields(service_.filter_state())}}));
  };
  switch (request.command) {
    case ControlCommand::status:
      server_.reply(client, ok_reply(request.id, status_fields(service_.status())));
      return;
    case ControlCommand::set:
      service_.set_filter(request.change, answer_change);
      return;
    case ControlCommand::reload:
      if (const std::optional<int> status = service_.reload(answer_change)) exit_status_ = status;
      return;
    case ControlCommand::subscribe:
      server_.subscribe(client);
      server_.reply(client, ok_reply(request.id));
      return;
  }
}

}  // namespace ostrel::live
