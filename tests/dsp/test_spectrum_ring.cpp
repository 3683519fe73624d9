// SPDX-License-Identifier: GPL-3.0-or-later
// The spectrum ring: at most five entries, the oldest dropped, O(1) swap and clear.
#include "dsp/spectrum_ring.h"
#include "dsp/spectrum_average.h"

#include <QTest>

#include <vector>

using ostrel::SpectrumRing;

namespace {

// Gives every value of a spectrum the same number, so that an entry can be recognised in firsts()
// by its first value alone.
std::vector<double> filled(std::size_t length, double value) {
  return std::vector<double>(length, value);
}

// The first value of every entry, oldest first.
std::vector<double> firsts(const SpectrumRing& ring) {
  std::vector<double> values;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    // front() needs an entry with at least one value, so this helper suits only rings whose
    // spectrum length is not zero.
    values.push_back(ring.at(i).front());
  }
  return values;
}

}  // namespace

class TestSpectrumRing : public QObject {
  Q_OBJECT

 private slots:
  void starts_empty();
  void full_ring_drops_the_oldest();
  void entries_are_copies();
  void swap_exchanges_storage_without_copying();
  void clear_then_append();
  void spectrum_of_another_length_stays_in_its_slot();
  void ring_without_capacity_holds_nothing();
  void mean_over_the_newest_entries();
};

void TestSpectrumRing::starts_empty() {
  const SpectrumRing ring(2048);
  QCOMPARE(ring.capacity(), std::size_t{5});
  QCOMPARE(ring.spectrum_length(), std::size_t{2048});
  QCOMPARE(ring.size(), std::size_t{0});
  QVERIFY(ring.empty());
  // An index past the newest entry must yield an empty view, so a caller may ask an empty ring for
  // at(0).
  QVERIFY(ring.at(0).empty());
}

void TestSpectrumRing::full_ring_drops_the_oldest() {
  SpectrumRing ring(4);
  for (int i = 1; i <= 5; ++i) {
    ring.append(filled(4, i));
  }
  QCOMPARE(firsts(ring), (std::vector<double>{1, 2, 3, 4, 5}));
  // The sixth append is the first beyond the capacity: 1 goes, 2 becomes the oldest, and the size
  // stays at 5.
  ring.append(filled(4, 6));
  QCOMPARE(ring.size(), std::size_t{5});
  QCOMPARE(firsts(ring), (std::vector<double>{2, 3, 4, 5, 6}));
  // Thirteen appends in all pass the capacity of five more than twice, so the order must hold
  // after repeated wrapping too: 9 to 13 remain.
  for (int i = 7; i <= 13; ++i) {
    ring.append(filled(4, i));
  }
  QCOMPARE(firsts(ring), (std::vector<double>{9, 10, 11, 12, 13}));
  QCOMPARE(std::vector<double>(ring.at(4).begin(), ring.at(4).end()), filled(4, 13));
  QVERIFY(ring.at(5).empty());
}

void TestSpectrumRing::entries_are_copies() {
  SpectrumRing ring(3);
  std::vector<double> spectrum{-1.0, -2.0, -3.0};
  ring.append(spectrum);
  // Changing the source after the append would show in the ring if it kept a reference to the
  // caller's values.
  spectrum[1] = 0.0;
  QCOMPARE(std::vector<double>(ring.at(0).begin(), ring.at(0).end()),
           (std::vector<double>{-1.0, -2.0, -3.0}));
}

// The refresh takes a ring's contents out under the lock by swapping it with an
// empty ring of the same shape: the storage changes hands, nothing is copied.
void TestSpectrumRing::swap_exchanges_storage_without_copying() {
  SpectrumRing live(2048);
  SpectrumRing taken(2048);
  for (int i = 1; i <= 3; ++i) {
    live.append(filled(2048, -i));
  }
  // The address is noted before the swap; finding it again in the other ring shows that the
  // storage itself moved.
  const double* storage = live.at(0).data();
  live.swap(taken);
  QVERIFY(live.empty());
  QCOMPARE(taken.size(), std::size_t{3});
  QCOMPARE(taken.at(0).data(), storage);
  QCOMPARE(firsts(taken), (std::vector<double>{-1, -2, -3}));
  QCOMPARE(live.spectrum_length(), std::size_t{2048});
  QCOMPARE(live.capacity(), std::size_t{5});
  // An append to the emptied ring must leave the taken entries alone, which fails if the two rings
  // still share storage.
  live.append(filled(2048, -4));
  QCOMPARE(firsts(live), (std::vector<double>{-4}));
  QCOMPARE(firsts(taken), (std::vector<double>{-1, -2, -3}));
}

void TestSpectrumRing::clear_then_append() {
  SpectrumRing ring(2);
  ring.append(filled(2, 1));
  // Noted at the first append into a new ring. The seven appends wrap the capacity of five, so the
  // first append after clear() can land here again only if clearing resets the position as well as
  // the size.
  const double* storage = ring.at(0).data();
  for (int i = 2; i <= 7; ++i) {
    ring.append(filled(2, i));
  }
  ring.clear();
  QVERIFY(ring.empty());
  QVERIFY(ring.at(0).empty());
  ring.append(filled(2, 8));
  QCOMPARE(firsts(ring), (std::vector<double>{8}));
  // The same storage serves again: clearing released nothing.
  QCOMPARE(ring.at(0).data(), storage);
}

void TestSpectrumRing::spectrum_of_another_length_stays_in_its_slot() {
  SpectrumRing ring(4, 2);
  // Six values are cut to the ring's length of four; the two of the next append are filled up by
  // repeating their last value, 8.
  ring.append(std::vector<double>{1, 2, 3, 4, 5, 6});
  ring.append(std::vector<double>{7, 8});
  QCOMPARE(std::vector<double>(ring.at(0).begin(), ring.at(0).end()),
           (std::vector<double>{1, 2, 3, 4}));
  QCOMPARE(std::vector<double>(ring.at(1).begin(), ring.at(1).end()),
           (std::vector<double>{7, 8, 8, 8}));
}

void TestSpectrumRing::ring_without_capacity_holds_nothing() {
  SpectrumRing ring(4, 0);
  ring.append(filled(4, 1));
  QVERIFY(ring.empty());
  // Unlike the ring of capacity zero, a default ring does count the append, but its spectrum
  // length is zero, so the entry it holds is empty.
  SpectrumRing unshaped;
  unshaped.append(filled(4, 1));
  QCOMPARE(unshaped.size(), std::size_t{1});
  QVERIFY(unshaped.at(0).empty());
}

// A full ring averages its five newest entries, whatever was appended before.
void TestSpectrumRing::mean_over_the_newest_entries() {
  SpectrumRing ring(2048);
  // Of the seven appended, -3 to -7 remain: their sum is -25 and their mean -5. Averaging all
  // seven would give -4. Sums of such small whole numbers are exact in a double, so the comparison
  // below needs no tolerance.
  for (int i = 1; i <= 7; ++i) {
    ring.append(filled(2048, -static_cast<double>(i)));
  }
  const std::vector<double> mean = ostrel::mean_spectrum(ring.entries());
  QCOMPARE(mean.size(), std::size_t{2048});
  for (std::size_t k = 0; k < mean.size(); ++k) {
    QVERIFY2(mean[k] == -5.0, qPrintable(QStringLiteral("bin %1: %2").arg(k).arg(mean[k])));
  }
  // The temporary ring lives until the end of the full expression, so its entries are still valid
  // while the mean is computed.
  QVERIFY(ostrel::mean_spectrum(SpectrumRing(2048).entries()).empty());
}

QTEST_GUILESS_MAIN(TestSpectrumRing)
#include "test_spectrum_ring.moc"
