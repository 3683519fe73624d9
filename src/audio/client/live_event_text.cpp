// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/client/live_event_text.h"

#include <cstdio>
#include <string>

#include "audio/client/block_status_text.h"

namespace ostrel {
namespace {

// Turns one live stream event into a line of text. event_line() picks the wording by the event's
// kind and takes the reason for a lost stream from loss_text() and the flag names from
// status_line(). Both switches let one case break out to the code after them, which builds the
// text that takes several steps. An empty result means there is nothing to print.
std::string loss_text(const LiveEvent& event) {
  switch (event.loss) {
    case LossReason::jack_shut_down:
      return "the JACK server shut the stream down";
    case LossReason::ended:
      return "PortAudio ended the stream (the sound server went away or the device was removed)";
    case LossReason::process_ended:
      return "the audio process ended" +
             (event.process_end.empty() ? std::string() : " (" + event.process_end + ")");
    case LossReason::period_changed:
      return "the sound server changed its period to " + std::to_string(event.period_frames) +
             " frames";
    case LossReason::rate_changed:
      return "the sound server changed its rate to " + std::to_string(event.sample_rate) + " Hz";
    case LossReason::server_gone:
      return "the PipeWire server went away";
    // Leaves the switch, because its text needs the silence formatted first.
    case LossReason::stalled:
      break;
  }
  char seconds[32];
  // One decimal is kept, so 2.46 s reads "2.5"; snprintf() cuts the text rather than overrun the
  // buffer.
  std::snprintf(seconds, sizeof seconds, "%.1f", event.silent_for.count());
  return std::string("no audio from the sound server for ") + seconds + " s";
}

}  // namespace

std::string event_line(const LiveEvent& event) {
  switch (event.kind) {
    case LiveEventKind::lost:
      return "Audio stream stopped: " + loss_text(event);
    case LiveEventKind::blocks_flagged:
      // May be empty too, when the status holds no flag known to status_line().
      return status_line(event.status);
    case LiveEventKind::output_muted:
      return "output muted: its level ran away, perhaps a feedback loop";
    case LiveEventKind::library_output:
      return "the audio library printed " + std::to_string(event.library_lines) +
             (event.library_lines == 1 ? " line" : " lines") + " on standard error; the first: " +
             event.first_library_line;
    case LiveEventKind::input_not_finite:
      return "the input held samples that are not numbers (NaN or infinity) in " +
             std::to_string(event.nonfinite_blocks) +
             (event.nonfinite_blocks == 1 ? " block" : " blocks") +
             "; the output was muted for them";
    case LiveEventKind::period_changed:
    case LiveEventKind::filter_changed:
    case LiveEventKind::filter_refused:
      // Said by the front end that asked, if at all: the sound plays on.
      return {};
    case LiveEventKind::release_failed:
      break;
  }
  std::string line = "Audio stream release failed:";
  if (!event.stop_error.empty()) line += " stop: " + event.stop_error;
  // The semicolon appears only between two errors. Stop error "A" and close error "B" give "Audio
  // stream release failed: stop: A; close: B"; with "B" alone the line ends in "failed: close: B".
  if (!event.stop_error.empty() && !event.close_error.empty()) line += ';';
  if (!event.close_error.empty()) line += " close: " + event.close_error;
  return line;
}

}  // namespace ostrel
