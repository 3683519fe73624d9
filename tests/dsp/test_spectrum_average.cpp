// SPDX-License-Identifier: GPL-3.0-or-later
// The averaging step of the refresh: the mean of dB values and the number of bins
// shown at each sample rate.
#include "dsp/spectrum_average.h"

#include <QTest>

#include <span>
#include <vector>

// Calls two functions with fixed inputs: one averages several spectra bin by bin, the other turns
// a bin count and a sample rate into a number of points. Qt Test runs each private slot, and the
// one ending in _data fills the table whose rows its namesake then checks one at a time. The table
// pins chosen rates and edge cases, while the last slot sweeps a whole range. The slots share no
// state.
class TestSpectrumAverage : public QObject {
  Q_OBJECT

 private slots:
  void mean_of_db_values();
  void nothing_has_no_mean();
  void points_by_rate_data();
  void points_by_rate();
  void points_equal_the_whole_part_of_the_exact_quotient();
};

void TestSpectrumAverage::mean_of_db_values() {
  const std::vector<double> first{-10.0, 0.0, -35.0};
  const std::vector<double> second{-20.0, -1.0, -35.0};
  const std::vector<std::span<const double>> spectra{first, second};
  // The dB values themselves are averaged: -10 and -20 give -15, where averaging the powers would
  // give about -12.6.
  QCOMPARE(ostrel::mean_spectrum(spectra), (std::vector<double>{-15.0, -0.5, -35.0}));

  const std::vector<double> a{-1.0, -2.0};
  const std::vector<double> b{-2.0, -4.0};
  const std::vector<double> c{-4.0, -8.0};
  const std::vector<std::span<const double>> three{a, b, c};
  const std::vector<double> mean = ostrel::mean_spectrum(three);
  QCOMPARE(mean.size(), std::size_t{2});
  // Thirds are not exact in binary, so these go through QCOMPARE's tolerant comparison of doubles;
  // comparing whole vectors would demand exact equality.
  QCOMPARE(mean[0], -7.0 / 3.0);
  QCOMPARE(mean[1], -14.0 / 3.0);
}

void TestSpectrumAverage::nothing_has_no_mean() {
  QVERIFY(ostrel::mean_spectrum({}).empty());
}

void TestSpectrumAverage::points_by_rate_data() {
  QTest::addColumn<qint64>("rate");
  QTest::addColumn<qulonglong>("points");

  QTest::newRow("8000") << qint64{8000} << qulonglong{1024};
  QTest::newRow("11025") << qint64{11025} << qulonglong{743};
  QTest::newRow("16000") << qint64{16000} << qulonglong{512};
  QTest::newRow("22050") << qint64{22050} << qulonglong{371};
  QTest::newRow("32000") << qint64{32000} << qulonglong{256};
  // The quotient is cut, not rounded: 8,192,000 / 44100 is about 185.76 and gives 185.
  QTest::newRow("44100") << qint64{44100} << qulonglong{185};
  QTest::newRow("48000") << qint64{48000} << qulonglong{170};
  QTest::newRow("88200") << qint64{88200} << qulonglong{92};
  QTest::newRow("96000") << qint64{96000} << qulonglong{85};
  QTest::newRow("192000") << qint64{192000} << qulonglong{42};
  QTest::newRow("4000: every bin") << qint64{4000} << qulonglong{2048};
  // The result is not capped at the 2048 bins passed in, so a caller must limit it before using it
  // as an index range.
  QTest::newRow("2000: more than there are") << qint64{2000} << qulonglong{4096};
  QTest::newRow("rate 0") << qint64{0} << qulonglong{0};
  QTest::newRow("negative rate") << qint64{-48000} << qulonglong{0};
}

void TestSpectrumAverage::points_by_rate() {
  QFETCH(qint64, rate);
  QFETCH(qulonglong, points);
  QCOMPARE(static_cast<qulonglong>(ostrel::num_points_to_show(2048, rate)), points);
}

// Dividing first in double rounds the quotient, yet for 2048 bins the count is
// the whole part of 8,192,000 / rate at every whole-number rate.
void TestSpectrumAverage::points_equal_the_whole_part_of_the_exact_quotient() {
  for (std::int64_t rate = 1; rate <= 400000; ++rate) {
    // Integer division gives a reference free of rounding; the sweep starts at 1 because it cannot
    // divide by 0.
    const auto expected = static_cast<std::size_t>(8'192'000 / rate);
    const std::size_t got = ostrel::num_points_to_show(2048, rate);
    if (got != expected) {
      QFAIL(qPrintable(QStringLiteral("rate %1: %2 points, exact quotient %3")
                           .arg(rate)
                           .arg(got)
                           .arg(expected)));
    }
  }
}

QTEST_GUILESS_MAIN(TestSpectrumAverage)
#include "test_spectrum_average.moc"
