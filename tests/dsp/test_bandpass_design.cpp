// SPDX-License-Identifier: GPL-3.0-or-later
// The band-pass design: the window-method coefficients, the worked examples, the
// design's own refusals and the steady state for a constant input of 1.0.
#include "dsp/bandpass_design.h"

#include "refusal_names.h"

#include <QTest>

#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

using ostrel::BandpassDesign;
using ostrel::DesignRefusal;

Q_DECLARE_METATYPE(std::optional<DesignRefusal>)

namespace {


// The window method written out plainly in long double, from the cut-offs in Hz:
// the ideal band-pass as the difference of two sines over pi*m, a Hamming window,
// and unit gain at the band centre.
std::vector<double> plain_window_design(double low, double high, int taps, double rate) {
  // The plain design stays in long double until its last step, so on platforms where that type is
  // wider than double its own rounding lies well below the tolerance used against it.
  const long double pi = std::numbers::pi_v<long double>;
  // With an odd number of taps this is the index of the middle one: 101 taps give 50, so m runs
  // from -50 to 50 and passes through exactly 0.
  const int half = (taps - 1) / 2;
  std::vector<long double> h(static_cast<std::size_t>(taps));
  for (int n = 0; n < taps; ++n) {
    const long double m = n - half;
    // At m = 0 the quotient would be 0/0, so its limit stands in: for 200 to 2000 Hz at 48000 that
    // is 2 * 1800 / 48000 = 0.075.
    const long double ideal =
        m == 0 ? 2.0L * (high - low) / rate
               : (std::sin(2.0L * pi * high * m / rate) - std::sin(2.0L * pi * low * m / rate)) /
                     (pi * m);
    // A single tap would divide by taps - 1 = 0, so its window is 1. Otherwise the window rises
    // from 0.08 at the ends to 1 in the middle.
    const long double window =
        taps == 1 ? 1.0L : 0.54L - 0.46L * std::cos(2.0L * pi * n / (taps - 1));
    h[static_cast<std::size_t>(n)] = ideal * window;
  }
  // The coefficients mirror about the middle, so the sine parts of the response cancel and a sum
  // of cosines gives the whole gain at the centre frequency. Dividing by it makes that gain 1: in
  // the 101-tap example it turns the middle value 0.075 into about 0.074842.
  const long double centre = (low + high) / 2.0L;
  long double gain = 0.0L;
  for (int n = 0; n < taps; ++n) {
    gain += h[static_cast<std::size_t>(n)] * std::cos(2.0L * pi * centre * (n - half) / rate);
  }
  std::vector<double> result;
  for (long double v : h) {
    result.push_back(static_cast<double>(v / gain));
  }
  return result;
}

// Zero-phase amplitude response at f Hz.
double amplitude_at(const std::vector<double>& h, double f, double rate) {
  // Phases are counted from the middle tap, which leaves a real, signed sum for symmetric
  // coefficients. An inverted response would come out as -1 and fail a check against 1, where a
  // magnitude would hide it.
  const double half = static_cast<double>(h.size() - 1) / 2.0;
  double sum = 0.0;
  for (std::size_t n = 0; n < h.size(); ++n) {
    sum += h[n] * std::cos(2.0 * std::numbers::pi * f * (static_cast<double>(n) - half) / rate);
  }
  return sum;
}

}  // namespace

// The slots compare designs with six-place worked values, with the plain window method and with
// one step of the filter recurrence, and end with the arguments that must be refused. Qt Test
// finds a table by name: a slot ending in _data runs first, and its partner then runs once per
// row, so the two names must be changed together.
class TestBandpassDesign : public QObject {
  Q_OBJECT

 private slots:
  void placeholder_values_at_48000();
  void six_to_twelve_kilohertz_five_taps();
  void matches_plain_window_method_data();
  void matches_plain_window_method();
  void steady_state_is_the_running_sum();
  void design_refuses_its_own_arguments_data();
  void design_refuses_its_own_arguments();
};

void TestBandpassDesign::placeholder_values_at_48000() {
  const BandpassDesign design =
      ostrel::design_bandpass(200.0, 2000.0, 101, 48000);
  QVERIFY2(!design.refusal, qPrintable(refusal_name(design.refusal)));
  const std::vector<double>& h = design.coeffs;
  QCOMPARE(h.size(), std::size_t{101});
  for (std::size_t n = 0; n < h.size(); ++n) {
    // The mirror symmetry is checked with exact equality, not a tolerance, so a design that
    // computes its two halves separately and rounds them differently fails here.
    QVERIFY2(h[n] == h[h.size() - 1 - n], qPrintable(QStringLiteral("h[%1]=%2 but h[%3]=%4")
                                                         .arg(n)
                                                         .arg(h[n], 0, 'g', 17)
                                                         .arg(h.size() - 1 - n)
                                                         .arg(h[h.size() - 1 - n], 0, 'g', 17)));
  }
  double sum = 0.0;
  for (double v : h) {
    sum += v;
  }
  // There is one state value fewer than taps, and z[k] is the sum of the coefficients after h[k].
  // So z[0] is the sum less h[0], 0.566321 + 0.000237 = 0.566558, and z[99] is h[100] alone.
  const std::vector<double> z = ostrel::steady_state(h);
  QCOMPARE(z.size(), std::size_t{100});
  // The expected values have six decimals, so half a unit in the last place is the most that their
  // rounding can account for.
  const auto near = [](double got, double expected) { return std::abs(got - expected) < 5e-7; };
  QVERIFY2(near(h[50], 0.074842), qPrintable(QString::number(h[50], 'g', 10)));
  QVERIFY2(near(h[0], -0.000237), qPrintable(QString::number(h[0], 'g', 10)));
  QVERIFY2(near(sum, 0.566321), qPrintable(QString::number(sum, 'g', 10)));
  QVERIFY2(near(z[0], 0.566558), qPrintable(QString::number(z[0], 'g', 10)));
  QCOMPARE(z[99], h[100]);
  // Unit gain at the band centre, 1100 Hz.
  QVERIFY2(std::abs(amplitude_at(h, 1100.0, 48000.0) - 1.0) < 1e-12,
           qPrintable(QString::number(amplitude_at(h, 1100.0, 48000.0), 'g', 17)));
}

// Small enough to follow by hand. Adding from the back, z[3] = -0.041536, z[2] = 0.164236 -
// 0.041536 = 0.122700, z[1] = 0.815558 + 0.122700 = 0.938258 and z[0] = 0.164236 + 0.938258 =
// 1.102494.
void TestBandpassDesign::six_to_twelve_kilohertz_five_taps() {
  const BandpassDesign design =
      ostrel::design_bandpass(6000.0, 12000.0, 5, 48000);
  QVERIFY2(!design.refusal, qPrintable(refusal_name(design.refusal)));
  const std::vector<double> expected_h{-0.041536, 0.164236, 0.815558, 0.164236, -0.041536};
  const std::vector<double> expected_z{1.102494, 0.938258, 0.122700, -0.041536};
  // The size check has to come before the loop: a failed QCOMPARE leaves the slot, so the indexing
  // below can't run past a shorter result.
  QCOMPARE(design.coeffs.size(), expected_h.size());
  for (std::size_t n = 0; n < expected_h.size(); ++n) {
    QVERIFY2(std::abs(design.coeffs[n] - expected_h[n]) < 5e-7,
             qPrintable(QStringLiteral("h[%1] = %2, expected %3")
                            .arg(n)
                            .arg(design.coeffs[n], 0, 'f', 8)
                            .arg(expected_h[n])));
  }
  const std::vector<double> z = ostrel::steady_state(design.coeffs);
  QCOMPARE(z.size(), expected_z.size());
  for (std::size_t k = 0; k < expected_z.size(); ++k) {
    QVERIFY2(std::abs(z[k] - expected_z[k]) < 5e-7,
             qPrintable(QStringLiteral("z[%1] = %2, expected %3")
                            .arg(k)
                            .arg(z[k], 0, 'f', 8)
                            .arg(expected_z[k])));
  }
}

void TestBandpassDesign::matches_plain_window_method_data() {
  QTest::addColumn<double>("low");
  QTest::addColumn<double>("high");
  QTest::addColumn<int>("taps");
  QTest::addColumn<double>("rate");

  QTest::newRow("200-2000 / 101 at 48000") << 200.0 << 2000.0 << 101 << 48000.0;
  QTest::newRow("6000-12000 / 5 at 48000") << 6000.0 << 12000.0 << 5 << 48000.0;
  // One tap reaches both special cases of the plain design, m = 0 and the window of 1; divided by
  // its own gain, the coefficient is 1.
  QTest::newRow("single tap") << 200.0 << 2000.0 << 1 << 48000.0;
  QTest::newRow("three taps") << 1000.0 << 3000.0 << 3 << 44100.0;
  QTest::newRow("narrow band, many taps") << 995.5 << 1004.5 << 4001 << 48000.0;
  QTest::newRow("wide band at 11025") << 50.0 << 5500.0 << 255 << 11025.0;
  QTest::newRow("high rate") << 20.0 << 95000.0 << 10001 << 192000.0;
}

void TestBandpassDesign::matches_plain_window_method() {
  QFETCH(double, low);
  QFETCH(double, high);
  QFETCH(int, taps);
  QFETCH(double, rate);

  // The rate column is a double for the plain formula, while the design gets an integer. The rows
  // must keep to whole rates, or the two would work at different ones.
  const BandpassDesign design =
      ostrel::design_bandpass(low, high, taps, static_cast<std::int64_t>(rate));
  QVERIFY2(!design.refusal, qPrintable(refusal_name(design.refusal)));
  const std::vector<double> expected = plain_window_design(low, high, taps, rate);
  QCOMPARE(design.coeffs.size(), expected.size());
  // The tolerance scales with the largest coefficient, not with each one, because coefficients
  // near a zero crossing are tiny and hold mostly cancellation error. For a peak of about 0.075 it
  // is 7.5e-14.
  double largest = 0.0;
  for (double v : expected) {
    largest = std::max(largest, std::abs(v));
  }
  for (std::size_t n = 0; n < expected.size(); ++n) {
    QVERIFY2(std::abs(design.coeffs[n] - expected[n]) <= 1e-12 * largest,
             qPrintable(QStringLiteral("h[%1] = %2, plain design %3")
                            .arg(n)
                            .arg(design.coeffs[n], 0, 'g', 17)
                            .arg(expected[n], 0, 'g', 17)));
  }
  // This looks at the response itself and so doesn't depend on the plain design being right.
  const double centre_gain = amplitude_at(design.coeffs, (low + high) / 2.0, rate);
  QVERIFY2(std::abs(centre_gain - 1.0) < 1e-9, qPrintable(QString::number(centre_gain, 'g', 17)));
}

void TestBandpassDesign::steady_state_is_the_running_sum() {
  // No coefficients and a single one both leave nothing to remember, so the state is empty; the
  // empty case must not wrap round to a huge size.
  QVERIFY(ostrel::steady_state({}).empty());
  QVERIFY(ostrel::steady_state({0.5}).empty());
  const std::vector<double> h{0.25, -1.0, 2.0, 0.5, 3.0};
  const std::vector<double> z = ostrel::steady_state(h);
  // Running sums from the back: 3.0, then 0.5 + 3.0 = 3.5, 2.0 + 3.5 = 5.5 and -1.0 + 5.5 = 4.5.
  // The first coefficient, 0.25, enters none of them.
  const std::vector<double> expected{4.5, 5.5, 3.5, 3.0};
  QCOMPARE(z, expected);

  // For an input of 1.0 for ever, one step of the transposed direct form leaves
  // the state as it was and puts out the sum of the coefficients.
  const std::vector<double> design =
      ostrel::design_bandpass(300.0, 3400.0, 63, 16000).coeffs;
  std::vector<double> s = ostrel::steady_state(design);
  double sum = 0.0;
  for (double v : design) {
    sum += v;
  }
  const double y = design[0] + s[0];
  QVERIFY2(std::abs(y - sum) < 1e-15, qPrintable(QString::number(y - sum)));
  const std::vector<double> before = s;
  // Going upwards, each step reads s[i + 1] before it is overwritten, as the recurrence needs the
  // old value. The last state has no successor and takes just the last coefficient.
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    s[i] = s[i + 1] + design[i + 1];
  }
  s.back() = design.back();
  for (std::size_t i = 0; i < s.size(); ++i) {
    QVERIFY2(std::abs(s[i] - before[i]) < 1e-15, qPrintable(QStringLiteral("z[%1]").arg(i)));
  }
}

// Each row spoils one argument for the fixed rate of 48000, whose half is 24000. NaN has its own
// row because every ordered comparison with it is false, so a test such as low <= 0 alone would
// let it pass.
void TestBandpassDesign::design_refuses_its_own_arguments_data() {
  QTest::addColumn<double>("low");
  QTest::addColumn<double>("high");
  QTest::addColumn<qint64>("taps");

  QTest::newRow("low 0") << 0.0 << 2000.0 << qint64{101};
  QTest::newRow("low negative") << -1.0 << 2000.0 << qint64{101};
  QTest::newRow("low above high") << 3000.0 << 2000.0 << qint64{101};
  QTest::newRow("high at half rate") << 200.0 << 24000.0 << qint64{101};
  QTest::newRow("low NaN") << std::nan("") << 2000.0 << qint64{101};
  QTest::newRow("taps 0") << 200.0 << 2000.0 << qint64{0};
  QTest::newRow("taps negative") << 200.0 << 2000.0 << qint64{-1};
  QTest::newRow("taps even") << 200.0 << 2000.0 << qint64{100};
  QTest::newRow("taps above the limit") << 200.0 << 2000.0 << qint64{ostrel::max_design_taps + 2};
}

void TestBandpassDesign::design_refuses_its_own_arguments() {
  QFETCH(double, low);
  QFETCH(double, high);
  QFETCH(qint64, taps);
  const BandpassDesign design = ostrel::design_bandpass(low, high, taps, 48000);
  // An accepted design holds no refusal and compares unequal to the value, so this fails for
  // acceptance as well as for a different reason.
  QVERIFY2(design.refusal == DesignRefusal::value, qPrintable(refusal_name(design.refusal)));
  QVERIFY(design.coeffs.empty());
}

// The generated main runs the slots without a GUI application. The moc file is included after it
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TestBandpassDesign)
#include "test_bandpass_design.moc"
