// SPDX-License-Identifier: GPL-3.0-or-later
// The offline filter against the plain transposed direct form from a silent
// past: pieces of any length, its own block lengths and the cost model's, taps
// from one to more than a transform of the cached length holds, and two
// interleaved channels filtered apart.
#include "dsp/overlap_save_filter.h"
#include "reference_filter.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <vector>

using ostrel::OverlapSaveFilter;

// Checks an offline FIR filter in two ways: by its output against a reference computed in double,
// and by the block lengths its cost model returns, which are examined as plain numbers without
// building a filter. Qt Test runs each private slot, and a slot whose name ends in _data fills the
// table that the test of the same name reads with QFETCH, once per row. In the output tests the
// filter object is const and the running past lives in a Channel, so the pieces of one signal must
// go through the same Channel in order.
class TestOverlapSaveFilter : public QObject {
  Q_OBJECT

 private slots:
  void matches_the_direct_form_data();
  void matches_the_direct_form();
  void channels_are_filtered_apart();
  void cost_model_picks_fast_transforms_data();
  void cost_model_picks_fast_transforms();
  void short_sound_gets_a_short_transform_data();
  void short_sound_gets_a_short_transform();
};

// The pieces are chosen around the edges of blocks and of the filter's past, since a cut between
// two process() calls must not show in the output.
void TestOverlapSaveFilter::matches_the_direct_form_data() {
  QTest::addColumn<int>("taps");
  QTest::addColumn<int>("block_length");  // 0: the cost model's
  QTest::addColumn<QList<int>>("pieces");  // frames per process() call, in order

  QTest::newRow("one tap") << 1 << 0 << QList<int>{5000};
  QTest::newRow("three taps, single frames") << 3 << 0 << QList<int>{1, 1, 1, 7, 1};
  QTest::newRow("101 taps, the model's blocks") << 101 << 0 << QList<int>{40000, 1, 17, 9999};
  // With blocks of 64, 1000 frames end inside a block (15 * 64 + 40), then 63 and 65 fall one
  // frame either side of a whole block and 128 is exactly two.
  QTest::newRow("101 taps, blocks of 64") << 101 << 64 << QList<int>{1000, 63, 65, 128};
  // The past of 1001 taps is 1000 frames, so neither 500 nor 700 fills it alone and it has to
  // build up over several calls.
  QTest::newRow("1001 taps, pieces shorter than the filter") << 1001 << 0 << QList<int>{500, 700, 3, 20000};
  QTest::newRow("10001 taps, the model's blocks") << 10001 << 0 << QList<int>{100000, 33333};
  QTest::newRow("10001 taps, one block per frame count") << 10001 << 4096 << QList<int>{4096, 4096, 4095, 4097};
  QTest::newRow("40001 taps, beyond the cached length") << 40001 << 0 << QList<int>{90000};
}

void TestOverlapSaveFilter::matches_the_direct_form() {
  QFETCH(int, taps);
  QFETCH(int, block_length);
  QFETCH(QList<int>, pieces);

  std::size_t total = 0;
  for (const int frames : pieces) {
    total += static_cast<std::size_t>(frames);
  }
  const std::vector<double> coeffs = reference::random_coeffs(static_cast<std::size_t>(taps), 7);
  const std::vector<float> input = reference::noise(total, 11);
  // The direct form keeps one state value per tap beyond the first; with one tap that state is
  // empty.
  const reference::Filtered expected =
      reference::transposed_direct_form(coeffs, input, std::vector<double>(coeffs.size() - 1, 0.0));

  const OverlapSaveFilter filter(coeffs, static_cast<std::size_t>(block_length));
  // One channel serves all the pieces; a new one per piece would restart from silence at each cut.
  OverlapSaveFilter::Channel channel = filter.channel();
  std::vector<float> output(total);
  std::size_t at = 0;
  for (const int frames : pieces) {
    filter.process(channel, input.data() + at, 1, output.data() + at, 1, static_cast<std::size_t>(frames));
    at += static_cast<std::size_t>(frames);
  }

  // The tolerance follows the reference's peak but never drops below 1e-6: a peak of 4 allows
  // 4e-6, a peak of 0.2 still 1e-6.
  double scale = 0.0;
  for (const double v : expected.output) {
    scale = std::max(scale, std::abs(v));
  }
  for (std::size_t t = 0; t < total; ++t) {
    // Written as a negated <= so that a NaN in the output fails; a plain > would be false for NaN
    // and let it pass.
    if (!(std::abs(static_cast<double>(output[t]) - expected.output[t]) <= 1e-6 * std::max(1.0, scale))) {
      QFAIL(qPrintable(QStringLiteral("output[%1] = %2, reference %3")
                           .arg(t)
                           .arg(static_cast<double>(output[t]), 0, 'g', 9)
                           .arg(expected.output[t], 0, 'g', 9)));
    }
  }
}

// Interleaved stereo, each channel with its own past, filtered in place.
void TestOverlapSaveFilter::channels_are_filtered_apart() {
  const std::vector<double> coeffs = reference::random_coeffs(1001, 3);
  std::vector<float> interleaved = reference::noise(2 * 30000, 5);
  // Both channels are copied out before filtering, because the loop below overwrites the
  // interleaved buffer.
  const std::vector<float> left = reference::channel(interleaved, 0);
  const std::vector<float> right = reference::channel(interleaved, 1);
  const std::vector<double> silence(coeffs.size() - 1, 0.0);
  const std::vector<double> expected_left = reference::transposed_direct_form(coeffs, left, silence).output;
  const std::vector<double> expected_right = reference::transposed_direct_form(coeffs, right, silence).output;

  const OverlapSaveFilter filter(coeffs);
  OverlapSaveFilter::Channel first = filter.channel();
  OverlapSaveFilter::Channel second = filter.channel();
  // Four pieces of 7000 frames and a last one of 2000.
  for (std::size_t at = 0; at < 30000; at += 7000) {
    const std::size_t frames = std::min<std::size_t>(7000, 30000 - at);
    filter.process(first, interleaved.data() + 2 * at, 2, interleaved.data() + 2 * at, 2, frames);
    // The right channel starts one sample later with the same stride of 2, so a write outside its
    // own samples would spoil the left output already there.
    filter.process(second, interleaved.data() + 2 * at + 1, 2, interleaved.data() + 2 * at + 1, 2, frames);
  }
  for (std::size_t t = 0; t < 30000; ++t) {
    QVERIFY2(std::abs(static_cast<double>(interleaved[2 * t]) - expected_left[t]) <= 1e-6, qPrintable(QString::number(t)));
    QVERIFY2(std::abs(static_cast<double>(interleaved[2 * t + 1]) - expected_right[t]) <= 1e-6,
             qPrintable(QString::number(t)));
  }
}

void TestOverlapSaveFilter::cost_model_picks_fast_transforms_data() {
  QTest::addColumn<int>("taps");
  // The last count is 2^20 + 1, so its past is exactly 2^20 frames and its transform holds at
  // least 2^21 values.
  for (const int taps : {1, 3, 101, 1001, 10001, 100001, 1048577}) {
    QTest::newRow(qPrintable(QString::number(taps))) << taps;
  }
}

// Whatever the tap count, a transform of 2^a or 3 * 2^a values that leaves
// at least as many new frames per block as the filter has taps beyond one.
void TestOverlapSaveFilter::cost_model_picks_fast_transforms() {
  QFETCH(int, taps);
  const auto n = static_cast<std::size_t>(taps);
  const std::size_t block = OverlapSaveFilter::cheapest_block_length(n);
  // A block's transform covers its new frames and the n - 1 past ones: 412 new frames with 101
  // taps make 512 values.
  const std::size_t length = block + n - 1;
  std::size_t odd = length;
  // Dividing out the twos leaves 1 for 512 and 3 for 768, but 5 for 640, which fails.
  while (odd % 2 == 0) {
    odd /= 2;
  }
  QVERIFY2(odd == 1 || odd == 3, qPrintable(QStringLiteral("transform of %1 values").arg(length)));
  // For one tap n - 1 is 0, so the bound is raised to 1 to rule out an empty block.
  QVERIFY2(block >= std::max<std::size_t>(n - 1, 1), qPrintable(QStringLiteral("blocks of %1 frames").arg(block)));
}

void TestOverlapSaveFilter::short_sound_gets_a_short_transform_data() {
  QTest::addColumn<int>("taps");
  QTest::addColumn<int>("frames");

  // The frame counts are the sound plus half the filter's past: 4800 + 50 here, 48000 + 500 in the
  // next row.
  QTest::newRow("0.1 s at 48 kHz, 101 taps") << 101 << 4850;
  QTest::newRow("1 s at 48 kHz, 1001 taps") << 1001 << 48500;
  QTest::newRow("a few frames, 10001 taps") << 10001 << 5100;
}

// A sound of known length gets no block much longer than itself (a shorter
// transform covers it), nor longer than a stream's.
void TestOverlapSaveFilter::short_sound_gets_a_short_transform() {
  QFETCH(int, taps);
  QFETCH(int, frames);
  const auto n = static_cast<std::size_t>(taps);
  const auto count = static_cast<std::size_t>(frames);
  const std::size_t block = OverlapSaveFilter::cheapest_block_length(n, count);
  const std::size_t stream_block = OverlapSaveFilter::cheapest_block_length(n);
  // For 5100 frames and 10001 taps the block must stay below 10200, which keeps the transform
  // under 20200 values.
  QVERIFY2(block < 2 * count, qPrintable(QStringLiteral("blocks of %1 frames for %2").arg(block).arg(count)));
  QVERIFY2(block <= stream_block, qPrintable(QStringLiteral("blocks of %1 frames, %2 for a stream").arg(block).arg(stream_block)));
}

QTEST_GUILESS_MAIN(TestOverlapSaveFilter)
#include "test_overlap_save_filter.moc"
