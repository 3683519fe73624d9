// SPDX-License-Identifier: GPL-3.0-or-later
#include "sample_retries.h"

#include <QTest>

void run_with_sample_retries(bool through_pipewire, const std::function<void(QString*)>& run,
                             const std::function<void()>& fresh_start) {
  const bool slow_build = qEnvironmentVariableIntValue("OSTREL_TIME_SCALE") > 1;
  const int attempts = through_pipewire && !slow_build ? 3 : 1;
  QString sample_fault;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    sample_fault.clear();
    run(&sample_fault);
    if (QTest::currentTestFailed() || sample_fault.isEmpty()) return;
    qInfo("run %d of %d: %s", attempt, attempts, qPrintable(sample_fault));
    fresh_start();
  }
  if (through_pipewire && slow_build) {
    QSKIP(
        "a sanitizer build cannot keep up with PipeWire's cycle; samples compared in the "
        "release build");
  }
  QFAIL(qPrintable(sample_fault));
}
