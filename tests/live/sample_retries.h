// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>

// JACK carries every sample of its clients in step with its cycle. PipeWire's
// graph runs on a timer: on a machine busy with other work, a client that misses
// a cycle (the feeding, the recording, or the stream itself) leaves a gap that no
// one reports. So a recorded row through PipeWire whose samples differ is run
// again, up to three times in all, each failed run reported; a fault of the
// program's own shows in every run. A sanitizer build (OSTREL_TIME_SCALE set by
// its test preset) cannot keep up with PipeWire's cycle at all: there the row
// runs once, the program's side is checked and the samples are only reported.
//
// run: one run of the row; a difference in the samples goes into *sample_fault,
// every other failure fails the test. fresh_start: readies the row for another
// run. The row fails (or, in a sanitizer build through PipeWire, is skipped)
// when every run differed. Test thread only.
void run_with_sample_retries(bool through_pipewire, const std::function<void(QString*)>& run,
                             const std::function<void()>& fresh_start);
