// SPDX-License-Identifier: GPL-3.0-or-later
// The band-pass at minimum, intermediate and linear phase: the magnitude against
// the linear design's, the group delay at the band's centre against a plain
// reference (the real cepstrum of the linear design's log magnitude, computed
// here, and its direct Fourier sum), and that the minimum-phase filter is
// minimum phase (no filter with its magnitude has more energy in any first
// taps).
#include "dsp/bandpass_design.h"
#include "dsp/phase_design.h"

#include <QTest>

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <map>
#include <numbers>
#include <tuple>
#include <utility>
#include <vector>

namespace {

constexpr int rate = 48000;

std::size_t power_of_two_from(std::size_t minimum) {
  std::size_t n = 1;
  while (n < minimum) {
    n *= 2;
  }
  return n;
}

// |H| on n / 2 + 1 even frequencies from 0 to half the rate, by FFTW directly.
std::vector<double> magnitudes(const std::vector<double>& taps, std::size_t n) {
  std::vector<double> in(n, 0.0);
  std::copy(taps.begin(), taps.end(), in.begin());
  std::vector<std::complex<double>> out(n / 2 + 1);
  fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), in.data(),
                                        reinterpret_cast<fftw_complex*>(out.data()), FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  std::vector<double> result(out.size());
  std::transform(out.begin(), out.end(), result.begin(), [](std::complex<double> v) { return std::abs(v); });
  return result;
}

// The reference: the minimum-phase group delay at `frequency` from the real
// cepstrum c of log |H| of the linear design, on 256 points per tap, with |H|
// kept at least 200 dB below its peak (the stop band's zeros on the unit circle
// have no logarithm; a grid point next to one would give a spike that folds
// over the whole cepstrum). The minimum-phase filter's log spectrum is c folded
// onto positive quefrencies, 2 c[q] for q > 0, so its phase is the sum of
// -2 c[q] sin(w q), and its group delay the phase's slope, here across the two
// grid frequencies beside the one nearest `frequency`, which it returns with
// the delay. (The slope's own sum, of 2 q c[q] cos(w q), hardly converges: each
// zero on the unit circle adds a cosine to it that never decays; and off the
// grid the truncated sine sum ripples.)
std::pair<double, double> reference_minimum_delay(const std::vector<double>& linear, double frequency) {
  const std::size_t n = power_of_two_from(256 * linear.size());
  const std::vector<double> magnitude = magnitudes(linear, n);
  const double floor = *std::max_element(magnitude.begin(), magnitude.end()) * 1e-10;
  std::vector<std::complex<double>> log_magnitude(magnitude.size());
  for (std::size_t k = 0; k < magnitude.size(); ++k) {
    log_magnitude[k] = std::log(std::max(magnitude[k], floor));
  }
  std::vector<double> cepstrum(n);
  fftw_plan plan = fftw_plan_dft_c2r_1d(static_cast<int>(n), reinterpret_cast<fftw_complex*>(log_magnitude.data()),
                                        cepstrum.data(), FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  const auto bin = static_cast<std::size_t>(std::lround(frequency * static_cast<double>(n) / rate));
  const auto phase_at = [&](std::size_t k) {
    double phase = 0.0;
    for (std::size_t q = 1; q < n / 2; ++q) {
      const std::size_t turn = (k * q) % n;
      phase -= 2.0 * (cepstrum[q] / static_cast<double>(n)) *
               std::sin(2.0 * std::numbers::pi * static_cast<double>(turn) / static_cast<double>(n));
    }
    return phase;
  };
  const double step = 2.0 * std::numbers::pi / static_cast<double>(n);
  return {static_cast<double>(bin) * rate / static_cast<double>(n),
          (phase_at(bin - 1) - phase_at(bin + 1)) / (2.0 * step)};
}

// The group delay of taps at `frequency`, in frames, summed tap by tap:
// Re(sum n h[n] e^(-jwn) / sum h[n] e^(-jwn)).
double group_delay(const std::vector<double>& taps, double frequency) {
  const double w = 2.0 * std::numbers::pi * frequency / rate;
  std::complex<double> sum;
  std::complex<double> weighted;
  for (std::size_t n = 0; n < taps.size(); ++n) {
    const std::complex<double> term = taps[n] * std::polar(1.0, -w * static_cast<double>(n));
    sum += term;
    weighted += static_cast<double>(n) * term;
  }
  return (weighted / sum).real();
}

double decibels(double gain) { return 20.0 * std::log10(gain); }

}  // namespace

class TestPhaseDesign : public QObject {
  Q_OBJECT

 private slots:
  void same_magnitude_and_the_delay_of_its_phase_data();
  void same_magnitude_and_the_delay_of_its_phase();

 private:
  // One reference per band and tap count, shared by the rows that need it.
  std::map<std::pair<double, int>, std::pair<double, double>> reference_delays_;
};

void TestPhaseDesign::same_magnitude_and_the_delay_of_its_phase_data() {
  QTest::addColumn<double>("low");
  QTest::addColumn<double>("high");
  QTest::addColumn<int>("taps");
  QTest::addColumn<double>("phase");

  for (const auto& [band, low, high] : {std::tuple{"CW 500-900", 500.0, 900.0},
                                        std::tuple{"200-2000", 200.0, 2000.0}}) {
    for (const int taps : {101, 1001, 10001}) {
      for (const auto& [name, phase] : {std::pair{"minimum", 0.0}, std::pair{"25", 25.0},
                                        std::pair{"linear", 50.0}}) {
        QTest::addRow("%s, %d taps, %s", band, taps, name) << low << high << taps << phase;
      }
    }
  }
  // A band that reaches towards half the rate: there the interpolated phase
  // must end as a real filter's does, or the tails ring without end.
  QTest::newRow("20000-23000, 101 taps, minimum") << 20000.0 << 23000.0 << 101 << 0.0;
  QTest::newRow("20000-23000, 101 taps, 25") << 20000.0 << 23000.0 << 101 << 25.0;
}

void TestPhaseDesign::same_magnitude_and_the_delay_of_its_phase() {
  QFETCH(double, low);
  QFETCH(double, high);
  QFETCH(int, taps);
  QFETCH(double, phase);

  const std::vector<double> linear = ostrel::design_bandpass(low, high, taps, rate).coeffs;
  QCOMPARE(linear.size(), static_cast<std::size_t>(taps));
  const ostrel::PhasedFilter filter = ostrel::design_phase(linear, phase);
  const std::vector<double>& h = filter.coeffs;
  const double linear_share = phase / ostrel::linear_phase;

  // Minimum and linear phase are FIR filters of the same length; a phase
  // between is longer, its lead-in before the time origin.
  if (phase == ostrel::linear_phase) {
    QCOMPARE(h, linear);
    QCOMPARE(filter.origin, 0.0);
  } else if (phase == ostrel::minimum_phase) {
    QCOMPARE(h.size(), linear.size());
    QCOMPARE(filter.origin, 0.0);
  } else {
    QVERIFY2(h.size() > linear.size() && filter.origin > 0.0 && filter.origin < static_cast<double>(linear.size()),
             qPrintable(QStringLiteral("%1 taps, time origin at %2").arg(h.size()).arg(filter.origin)));
  }

  // Where a click's response peaks, which an offline render takes out: the
  // largest tap, at linear phase the centre, (taps - 1) / 2, as before.
  const auto largest = [](const std::vector<double>& values) {
    return static_cast<std::size_t>(
        std::max_element(values.begin(), values.end(), [](double a, double b) { return std::abs(a) < std::abs(b); }) -
        values.begin());
  };
  QCOMPARE(largest(linear), static_cast<std::size_t>(taps - 1) / 2);
  QCOMPARE(filter.peak, largest(h));

  // The magnitude: the pass band within 0.005 dB of the linear design's, the
  // worst stop-band level (beyond the Hamming transition, 3.3 rate / taps wide)
  // within 0.75 dB of its own, and nowhere more than -70 dB of unit gain apart.
  const std::size_t n = power_of_two_from(std::max<std::size_t>(8 * h.size(), 1 << 15));
  const std::vector<double> expected = magnitudes(linear, n);
  const std::vector<double> got = magnitudes(h, n);
  const double transition = 3.3 * rate / taps;
  double pass_error_db = 0.0;
  double difference = 0.0;
  double stop_expected = 0.0;
  double stop_got = 0.0;
  for (std::size_t k = 0; k < expected.size(); ++k) {
    const double frequency = static_cast<double>(rate) * static_cast<double>(k) / static_cast<double>(n);
    difference = std::max(difference, std::abs(got[k] - expected[k]));
    if (frequency >= low && frequency <= high) {
      pass_error_db = std::max(pass_error_db, std::abs(decibels(got[k] / expected[k])));
    }
    if (frequency < low - transition || frequency > high + transition) {
      stop_expected = std::max(stop_expected, expected[k]);
      stop_got = std::max(stop_got, got[k]);
    }
  }
  QVERIFY2(pass_error_db < 0.005, qPrintable(QStringLiteral("pass band %1 dB off").arg(pass_error_db)));
  QVERIFY2(std::abs(decibels(stop_got / stop_expected)) < 0.75,
           qPrintable(QStringLiteral("worst stop-band level %1 dB, linear %2 dB")
                          .arg(decibels(stop_got))
                          .arg(decibels(stop_expected))));
  QVERIFY2(decibels(difference) < -70.0,
           qPrintable(QStringLiteral("magnitudes %1 dB apart").arg(decibels(difference))));

  // The group delay at the band's centre: the time origin, then the interpolation of
  // the linear delay and the reference minimum-phase delay.
  double centre = (low + high) / 2.0;
  double minimum_delay = 0.0;
  if (phase < ostrel::linear_phase) {
    const auto key = std::pair{low, taps};
    if (!reference_delays_.contains(key)) {
      reference_delays_[key] = reference_minimum_delay(linear, centre);
    }
    std::tie(centre, minimum_delay) = reference_delays_[key];
  }
  const double expected_delay = filter.origin +
                                linear_share * static_cast<double>(taps - 1) / 2.0 +
                                (1.0 - linear_share) * minimum_delay;
  const double delay = group_delay(h, centre);
  QVERIFY2(std::abs(delay - expected_delay) < 0.25,
           qPrintable(QStringLiteral("group delay %1 frames at %2 Hz, reference %3")
                          .arg(delay)
                          .arg(centre)
                          .arg(expected_delay)));

  // Minimum phase: at least the linear filter's energy in every first taps
  // (within 1e-4 of the whole: a pass band 1e-4 dB off moves the energy by 2e-5).
  if (phase == ostrel::minimum_phase) {
    double total = 0.0;
    for (double v : linear) {
      total += v * v;
    }
    double energy = 0.0;
    double linear_energy = 0.0;
    for (std::size_t i = 0; i < h.size(); ++i) {
      energy += h[i] * h[i];
      linear_energy += linear[i] * linear[i];
      QVERIFY2(energy >= linear_energy - 1e-4 * total,
               qPrintable(QStringLiteral("first %1 taps: %2, linear %3").arg(i + 1).arg(energy).arg(linear_energy)));
    }
  }
}

QTEST_APPLESS_MAIN(TestPhaseDesign)
#include "test_phase_design.moc"
