// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "audio/client/live_stream.h"
#include "live/service_status.h"

#include <QJsonObject>
#include <QJsonValue>

#include <string>
#include <string_view>

// The lines that ostrel-live's control socket sends: replies, each with
// "ok" (and "error", a line for a person, when false) and the request's "id"
// when it gave one; and events, each with "event". One JSON object per line,
// without the newline. Plain formatting; the main loop, never the audio thread.
namespace ostrel::live {

// {"ok": true, ...fields}
std::string ok_reply(const QJsonValue& id, QJsonObject fields = {});
// {"ok": false, "error": error}
std::string error_reply(const QJsonValue& id, std::string_view error);

// The fields of a status reply: state, input, output, rate, period, filter
// {active, low, high, taps, phase}, uptime_s, blocks, flagged {by kind}, reconnects,
// peak_in and peak_out ([left, right], linear full scale), callback_us {last,
// max}, latency_frames.
QJsonObject status_fields(const ServiceStatus& status);
// {active, low, high, taps, phase}: all but active null without a filter.
QJsonObject filter_fields(const FilterState& filter);

// {"event": "levels", "peak_in": [l, r], "peak_out": [l, r]}
std::string levels_event(const StreamPeaks& peaks);

enum class ControlEvent { lost, reconnected, flagged, muted, filter };
// {"event": "lost"|"reconnected"|"flagged"|"muted"|"filter", "text": text}
std::string text_event(ControlEvent event, std::string_view text);

}  // namespace ostrel::live
