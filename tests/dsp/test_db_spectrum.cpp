// SPDX-License-Identifier: GPL-3.0-or-later
// The dB spectrum of one channel: against a plain windowed DFT, the exact 0 dB
// peak, the floors, impulses, tones and blocks without any windowed sample.
#include "dsp/db_spectrum.h"

#include "reference_filter.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

using ostrel::DbSpectrum;

namespace {

using reference::noise;

// The sine makes `bin` cycles over the length. With a whole bin it peaks there and at the mirror
// length - bin; a fractional one, such as 2048 / 7 = 292.57, falls between bins and leaks into its
// neighbours.
std::vector<float> sine_at_bin(std::size_t length, double bin, double amplitude) {
  std::vector<float> x(length);
  for (std::size_t n = 0; n < length; ++n) {
    x[n] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * bin *
                                                   static_cast<double>(n) /
                                                   static_cast<double>(length)));
  }
  return x;
}

// The definition written out: symmetric Hann window, the DFT summed directly,
// 20*log10 of the magnitudes, minus their maximum, clipped.
std::vector<double> plain_db_spectrum(const std::vector<float>& x, double lo, double hi) {
  const std::size_t length = x.size();
  std::vector<double> w(length, 1.0);
  std::vector<std::complex<double>> twiddle(length);
  for (std::size_t n = 0; n < length; ++n) {
    // The symmetric window divides by length - 1, so a single sample skips the formula and keeps
    // its weight of 1.
    if (length > 1) {
      w[n] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) /
                                  static_cast<double>(length - 1));
    }
    twiddle[n] = std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(n) /
                                     static_cast<double>(length));
  }
  std::vector<double> d(length);
  for (std::size_t k = 0; k < length; ++k) {
    std::complex<double> sum = 0.0;
    for (std::size_t n = 0; n < length; ++n) {
      // The twiddles repeat after one turn, so the index wraps instead of the angle growing: for
      // length 2048, k = 3 and n = 1000, entry 3000 % 2048 = 952 is used.
      sum += w[n] * static_cast<double>(x[n]) * twiddle[(k * n) % length];
    }
    // A sum of zero gives minus infinity here, which the clamp below raises to lo. At least one
    // bin must be non-zero, though: with a peak of minus infinity the difference would be NaN.
    d[k] = 20.0 * std::log10(std::abs(sum));
  }
  double peak = -std::numeric_limits<double>::infinity();
  for (double v : d) {
    peak = std::max(peak, v);
  }
  for (double& v : d) {
    v = std::clamp(v - peak, lo, hi);
  }
  return d;
}

std::vector<double> compute(const std::vector<float>& x, double lo, double hi) {
  DbSpectrum spectrum(x.size());
  // Prefilled with NaN, so that a bin left unwritten fails the comparisons of the callers instead
  // of passing by chance.
  std::vector<double> out(x.size(), std::numeric_limits<double>::quiet_NaN());
  spectrum.compute(x.data(), 1, lo, hi, out);
  return out;
}

// Returns a message, empty when all is well, because QVERIFY2 only leaves the function it stands
// in; the calling test must do the check itself.
QString check_range(const std::vector<double>& d, double lo) {
  for (std::size_t k = 0; k < d.size(); ++k) {
    // Written as a negated condition so that a NaN, for which both comparisons are false, is
    // reported too.
    if (!(d[k] >= lo && d[k] <= 0.0)) {
      return QStringLiteral("bin %1 reads %2, outside [%3, 0]").arg(k).arg(d[k]).arg(lo);
    }
  }
  // The peak minus itself is exactly 0, so the reference bin must show up without tolerance.
  if (std::count(d.begin(), d.end(), 0.0) == 0) {
    return QStringLiteral("no bin reads exactly 0");
  }
  return {};
}

}  // namespace

// Qt Test calls a slot ending in _data first and then runs the slot of the same name once for each
// row. No slot leaves anything behind for another, so their order does not matter.
class TestDbSpectrum : public QObject {
  Q_OBJECT

 private slots:
  void matches_the_plain_definition_data();
  void matches_the_plain_definition();
  void impulse_at_the_centre_is_flat();
  void sine_peaks_at_its_bin_and_mirror_data();
  void sine_peaks_at_its_bin_and_mirror();
  void bins_far_below_the_peak_read_the_floor();
  void no_windowed_sample_reads_the_floor_data();
  void no_windowed_sample_reads_the_floor();
  void non_finite_samples_give_finite_values();
  void reads_one_channel_of_interleaved_samples();
};

void TestDbSpectrum::matches_the_plain_definition_data() {
  QTest::addColumn<int>("length");
  QTest::addColumn<double>("lo");
  QTest::addColumn<double>("hi");
  QTest::addColumn<int>("seed");

  QTest::newRow("2048, input range") << 2048 << -35.0 << 5.0 << 1;
  QTest::newRow("2048, output range") << 2048 << -70.0 << 10.0 << 2;
  QTest::newRow("odd length 257") << 257 << -70.0 << 10.0 << 3;
  // At length 3 the window is 0, 1, 0: only the middle sample counts, and all three bins read 0
  // dB.
  QTest::newRow("length 3") << 3 << -35.0 << 5.0 << 4;
  QTest::newRow("length 1") << 1 << -35.0 << 5.0 << 5;
  QTest::newRow("length 1000") << 1000 << -70.0 << 10.0 << 6;
}

void TestDbSpectrum::matches_the_plain_definition() {
  QFETCH(int, length);
  QFETCH(double, lo);
  QFETCH(double, hi);
  QFETCH(int, seed);
  // Noise with a tone on top, so that the levels span the whole range.
  std::vector<float> x = noise(static_cast<std::size_t>(length), static_cast<std::uint32_t>(seed));
  const std::vector<float> tone = sine_at_bin(x.size(), static_cast<double>(length) / 7.0, 30.0);
  for (std::size_t n = 0; n < x.size(); ++n) {
    x[n] = 0.01F * x[n] + tone[n];
  }
  const std::vector<double> got = compute(x, lo, hi);
  const std::vector<double> expected = plain_db_spectrum(x, lo, hi);
  for (std::size_t k = 0; k < expected.size(); ++k) {
    QVERIFY2(std::abs(got[k] - expected[k]) < 1e-9,
             qPrintable(QStringLiteral("bin %1: %2 dB, plain DFT %3 dB")
                            .arg(k)
                            .arg(got[k], 0, 'g', 15)
                            .arg(expected[k], 0, 'g', 15)));
  }
  const QString range_fault = check_range(got, lo);
  QVERIFY2(range_fault.isEmpty(), qPrintable(range_fault));
}

void TestDbSpectrum::impulse_at_the_centre_is_flat() {
  std::vector<float> x(2048, 0.0F);
  // A single sample contributes the same magnitude to each bin and only its phase differs, so
  // after the peak is subtracted the whole spectrum is 0 dB, whatever the 0.3 is.
  x[1024] = 0.3F;
  const std::vector<double> d = compute(x, ostrel::input_floor_db, ostrel::input_ceiling_db);
  for (std::size_t k = 0; k < d.size(); ++k) {
    QVERIFY2(std::abs(d[k]) < 1e-9, qPrintable(QStringLiteral("bin %1: %2").arg(k).arg(d[k])));
  }
}

void TestDbSpectrum::sine_peaks_at_its_bin_and_mirror_data() {
  QTest::addColumn<int>("bin");
  QTest::newRow("bin 1") << 1;
  QTest::newRow("bin 37") << 37;
  QTest::newRow("bin 170") << 170;
  // The last bin below the middle: its mirror is 2048 - 1023 = 1025, with just bin 1024 between
  // the two peaks.
  QTest::newRow("bin 1023") << 1023;
}

void TestDbSpectrum::sine_peaks_at_its_bin_and_mirror() {
  QFETCH(int, bin);
  const std::size_t length = 2048;
  const auto k0 = static_cast<std::size_t>(bin);
  const std::vector<double> d =
      compute(sine_at_bin(length, bin, 0.5), ostrel::input_floor_db, ostrel::input_ceiling_db);
  QCOMPARE(d[k0], 0.0);
  // A real signal has equal magnitudes at k and length - k, so bin 37 has a twin at 2011. Both
  // must be exactly 0: the relative tolerance of QCOMPARE shrinks to nothing against 0.
  QCOMPARE(d[length - k0], 0.0);
  for (std::size_t k = 0; k < length; ++k) {
    if (k != k0 && k != length - k0) {
      QVERIFY2(d[k] < 0.0, qPrintable(QStringLiteral("bin %1 reads %2 as well").arg(k).arg(d[k])));
    }
  }
}

void TestDbSpectrum::bins_far_below_the_peak_read_the_floor() {
  const std::vector<float> x = sine_at_bin(2048, 100.0, 0.9);
  for (double lo : {ostrel::input_floor_db, ostrel::output_floor_db}) {
    // Levels are relative to the peak and do not rise above 0, so the ceiling of 10 never clips;
    // only the floor matters here.
    const std::vector<double> d = compute(x, lo, 10.0);
    const QString range_fault = check_range(d, lo);
    QVERIFY2(range_fault.isEmpty(), qPrintable(range_fault));
    // Clipped bins hold lo itself, so they can be counted by equality. The Hann window's side
    // lobes fall off quickly, which leaves well over 1000 of the 2048 bins on the floor, while the
    // bins beside the tone are only about 6 dB down.
    const auto at_floor = std::count(d.begin(), d.end(), lo);
    QVERIFY2(at_floor > 1000,
             qPrintable(QStringLiteral("only %1 bins at %2").arg(at_floor).arg(lo)));
    // Bins just beside the tone are above the floor.
    QVERIFY2(d[101] > lo, qPrintable(QString::number(d[101])));
  }
}

void TestDbSpectrum::no_windowed_sample_reads_the_floor_data() {
  QTest::addColumn<bool>("ends_only");
  QTest::addColumn<double>("lo");
  QTest::newRow("silence, input range") << false << ostrel::input_floor_db;
  QTest::newRow("silence, output range") << false << ostrel::output_floor_db;
  QTest::newRow("samples at the two ends only") << true << ostrel::input_floor_db;
}

// Digital silence has no peak to refer to: every bin reads the floor.
void TestDbSpectrum::no_windowed_sample_reads_the_floor() {
  QFETCH(bool, ends_only);
  QFETCH(double, lo);
  std::vector<float> x(2048, 0.0F);
  // The symmetric Hann window is 0 at its first and last sample, so these two values vanish and
  // the block must read like silence although its samples are not all 0.
  if (ends_only) {
    x.front() = 0.7F;
    x.back() = -0.7F;
  }
  const std::vector<double> d = compute(x, lo, 10.0);
  for (std::size_t k = 0; k < d.size(); ++k) {
    QVERIFY2(d[k] == lo, qPrintable(QStringLiteral("bin %1 reads %2").arg(k).arg(d[k])));
  }
}

// Sound cards give finite samples, but a file may not: the spectrum stays finite
// and within its range whatever the samples are.
void TestDbSpectrum::non_finite_samples_give_finite_values() {
  for (float bad :
       {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    std::vector<float> x = noise(2048, 9);
    // Well inside the window, where the weight is not 0: in a plain DFT this one sample would
    // reach each of the 2048 bins.
    x[700] = bad;
    const std::vector<double> d = compute(x, ostrel::output_floor_db, ostrel::output_ceiling_db);
    for (std::size_t k = 0; k < d.size(); ++k) {
      QVERIFY2(std::isfinite(d[k]) && d[k] >= ostrel::output_floor_db && d[k] <= 0.0,
               qPrintable(QStringLiteral("sample %1: bin %2 reads %3").arg(bad).arg(k).arg(d[k])));
    }
  }
}

void TestDbSpectrum::reads_one_channel_of_interleaved_samples() {
  const std::vector<float> left = noise(2048, 10);
  const std::vector<float> right = sine_at_bin(2048, 50.0, 1.0);
  std::vector<float> stereo;
  for (std::size_t n = 0; n < left.size(); ++n) {
    // Left samples take the even slots and right ones the odd, so a start at slot 0 with stride 2
    // reads the left channel alone. A slip into the right one would show its strong tone at bin
    // 50.
    stereo.push_back(left[n]);
    stereo.push_back(right[n]);
  }
  DbSpectrum spectrum(2048);
  QCOMPARE(spectrum.length(), std::size_t{2048});
  std::vector<double> from_stereo(2048);
  spectrum.compute(stereo.data(), 2, -35.0, 5.0, from_stereo);
  // Equality without tolerance: the stride changes where the samples are read, not the arithmetic
  // done on them.
  QCOMPARE(from_stereo, compute(left, -35.0, 5.0));
}

// Runs the slots under a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestDbSpectrum)
#include "test_db_spectrum.moc"
