// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

// ostrel-live --send: a client of a running ostrel-live's control socket, so
// that no one needs socat. Main thread of a process of its own.
namespace ostrel::live {

// The request line for the words given to --send: "status", "reload",
// "subscribe", or "set" followed by KEY=VALUE words (low, high and taps as
// texts, which the server reads as the settings file's; active=on|off|true|
// false); a text that begins with '{' is sent as it stands. nullopt and *error
// (one line) for words that make no request.
std::optional<std::string> request_for_words(std::string_view words, std::string* error);

// Connects to path, sends the request line and prints each line that comes
// back on out: the answer, and for subscribe every event after it until the
// server closes the connection. Waits at most `patience` for an answer (not
// for the events after a subscribe's). The exit status: 0 for an answer with
// "ok": true, 1 otherwise; a connection that fails or an answer that does not
// come is one line on err, and 1.
int send_request(const std::string& path, const std::string& request, std::ostream& out,
                 std::ostream& err,
                 std::chrono::milliseconds patience = std::chrono::seconds(30));

}  // namespace ostrel::live
