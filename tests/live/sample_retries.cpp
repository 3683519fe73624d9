// SPDX-License-Identifier: GPL-3.0-or-later
#include "sample_retries.h"

#include <QTest>

void run_with_sample_retries(bool through_pipewire, const std::function<void(RecordedRun*)>& run,
                             const std::function<void()>& fresh_start) {
  const bool slow_build = qEnvironmentVariableIntValue("OSTREL_TIME_SCALE") > 1;
  const bool once_only = through_pipewire && slow_build;
  constexpr int attempts = 3;
  RecordedRun last;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    // Each run starts from a clean result, so a fault or flag of an earlier run cannot decide this
    // one.
    last = RecordedRun{};
    run(&last);
    // A QFAIL inside run returns only from run, so the test's state is asked here; otherwise a run
    // that failed for another reason would be repeated.
    if (QTest::currentTestFailed() || last.sample_fault.isEmpty()) return;
    const bool again =
        !once_only && attempt < attempts && (through_pipewire || last.blocks_flagged);
    qInfo("run %d: %s%s", attempt, qPrintable(last.sample_fault),
          last.blocks_flagged ? " (the program reported flagged blocks)" : "");
    if (!again) break;
    fresh_start();
  }
  if (once_only) {
    QSKIP(
        "a sanitizer build cannot keep up with PipeWire's cycle; samples compared in the "
        "release build");
  }
  QFAIL(qPrintable(last.sample_fault));
}
