// SPDX-License-Identifier: GPL-3.0-or-later
// The rings shared by the audio thread and the GUI thread, used as the window
// uses them: one thread appends a spectrum to each ring per block, each under the
// lock; the other takes both rings' contents by swapping them with spare rings
// under the lock and averages outside it. Run under ThreadSanitizer in CI.
#include "dsp/spectrum_average.h"
#include "dsp/spectrum_ring.h"

#include <QDeadlineTimer>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using ostrel::SpectrumRing;

namespace {

constexpr std::size_t length = 2048;
constexpr int blocks = 3000;

// Every value of block b's input spectrum is -b, of its output spectrum -b - 0.5.
double input_value(int block) {
  return -static_cast<double>(block);
}

}  // namespace

class TestSpectrumRingThreads : public QObject {
  Q_OBJECT

 private slots:
  void appends_against_refreshes();
};

void TestSpectrumRingThreads::appends_against_refreshes() {
  SpectrumRing spectrum_input(length);
  SpectrumRing spectrum_output(length);
  std::mutex spectrum_lock;
  std::atomic<bool> done{false};

  std::thread audio([&] {
    std::vector<double> scratch(length);
    for (int b = 1; b <= blocks; ++b) {
      std::fill(scratch.begin(), scratch.end(), input_value(b));
      {
        const std::lock_guard lock(spectrum_lock);
        spectrum_input.append(scratch);
      }
      std::fill(scratch.begin(), scratch.end(), input_value(b) - 0.5);
      {
        const std::lock_guard lock(spectrum_lock);
        spectrum_output.append(scratch);
      }
      // The real audio thread is idle between blocks; without such pauses a tight
      // loop would take the lock back at once and starve the refreshes. Pausing
      // after every third block lets some refreshes find several entries.
      if (b % 3 == 0) {
        std::this_thread::yield();
      }
    }
    done.store(true, std::memory_order_release);
  });

  SpectrumRing taken_input(length);
  SpectrumRing taken_output(length);
  int refreshes = 0;
  std::size_t largest_take = 0;
  int last_input_block = 0;
  int last_output_block = 0;
  QString fault;
  const QDeadlineTimer deadline(120'000);
  bool finished = false;
  while (fault.isEmpty() && !deadline.hasExpired()) {
    // Read before the take, so that the last take after the audio thread's
    // final append is always made.
    finished = done.load(std::memory_order_acquire);
    {
      const std::lock_guard lock(spectrum_lock);
      if (!spectrum_input.empty() && !spectrum_output.empty()) {
        spectrum_input.swap(taken_input);
        spectrum_output.swap(taken_output);
      }
    }
    if (!taken_input.empty()) {
      ++refreshes;
      largest_take = std::max(largest_take, taken_input.size());
      // Each entry whole (no torn copy), entries in block order, newer than any
      // taken before, and the mean that of the entries taken.
      double sum = 0.0;
      for (std::size_t i = 0; i < taken_input.size() && fault.isEmpty(); ++i) {
        const std::span<const double> entry = taken_input.at(i);
        const int block = static_cast<int>(-entry.front());
        if (block <= last_input_block) {
          fault = QStringLiteral("input block %1 after %2").arg(block).arg(last_input_block);
        }
        last_input_block = block;
        sum += entry.front();
        for (double v : entry) {
          if (v != entry.front()) {
            fault = QStringLiteral("input entry of block %1 is torn").arg(block);
            break;
          }
        }
      }
      for (std::size_t i = 0; i < taken_output.size() && fault.isEmpty(); ++i) {
        const std::span<const double> entry = taken_output.at(i);
        const int block = static_cast<int>(-(entry.front() + 0.5));
        if (block <= last_output_block || block > last_input_block) {
          fault = QStringLiteral("output block %1 after %2, input at %3")
                      .arg(block)
                      .arg(last_output_block)
                      .arg(last_input_block);
        }
        last_output_block = block;
      }
      const std::vector<double> mean = ostrel::mean_spectrum(taken_input.entries());
      const double expected = sum / static_cast<double>(taken_input.size());
      if (fault.isEmpty() && (mean.size() != length || mean.back() != expected)) {
        fault = QStringLiteral("mean %1, expected %2").arg(mean.back()).arg(expected);
      }
      taken_input.clear();
      taken_output.clear();
    } else if (finished) {
      break;
    } else {
      std::this_thread::yield();
    }
  }
  audio.join();
  QVERIFY2(fault.isEmpty(), qPrintable(fault));
  QVERIFY2(finished, "the appending thread did not finish before the deadline");
  qInfo("%d refreshes took spectra of %d blocks, at most %zu at once", refreshes, blocks,
        largest_take);
  QVERIFY2(refreshes > 0, "no refresh took anything");
  // The last take after the final append holds the newest input block. A refresh
  // that fell between the two appends of the last block took the input entry
  // alone with the output entry before it; the last output entry then waits in
  // its ring (a refresh takes nothing while the input ring is empty).
  QCOMPARE(last_input_block, blocks);
  if (last_output_block != blocks) {
    QCOMPARE(last_output_block, blocks - 1);
    QCOMPARE(spectrum_output.size(), std::size_t{1});
    QCOMPARE(static_cast<int>(-(spectrum_output.at(0).front() + 0.5)), blocks);
    QVERIFY(spectrum_input.empty());
  }
}

QTEST_GUILESS_MAIN(TestSpectrumRingThreads)
#include "test_spectrum_ring_threads.moc"
