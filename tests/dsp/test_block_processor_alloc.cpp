// SPDX-License-Identifier: GPL-3.0-or-later
// The block processor runs on the audio thread: it must not allocate, free, or
// wait on anything the GUI or another process controls. This binary replaces the
// global operator new and delete and, where no sanitizer owns them, malloc,
// calloc, realloc and free; it counts what process() calls of them, and requires
// none. It also runs process() on a flagged block while standard error is a full
// pipe that nobody reads.
#include "allocation_counter.h"
#include "dsp/bandpass_design.h"
#include "dsp/block_processor.h"
#include "reference_filter.h"
#include "dsp/spectrum_pair_ring.h"
#include "full_stderr.h"

#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

class TestBlockProcessorAlloc : public QObject {
  Q_OBJECT

 private slots:
  void the_counter_counts();
  void process_allocates_nothing_data();
  void process_allocates_nothing();
  void full_standard_error_never_blocks();
  void full_ring_and_mute_allocate_nothing_data();
  void full_ring_and_mute_allocate_nothing();
};

void TestBlockProcessorAlloc::the_counter_counts() {
  static std::vector<double>* volatile escaped = nullptr;
  const long counted = allocations_in([] { escaped = new std::vector<double>(100); });
  delete escaped;
  QVERIFY2(counted >= 1, qPrintable(QStringLiteral("%1 allocations counted").arg(counted)));
#if OSTREL_COUNT_MALLOC
  static void* volatile raw = nullptr;
  const long by_malloc = allocations_in([] { raw = std::malloc(64); });
  const long by_free = allocations_in([] { std::free(raw); });
  QVERIFY2(by_malloc >= 1 && by_free >= 1,
           qPrintable(QStringLiteral("malloc counted %1, free %2").arg(by_malloc).arg(by_free)));
#endif
}

void TestBlockProcessorAlloc::process_allocates_nothing_data() {
  QTest::addColumn<int>("taps");
  QTest::newRow("no coefficients") << 0;
  QTest::newRow("1 tap") << 1;
  QTest::newRow("3 taps, direct form") << 3;
  QTest::newRow("9 taps") << 9;
  QTest::newRow("101 taps") << 101;
  QTest::newRow("10001 taps") << 10001;
}

// A block processor with its states and the ring of spectrum pairs that the
// window reads, as the audio process holds them.
struct Stream {
  explicit Stream(int taps)
      : coeffs(taps == 0 ? std::vector<double>{}
                         : ostrel::design_bandpass(200.0, 2000.0, taps, 48000).coeffs),
        state_left(ostrel::steady_state(coeffs)),
        state_right(state_left) {
    processor.prepare(coeffs, frames);
  }

  void block(const float* in, std::size_t count, unsigned long flags, bool filter_active) {
    processor.process(in, outdata.data(), count, flags, filter_active, state_left, state_right,
                      *spectra);
  }

  static constexpr std::size_t frames = ostrel::BlockProcessor::block_frames;
  std::vector<double> coeffs;
  ostrel::BlockProcessor processor;
  std::vector<double> state_left;
  std::vector<double> state_right;
  std::unique_ptr<ostrel::SpectrumPairRing> spectra = std::make_unique<ostrel::SpectrumPairRing>();
  std::vector<float> outdata = std::vector<float>(2 * frames);
};

// Many blocks with the filter switched on and off, the live start, status flags
// on some of them (gathered and taken on the way), a shorter block and a missing
// input.
void TestBlockProcessorAlloc::process_allocates_nothing() {
  QFETCH(int, taps);
  Stream stream(taps);
  const std::vector<float> indata = reference::noise(2 * Stream::frames, 3);

  std::uint64_t flagged = 0;
  const long counted = allocations_in([&] {
    for (int k = 0; k < 40; ++k) {
      const unsigned long flags = k % 3 == 0 ? 0x2UL | 0x4UL : 0;
      const bool filter_active = k % 8 < 5;
      const std::size_t count = k == 17 ? 1000 : Stream::frames;
      const float* in = k == 23 ? nullptr : indata.data();
      stream.block(in, count, flags, filter_active);
      if (k % 10 == 9) flagged += stream.processor.take_status().blocks;
    }
  });
  // Every block gave a pair: those the ring held, the rest dropped.
  QCOMPARE(stream.spectra->dropped(), std::uint64_t{40 - ostrel::SpectrumPairRing::slot_count});
  QCOMPARE(flagged + stream.processor.take_status().blocks, std::uint64_t{14});
  QVERIFY2(counted == 0,
           qPrintable(QStringLiteral("%1 allocations or releases in process()").arg(counted)));
}

// A launcher's log that nobody reads, or a paused terminal: standard error is a
// full pipe, and a write to it would block. A flagged block must still be
// processed at once.
void TestBlockProcessorAlloc::full_standard_error_never_blocks() {
  Stream stream(101);
  const std::vector<float> indata = reference::noise(2 * Stream::frames, 5);
  {
    FullStderr full;
    QVERIFY(full.ok());
    must_finish_within(std::chrono::seconds(10), "process() on a flagged block", [&] {
      for (int k = 0; k < 8; ++k) stream.block(indata.data(), Stream::frames, 0x4UL, true);
    });
  }
  QCOMPARE(stream.processor.take_status().blocks, std::uint64_t{8});
  QCOMPARE(stream.spectra->dropped(), std::uint64_t{0});
}

void TestBlockProcessorAlloc::full_ring_and_mute_allocate_nothing_data() {
  process_allocates_nothing_data();
}

// The window reads no spectra, so the ring is full throughout, and the output
// runs away until the guard mutes it: the audio thread neither waits nor
// allocates, and every pair is dropped.
void TestBlockProcessorAlloc::full_ring_and_mute_allocate_nothing() {
  QFETCH(int, taps);
  Stream stream(taps);
  const std::vector<float> quiet = reference::noise(2 * Stream::frames, 8);
  for (std::size_t k = 0; k < ostrel::SpectrumPairRing::slot_count; ++k) {
    stream.block(quiet.data(), Stream::frames, 0, true);
  }
  // Far beyond full scale: even the band's output stays beyond +6 dBFS.
  std::vector<float> indata = reference::noise(2 * Stream::frames, 9);
  for (float& v : indata) v *= 100.0F;
  bool muted = false;
  const long counted = allocations_in([&] {
    for (int k = 0; k < 30; ++k) {
      stream.block(indata.data(), Stream::frames, 0, true);
      muted = stream.processor.take_muted() || muted;
    }
  });
  QVERIFY(muted);
  QVERIFY(std::all_of(stream.outdata.begin(), stream.outdata.end(),
                      [](float v) { return v == 0.0F; }));
  QCOMPARE(stream.spectra->dropped(), std::uint64_t{30});
  QVERIFY2(counted == 0,
           qPrintable(QStringLiteral("%1 allocations or releases in process()").arg(counted)));
}

QTEST_GUILESS_MAIN(TestBlockProcessorAlloc)
#include "test_block_processor_alloc.moc"
