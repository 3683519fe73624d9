// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

// What a connect, or the start of an audio process, came to.
namespace ostrel {

// Why a connect did not go through. The values travel between the processes:
// keep them as they are and add new ones at the end.
enum class Refusal : std::int32_t {
  none = 0,
  session_failed = 1,        // the audio library could not be set up: host_error
  server_not_answering = 2,  // the audio process did not answer in time
  process_failed = 3,        // no audio process could be started: host_error
  no_input_info = 4,         // no such input device (device)
  no_output_info = 5,        // no such output device (device)
  unusable_rate = 6,         // the input device reports no usable default rate (device)
  open_failed = 7,           // the library refused to open: host_error
  start_failed = 8,          // the library refused to start: host_error
  last = start_failed,
};

struct Outcome {
  Refusal refusal = Refusal::none;
  std::string host_error;  // the library's own text, where it gave one
  int device = -1;         // the device concerned, where one is
  bool ok() const noexcept { return refusal == Refusal::none; }
};

// The text of a refusal, for the window's boxes and ostrel-live's lines alike;
// empty for none.
std::string refusal_text(const Outcome& outcome);

}  // namespace ostrel
