// SPDX-License-Identifier: GPL-3.0-or-later
// How far below a cut-off a design's response falls, and the fewest taps that
// make a cut-off, against the response summed plainly from the coefficients,
// tap by tap, at frequencies beyond the cut-off.
#include "dsp/band_reach.h"
#include "dsp/bandpass_design.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

Q_DECLARE_METATYPE(ostrel::BandEdge)

namespace {

// |sum h[n] e^(-j w n)| at `frequency` Hz.
double summed_gain(const std::vector<double>& coeffs, double frequency, int rate) {
  const double w = 2.0 * std::numbers::pi * frequency / rate;
  std::complex<double> sum;
  for (std::size_t n = 0; n < coeffs.size(); ++n) {
    sum += coeffs[n] * std::polar(1.0, -w * static_cast<double>(n));
  }
  return std::abs(sum);
}

// The lowest summed gain on a grid of 2000 frequencies beyond the cut-off (the
// cut-off left out).
double summed_lowest_beyond(const std::vector<double>& coeffs, ostrel::BandEdge edge, double cutoff,
                            int rate) {
  constexpr int points = 2000;
  const double from = edge == ostrel::BandEdge::low ? 0.0 : cutoff;
  const double to = edge == ostrel::BandEdge::low ? cutoff : rate / 2.0;
  double lowest = std::numeric_limits<double>::infinity();
  for (int i = 0; i < points; ++i) {
    const double frequency = edge == ostrel::BandEdge::low ? from + (to - from) * i / points
                                                           : from + (to - from) * (i + 1) / points;
    lowest = std::min(lowest, summed_gain(coeffs, frequency, rate));
  }
  return lowest;
}

double decibels(double gain) { return 20.0 * std::log10(gain); }

// The design makes the edge: -6 dB within 1 dB at the cut-off, and -6 dB or
// lower somewhere beyond it; by the summed response.
bool summed_makes_edge(double low, double high, int rate, ostrel::BandEdge edge, std::int64_t taps) {
  const ostrel::BandpassDesign design = ostrel::design_bandpass(low, high, taps, rate);
  if (design.refusal) return false;
  const double cutoff = edge == ostrel::BandEdge::low ? low : high;
  return std::abs(decibels(summed_gain(design.coeffs, cutoff, rate)) + 6.0) <= 1.0 &&
         decibels(summed_lowest_beyond(design.coeffs, edge, cutoff, rate)) <= -6.0;
}

}  // namespace

class TestBandReach : public QObject {
  Q_OBJECT

 private slots:
  void lowest_gain_beyond_data();
  void lowest_gain_beyond();
  void fewest_taps_making_edge_data();
  void fewest_taps_making_edge();
};

void TestBandReach::lowest_gain_beyond_data() {
  QTest::addColumn<double>("low");
  QTest::addColumn<double>("high");
  QTest::addColumn<qint64>("taps");
  QTest::addColumn<int>("rate");
  QTest::addColumn<ostrel::BandEdge>("edge");

  using ostrel::BandEdge;
  QTest::newRow("200 Hz at 101 taps, 48 kHz: short of -6 dB")
      << 200.0 << 2000.0 << qint64{101} << 48000 << BandEdge::low;
  QTest::newRow("200 Hz at 101 taps, 44.1 kHz: short of -6 dB")
      << 200.0 << 2000.0 << qint64{101} << 44100 << BandEdge::low;
  QTest::newRow("200 Hz at 201 taps, 48 kHz: made")
      << 200.0 << 2000.0 << qint64{201} << 48000 << BandEdge::low;
  QTest::newRow("2000 Hz at 101 taps, 48 kHz: made, into the stop band")
      << 200.0 << 2000.0 << qint64{101} << 48000 << BandEdge::high;
  QTest::newRow("23800 Hz at 101 taps, 48 kHz: too near the half rate")
      << 1000.0 << 23800.0 << qint64{101} << 48000 << BandEdge::high;
}

void TestBandReach::lowest_gain_beyond() {
  QFETCH(double, low);
  QFETCH(double, high);
  QFETCH(qint64, taps);
  QFETCH(int, rate);
  QFETCH(ostrel::BandEdge, edge);

  const ostrel::BandpassDesign design = ostrel::design_bandpass(low, high, taps, rate);
  QVERIFY(!design.refusal);
  const double cutoff = edge == ostrel::BandEdge::low ? low : high;
  const double lowest = ostrel::lowest_gain_beyond(design.coeffs, edge, cutoff, rate);
  const double summed = summed_lowest_beyond(design.coeffs, edge, cutoff, rate);
  // The function's coarser grid finds a minimum no lower than the fine one's,
  // and near it: within 0.1 dB where the response is smooth, and deep in the
  // stop band both near nothing.
  QVERIFY2(lowest >= summed - 1e-12, qPrintable(QStringLiteral("%1 below %2").arg(lowest).arg(summed)));
  QVERIFY2(lowest - summed <= 0.01, qPrintable(QStringLiteral("%1, summed %2").arg(lowest).arg(summed)));
}

void TestBandReach::fewest_taps_making_edge_data() {
  QTest::addColumn<double>("low");
  QTest::addColumn<double>("high");
  QTest::addColumn<int>("rate");
  QTest::addColumn<ostrel::BandEdge>("edge");

  using ostrel::BandEdge;
  QTest::newRow("200 Hz, 48 kHz") << 200.0 << 2000.0 << 48000 << BandEdge::low;
  QTest::newRow("200 Hz, 44.1 kHz") << 200.0 << 2000.0 << 44100 << BandEdge::low;
  QTest::newRow("100 Hz, 48 kHz") << 100.0 << 2000.0 << 48000 << BandEdge::low;
  QTest::newRow("23800 Hz, 48 kHz") << 1000.0 << 23800.0 << 48000 << BandEdge::high;
}

void TestBandReach::fewest_taps_making_edge() {
  QFETCH(double, low);
  QFETCH(double, high);
  QFETCH(int, rate);
  QFETCH(ostrel::BandEdge, edge);

  QVERIFY2(!summed_makes_edge(low, high, rate, edge, 101), "101 taps already make the edge");
  const std::optional<std::int64_t> fewest = ostrel::fewest_taps_making_edge(low, high, rate, edge, 101);
  QVERIFY(fewest);
  QVERIFY(*fewest > 101);
  QCOMPARE(*fewest % 2, std::int64_t{1});
  QVERIFY2(summed_makes_edge(low, high, rate, edge, *fewest),
           qPrintable(QStringLiteral("%1 taps do not make the edge").arg(*fewest)));
  QVERIFY2(!summed_makes_edge(low, high, rate, edge, *fewest - 2),
           qPrintable(QStringLiteral("%1 taps make the edge already").arg(*fewest - 2)));
}

QTEST_GUILESS_MAIN(TestBandReach)
#include "test_band_reach.moc"
