// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/protocol/outcome.h"

namespace ostrel {

// Turns an Outcome into the text shown for it. The refusal picks the wording; the device number
// goes in where one device is concerned, and host_error is used where the refusal can carry one,
// with a fixed phrase when it is empty.
std::string refusal_text(const Outcome& outcome) {
  const std::string device = std::to_string(outcome.device);
  switch (outcome.refusal) {
    case Refusal::none:
      return {};
    case Refusal::server_not_answering:
      return "the sound server did not answer";
    case Refusal::process_failed:
      return "the audio process could not be started" +
             (outcome.host_error.empty() ? std::string() : ": " + outcome.host_error);
    case Refusal::no_input_info:
      return "no information for input device " + device;
    case Refusal::no_output_info:
      return "no information for output device " + device;
    case Refusal::unusable_rate:
      return "input device " + device + " reports no usable default sample rate";
    case Refusal::session_failed:
      return outcome.host_error.empty() ? "the audio library could not be set up"
                                        : outcome.host_error;
    // Both share the text after the switch, which also covers a value that matches no case.
    case Refusal::open_failed:
    case Refusal::start_failed:
      break;
  }
  return outcome.host_error.empty() ? "the audio library refused the stream" : outcome.host_error;
}

}  // namespace ostrel
