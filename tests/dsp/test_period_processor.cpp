// SPDX-License-Identifier: GPL-3.0-or-later
// The lean stream's per-period work, measured against the plain filter in
// double from the same live start that ostrel-render --as-live makes: noise
// through several tap counts, cut into periods of several lengths (the input's
// length a whole number of none of them), delivered one period and several
// periods per callback; the copy with the filter off and the fresh start when
// it is on again; the runaway guard; and a callback that fits no period.
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/bandpass_design.h"
#include "dsp/period_processor.h"
#include "reference_filter.h"

using ostrel::PeriodProcessor;

namespace {

constexpr double rate = 48000.0;

// The stereo input as two channels, the right one another noise.
struct Channels {
  std::vector<float> left;
  std::vector<float> right;
};

Channels noise_pair(std::size_t frames) {
  return Channels{reference::noise(frames, 7), reference::noise(frames, 11)};
}

// Runs `in` through the processor in callbacks of `periods_per_call` periods,
// padding the last one with silence; the output cut back to the input's length.
Channels run(PeriodProcessor& processor, const Channels& in, std::size_t periods_per_call,
             bool filter_active = true) {
  const std::size_t call = processor.period() * periods_per_call;
  const std::size_t padded = (in.left.size() + call - 1) / call * call;
  std::vector<float> left(in.left);
  std::vector<float> right(in.right);
  left.resize(padded, 0.0F);
  right.resize(padded, 0.0F);
  Channels out{std::vector<float>(padded, 9.0F), std::vector<float>(padded, 9.0F)};
  for (std::size_t at = 0; at < padded; at += call) {
    const float* ins[2] = {left.data() + at, right.data() + at};
    float* outs[2] = {out.left.data() + at, out.right.data() + at};
    processor.process(ins, outs, call, filter_active);
  }
  out.left.resize(in.left.size());
  out.right.resize(in.right.size());
  return out;
}

// The plain filter over x, from the live start of x's first sample.
std::vector<double> expected(const std::vector<double>& b, const std::vector<float>& x) {
  std::vector<double> state = ostrel::steady_state(b);
  ostrel::apply_live_start(state, x.front());
  return reference::transposed_direct_form(b, x, state).output;
}

// The largest difference, in dB below the expected signal's RMS.
double error_db(const std::vector<float>& played, const std::vector<double>& wanted) {
  double largest = 0.0;
  double power = 0.0;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    largest = std::max(largest, std::abs(double(played[i]) - wanted[i]));
    power += wanted[i] * wanted[i];
  }
  const double rms = std::sqrt(power / double(wanted.size()));
  return largest > 0.0 ? 20.0 * std::log10(largest / rms) : -400.0;
}

}  // namespace

class TestPeriodProcessor : public QObject {
  Q_OBJECT

 private slots:
  void filters_as_the_plain_filter_data();
  void filters_as_the_plain_filter();
  void copies_when_off_and_starts_afresh_when_on();
  void a_silent_start_is_a_silent_past();
  void mutes_a_runaway_output();
  void a_callback_that_fits_no_period_is_silence();
};

void TestPeriodProcessor::filters_as_the_plain_filter_data() {
  QTest::addColumn<int>("taps");
  QTest::addColumn<int>("period");
  QTest::addColumn<int>("periods_per_call");
  QTest::newRow("101 taps, period 32") << 101 << 32 << 1;
  QTest::newRow("101 taps, period 256, three periods a call") << 101 << 256 << 3;
  QTest::newRow("1001 taps, period 64") << 1001 << 64 << 1;
  QTest::newRow("1001 taps, period 1024") << 1001 << 1024 << 1;
  QTest::newRow("10001 taps, period 256") << 10001 << 256 << 1;
  QTest::newRow("10001 taps, period 256, two periods a call") << 10001 << 256 << 2;
  QTest::newRow("10001 taps, period 2048") << 10001 << 2048 << 1;
  QTest::newRow("1 tap, period 32") << 1 << 32 << 1;
}

void TestPeriodProcessor::filters_as_the_plain_filter() {
  QFETCH(int, taps);
  QFETCH(int, period);
  QFETCH(int, periods_per_call);
  const ostrel::BandpassDesign design = ostrel::design_bandpass(200.0, 2000.0, taps, 48000);
  QVERIFY(!design.refusal);
  // Longer than the filter, and a whole number of none of the periods.
  const std::size_t frames = static_cast<std::size_t>(taps) + 7001;
  const Channels in = noise_pair(frames);
  PeriodProcessor processor;
  processor.prepare(design.coeffs, static_cast<std::size_t>(period), rate);
  const Channels out = run(processor, in, static_cast<std::size_t>(periods_per_call));
  // Float rounding of a single-precision engine, far below anything audible.
  const double left_db = error_db(out.left, expected(design.coeffs, in.left));
  const double right_db = error_db(out.right, expected(design.coeffs, in.right));
  QVERIFY2(left_db < -100.0 && right_db < -100.0,
           qPrintable(QStringLiteral("largest error %1 and %2 dB below the signal")
                          .arg(left_db)
                          .arg(right_db)));
  QCOMPARE(processor.take_period_change(), std::uint32_t{0});
}

void TestPeriodProcessor::copies_when_off_and_starts_afresh_when_on() {
  const ostrel::BandpassDesign design = ostrel::design_bandpass(300.0, 3000.0, 501, 48000);
  PeriodProcessor processor;
  processor.prepare(design.coeffs, 128, rate);
  const Channels in = noise_pair(1280);
  const Channels copied = run(processor, in, 1, false);
  QCOMPARE(copied.left, in.left);
  QCOMPARE(copied.right, in.right);
  // On: the filter from the live start of the first sample it sees.
  const Channels filtered = run(processor, in, 1, true);
  QVERIFY(error_db(filtered.left, expected(design.coeffs, in.left)) < -100.0);
  // Off and on again: afresh, not from the past it had.
  run(processor, in, 1, false);
  const Channels again = run(processor, in, 1, true);
  QVERIFY(error_db(again.left, expected(design.coeffs, in.left)) < -100.0);

  // Without coefficients the sound passes bit for bit, "Filter Active" or not.
  PeriodProcessor plain;
  plain.prepare({}, 64, rate);
  QCOMPARE(run(plain, in, 2, true).right, in.right);
}

// A stream that starts in silence (ports that the server has not connected
// yet) makes its live start there: the sound that follows starts from a silent
// past, not from a past as loud as its first sample (a click would play as a
// step).
void TestPeriodProcessor::a_silent_start_is_a_silent_past() {
  const ostrel::BandpassDesign design = ostrel::design_bandpass(200.0, 2000.0, 201, 48000);
  PeriodProcessor processor;
  processor.prepare(design.coeffs, 256, rate);
  const Channels sound = noise_pair(4096);
  Channels in{std::vector<float>(3 * 256, 0.0F), std::vector<float>(3 * 256, 0.0F)};
  in.left.insert(in.left.end(), sound.left.begin(), sound.left.end());
  in.right.insert(in.right.end(), sound.right.begin(), sound.right.end());
  const Channels out = run(processor, in, 1);
  QVERIFY(std::all_of(out.left.begin(), out.left.begin() + 3 * 256, [](float v) { return v == 0.0F; }));
  const std::vector<float> played(out.left.begin() + 3 * 256, out.left.end());
  const std::vector<double> from_silence = reference::transposed_direct_form(
      design.coeffs, sound.left, std::vector<double>(design.coeffs.size() - 1, 0.0)).output;
  QVERIFY(error_db(played, from_silence) < -100.0);
}

void TestPeriodProcessor::mutes_a_runaway_output() {
  PeriodProcessor processor;
  processor.prepare({}, 256, rate);
  // Beyond the guard's peak in every period: muted after half a second
  // (94 periods of 256 at 48 kHz), and silent from then on.
  const Channels loud{std::vector<float>(256 * 120, 3.0F), std::vector<float>(256 * 120, -3.0F)};
  const Channels out = run(processor, loud, 1);
  const auto first_silent = static_cast<std::size_t>(
      std::find(out.left.begin(), out.left.end(), 0.0F) - out.left.begin());
  QVERIFY2(first_silent / 256 == 93, qPrintable(QString::number(first_silent)));
  QVERIFY(std::all_of(out.right.begin() + 94 * 256, out.right.end(), [](float v) { return v == 0.0F; }));
  QVERIFY(processor.take_muted());
  QVERIFY(!processor.take_muted());
}

void TestPeriodProcessor::a_callback_that_fits_no_period_is_silence() {
  const ostrel::BandpassDesign design = ostrel::design_bandpass(300.0, 3000.0, 101, 48000);
  PeriodProcessor processor;
  processor.prepare(design.coeffs, 256, rate);
  std::vector<float> left(100, 0.5F);
  std::vector<float> right(100, 0.5F);
  std::vector<float> out_left(100, 9.0F);
  std::vector<float> out_right(100, 9.0F);
  const float* ins[2] = {left.data(), right.data()};
  float* outs[2] = {out_left.data(), out_right.data()};
  processor.process(ins, outs, 100, true);
  QCOMPARE(out_left, std::vector<float>(100, 0.0F));
  QCOMPARE(out_right, std::vector<float>(100, 0.0F));
  QCOMPARE(processor.take_period_change(), std::uint32_t{100});
  QCOMPARE(processor.take_period_change(), std::uint32_t{0});
}

QTEST_APPLESS_MAIN(TestPeriodProcessor)
#include "test_period_processor.moc"
