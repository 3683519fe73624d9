// SPDX-License-Identifier: GPL-3.0-or-later
// The ring that carries each block's pair of spectra from the audio thread to
// the analysers: pairs come out in the order they went in, the analysers'
// rings keep the newest five, a full ring drops the new pair and counts it, a
// skip hands everything back unread, and a producer and a consumer on two
// threads never see a pair torn between two blocks (run under ThreadSanitizer
// by the "tsan" label).
#include <QTest>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "dsp/spectrum_pair_ring.h"

using ostrel::SpectrumPairRing;
using ostrel::SpectrumRing;

namespace {

constexpr std::size_t length = SpectrumPairRing::spectrum_length;

// Block k's pair: its input all k, its output all -k.
std::vector<double> filled(double value) { return std::vector<double>(length, value); }

bool push_block(SpectrumPairRing& ring, int k) {
  return ring.push(filled(k), filled(-k));
}

// The blocks in the rings, oldest first, after checking that each pair is one
// block's and whole.
QList<int> blocks_in(const SpectrumRing& input, const SpectrumRing& output) {
  QList<int> blocks;
  if (input.size() != output.size()) return {-1};
  for (std::size_t i = 0; i < input.size(); ++i) {
    const double k = input.at(i)[0];
    for (std::size_t j = 0; j < length; ++j) {
      if (input.at(i)[j] != k || output.at(i)[j] != -k) return {-1};
    }
    blocks << static_cast<int>(k);
  }
  return blocks;
}

}  // namespace

class TestSpectrumPairRing : public QObject {
  Q_OBJECT

 private slots:
  void takes_in_order_data();
  void takes_in_order();
  void full_ring_drops_and_counts();
  void skip_hands_back_unread();
  void short_and_long_spectra();
  void two_threads_never_tear_a_pair();
};

void TestSpectrumPairRing::takes_in_order_data() {
  QTest::addColumn<int>("pushed");
  QTest::addColumn<QList<int>>("kept");  // in the analysers' rings of five
  QTest::newRow("none") << 0 << QList<int>{};
  QTest::newRow("one") << 1 << QList<int>{1};
  QTest::newRow("three") << 3 << QList<int>{1, 2, 3};
  QTest::newRow("five") << 5 << QList<int>{1, 2, 3, 4, 5};
  QTest::newRow("eight: the newest five kept") << 8 << QList<int>{4, 5, 6, 7, 8};
}

void TestSpectrumPairRing::takes_in_order() {
  QFETCH(int, pushed);
  QFETCH(QList<int>, kept);
  auto ring = std::make_unique<SpectrumPairRing>();
  for (int k = 1; k <= pushed; ++k) QVERIFY(push_block(*ring, k));
  SpectrumRing input(length);
  SpectrumRing output(length);
  QCOMPARE(ring->take(input, output), std::size_t(pushed));
  QCOMPARE(blocks_in(input, output), kept);
  // Taken once: a second take finds nothing, and the slot_total are free again.
  SpectrumRing again_in(length);
  SpectrumRing again_out(length);
  QCOMPARE(ring->take(again_in, again_out), std::size_t{0});
  QVERIFY(again_in.empty());
  for (int k = 1; k <= int(SpectrumPairRing::slot_count); ++k) QVERIFY(push_block(*ring, 100 + k));
  QCOMPARE(ring->dropped(), std::uint64_t{0});
}

void TestSpectrumPairRing::full_ring_drops_and_counts() {
  auto ring = std::make_unique<SpectrumPairRing>();
  const int slot_total = int(SpectrumPairRing::slot_count);
  for (int k = 1; k <= slot_total; ++k) QVERIFY(push_block(*ring, k));
  // Full: the new pairs are dropped, the ones in the ring kept.
  QVERIFY(!push_block(*ring, slot_total + 1));
  QVERIFY(!push_block(*ring, slot_total + 2));
  QCOMPARE(ring->dropped(), std::uint64_t{2});
  SpectrumRing input(length, slot_total);
  SpectrumRing output(length, slot_total);
  QCOMPARE(ring->take(input, output), std::size_t(slot_total));
  QList<int> all;
  for (int k = 1; k <= slot_total; ++k) all << k;
  QCOMPARE(blocks_in(input, output), all);
  // Room again.
  QVERIFY(push_block(*ring, 50));
  SpectrumRing next_in(length);
  SpectrumRing next_out(length);
  QCOMPARE(ring->take(next_in, next_out), std::size_t{1});
  QCOMPARE(blocks_in(next_in, next_out), QList<int>{50});
  QCOMPARE(ring->dropped(), std::uint64_t{2});
}

void TestSpectrumPairRing::skip_hands_back_unread() {
  auto ring = std::make_unique<SpectrumPairRing>();
  for (int k = 1; k <= int(SpectrumPairRing::slot_count); ++k) QVERIFY(push_block(*ring, k));
  ring->skip();
  SpectrumRing input(length);
  SpectrumRing output(length);
  QCOMPARE(ring->take(input, output), std::size_t{0});
  QVERIFY(input.empty());
  QVERIFY(output.empty());
  QVERIFY(push_block(*ring, 20));
  QVERIFY(push_block(*ring, 21));
  QCOMPARE(ring->take(input, output), std::size_t{2});
  QCOMPARE(blocks_in(input, output), (QList<int>{20, 21}));
}

void TestSpectrumPairRing::short_and_long_spectra() {
  auto ring = std::make_unique<SpectrumPairRing>();
  // A shorter spectrum is padded with zeros, a longer one cut.
  QVERIFY(ring->push(std::vector<double>(10, 3.0), std::vector<double>(length + 7, -3.0)));
  SpectrumRing input(length);
  SpectrumRing output(length);
  QCOMPARE(ring->take(input, output), std::size_t{1});
  QCOMPARE(input.at(0)[9], 3.0);
  QCOMPARE(input.at(0)[10], 0.0);
  QCOMPARE(input.at(0)[length - 1], 0.0);
  QCOMPARE(output.at(0)[length - 1], -3.0);
}

void TestSpectrumPairRing::two_threads_never_tear_a_pair() {
  auto ring = std::make_unique<SpectrumPairRing>();
  constexpr int blocks = 3000;
  std::atomic<bool> done{false};
  std::uint64_t accepted = 0;
  std::thread audio([&] {
    for (int k = 1; k <= blocks; ++k) {
      if (push_block(*ring, k)) ++accepted;
      // Now and then a pause, so that the reader catches up and both the
      // empty and the full ring are met.
      if (k % 64 == 0) std::this_thread::yield();
    }
    done = true;
  });
  SpectrumRing input(length, SpectrumPairRing::slot_count);
  SpectrumRing output(length, SpectrumPairRing::slot_count);
  int last = 0;
  std::uint64_t taken = 0;
  QString fault;
  for (;;) {
    const bool finished = done.load();
    input.clear();
    output.clear();
    taken += ring->take(input, output);
    const QList<int> seen = blocks_in(input, output);
    for (int k : seen) {
      if (k < 0 && fault.isEmpty()) fault = QStringLiteral("a pair torn between two blocks");
      if (k <= last && fault.isEmpty()) fault = QStringLiteral("block %1 after %2").arg(k).arg(last);
      last = k;
    }
    if (finished) break;
  }
  audio.join();
  QVERIFY2(fault.isEmpty(), qPrintable(fault));
  // Every pair pushed was taken once, or dropped and counted.
  QCOMPARE(taken, accepted);
  QCOMPARE(accepted + ring->dropped(), std::uint64_t{blocks});
  QVERIFY(taken > 0);
}

QTEST_GUILESS_MAIN(TestSpectrumPairRing)
#include "test_spectrum_pair_ring.moc"
