// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <functional>

// What one recorded run of a row found.
struct RecordedRun {
  QString sample_fault;         // what differs in the samples; empty when they match
  bool blocks_flagged = false;  // the program reported flagged blocks (lost samples)
};

// JACK carries every sample of its clients in step with its cycle, unless a
// client misses it: then the stream reports flagged blocks (PortAudio's
// overflow and underflow flags) along with the samples it lost. PipeWire's graph
// runs on a timer: on a machine busy with other work, a client that misses a
// cycle (the feeding, the recording, or the stream itself) leaves a gap that no
// one reports. So a recorded row whose samples differ is run again, up to three
// times in all, each failed run reported, when it went through PipeWire or when
// the program itself reported lost samples; a fault of the program's own shows
// in every run. A sanitizer build (OSTREL_TIME_SCALE set by its test preset)
// cannot keep up with PipeWire's cycle at all: there a row through PipeWire runs
// once, the program's side is checked and the samples are only reported.
//
// run: one run of the row; a difference in the samples goes into it, every
// other failure fails the test. fresh_start: readies the row for another run.
// The row fails (or, in a sanitizer build through PipeWire, is skipped) when
// the last run still differed. Test thread only.
void run_with_sample_retries(bool through_pipewire, const std::function<void(RecordedRun*)>& run,
                             const std::function<void()>& fresh_start);
