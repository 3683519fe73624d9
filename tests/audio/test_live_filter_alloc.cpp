// SPDX-License-Identifier: GPL-3.0-or-later
// What the audio process's callback runs, as it runs it: LiveFilter over the
// shared region, the window's 2048-frame blocks with their spectra pushed into
// the shared ring, and the headless service's periods, through a change of
// filter (warm-up and fade), a period that no engine takes, its new engine, and
// input that is not finite. This binary replaces the global operator new and
// delete (and, where no sanitizer owns them, malloc and free) and requires that
// none of those callbacks calls them.
#include "allocation_counter.h"
#include "audio/process/live_filter.h"
#include "audio/protocol/stream_share.h"
#include "dsp/bandpass_design.h"
#include "dsp/period_engine.h"
#include "reference_filter.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

std::vector<double> band(int taps) {
  return taps > 0 ? ostrel::design_bandpass(200.0, 2000.0, taps, 48000).coeffs
                  : std::vector<double>{};
}

}  // namespace

class TestLiveFilterAlloc : public QObject {
  Q_OBJECT

 private slots:
  void blocks_allocate_nothing_data();
  void blocks_allocate_nothing();
  void periods_allocate_nothing_data();
  void periods_allocate_nothing();
};

void TestLiveFilterAlloc::blocks_allocate_nothing_data() {
  QTest::addColumn<int>("taps");
  QTest::newRow("no filter") << 0;
  QTest::newRow("101 taps") << 101;
  QTest::newRow("10001 taps") << 10001;
}

void TestLiveFilterAlloc::blocks_allocate_nothing() {
  QFETCH(int, taps);
  auto share = std::make_unique<ostrel::StreamShare>();
  share->filter_active = true;
  ostrel::LiveFilter filter(*share);
  filter.prepare(band(taps), 48000, ostrel::BlockProcessor::Spectra::taken);
  constexpr std::size_t frames = ostrel::BlockProcessor::block_frames;
  std::vector<float> in = reference::noise(2 * frames, 3);
  std::vector<float> out(2 * frames);
  const long counted = allocations_in([&] {
    // More blocks than the ring holds: pushes into a full ring too.
    for (int block = 0; block < 12; ++block) filter.process(in.data(), out.data(), frames, 0);
    in[5] = std::numeric_limits<float>::quiet_NaN();
    filter.process(in.data(), out.data(), frames, 0);
  });
  QCOMPARE(counted, 0L);
  QCOMPARE(share->blocks.load(), std::uint64_t{13});
  QCOMPARE(share->nonfinite_blocks.load(), std::uint64_t{1});
}

void TestLiveFilterAlloc::periods_allocate_nothing_data() {
  QTest::addColumn<int>("taps");
  QTest::addColumn<int>("new_taps");
  QTest::newRow("no filter, then 301 taps") << 0 << 301;
  QTest::newRow("1001 taps, then 10001") << 1001 << 10001;
}

void TestLiveFilterAlloc::periods_allocate_nothing() {
  QFETCH(int, taps);
  QFETCH(int, new_taps);
  auto share = std::make_unique<ostrel::StreamShare>();
  share->filter_active = true;
  ostrel::LiveFilter filter(*share);
  filter.prepare_per_period(band(taps), 48000, 256);
  std::vector<float> left = reference::noise(1024, 5);
  std::vector<float> right = reference::noise(1024, 6);
  std::vector<float> out_left(1024);
  std::vector<float> out_right(1024);
  const float* ins[2] = {left.data(), right.data()};
  float* outs[2] = {out_left.data(), out_right.data()};
  const auto run = [&](std::size_t frames, int calls) {
    return allocations_in([&] {
      for (int i = 0; i < calls; ++i) filter.process_channels(ins, outs, frames, 0);
    });
  };
  QCOMPARE(run(256, 20), 0L);
  // A new filter: prepared here, fed beside the old and faded to on the audio
  // thread; the old engine is freed here, not there.
  filter.periods().offer(std::make_unique<ostrel::PeriodEngine>(band(new_taps), 256, 3));
  QCOMPARE(run(1024, 20), 0L);
  QCOMPARE(filter.periods().playing_serial(), std::uint64_t{3});
  filter.periods().collect();
  // The server's period changes to 128: silence until its engine comes.
  QCOMPARE(run(128, 3), 0L);
  QCOMPARE(filter.periods().take_misfit(), std::uint32_t{128});
  filter.periods().offer(std::make_unique<ostrel::PeriodEngine>(band(new_taps), 128, 3));
  QCOMPARE(run(128, 10), 0L);
  filter.periods().collect();
  // Input that is not finite, then finite again.
  left[17] = std::numeric_limits<float>::infinity();
  QCOMPARE(run(128, 1), 0L);
  left[17] = 0.0F;
  QCOMPARE(run(128, 10), 0L);
  QCOMPARE(share->nonfinite_blocks.load(), std::uint64_t{1});
  for (float v : out_left) QVERIFY(std::isfinite(v));
}

QTEST_GUILESS_MAIN(TestLiveFilterAlloc)
#include "test_live_filter_alloc.moc"
