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

#include <limits>
#include <memory>

#include "dsp/bandpass_design.h"
#include "dsp/period_engine.h"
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

// One callback of `frames` frames from `at` in `in`, into `out` at the same place.
void call(PeriodProcessor& processor, const Channels& in, Channels& out, std::size_t at,
          std::size_t frames) {
  const float* ins[2] = {in.left.data() + at, in.right.data() + at};
  float* outs[2] = {out.left.data() + at, out.right.data() + at};
  processor.process(ins, outs, frames, true);
}

// The plain filter over x from a silent past.
std::vector<double> from_silence(const std::vector<double>& b, const std::vector<float>& x) {
  return reference::transposed_direct_form(b, x, std::vector<double>(b.size() - 1, 0.0)).output;
}

std::vector<float> slice(const std::vector<float>& x, std::size_t from, std::size_t to) {
  return std::vector<float>(x.begin() + static_cast<std::ptrdiff_t>(from),
                            x.begin() + static_cast<std::ptrdiff_t>(to));
}

std::vector<double> slice(const std::vector<double>& x, std::size_t from, std::size_t to) {
  return std::vector<double>(x.begin() + static_cast<std::ptrdiff_t>(from),
                             x.begin() + static_cast<std::ptrdiff_t>(to));
}

std::size_t fade_frames() {
  return static_cast<std::size_t>(std::lround(PeriodProcessor::fade_seconds * rate));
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
  void a_new_filter_takes_over_without_a_gap_data();
  void a_new_filter_takes_over_without_a_gap();
  void a_new_period_plays_after_its_engine_comes();
  void input_that_is_not_finite_never_reaches_the_output_data();
  void input_that_is_not_finite_never_reaches_the_output();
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
  // Periods that servers run beyond the powers of two: JACK from 16 frames,
  // PipeWire's quantum forced to any count, PortAudio's pieces of 1536.
  QTest::newRow("1001 taps, period 16") << 1001 << 16 << 1;
  QTest::newRow("10001 taps, period 16, three periods a call") << 10001 << 16 << 3;
  QTest::newRow("1001 taps, period 1000") << 1001 << 1000 << 1;
  QTest::newRow("10001 taps, period 512, three periods a call (1536)") << 10001 << 512 << 3;
  QTest::newRow("10001 taps, period 1536") << 10001 << 1536 << 1;
  QTest::newRow("1001 taps, period 441") << 1001 << 441 << 2;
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
  QCOMPARE(processor.take_misfit(), std::uint32_t{0});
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
  QCOMPARE(processor.take_misfit(), std::uint32_t{100});
  QCOMPARE(processor.take_misfit(), std::uint32_t{0});
}

void TestPeriodProcessor::a_new_filter_takes_over_without_a_gap_data() {
  QTest::addColumn<int>("old_taps");
  QTest::addColumn<int>("new_taps");
  QTest::addColumn<int>("period");
  QTest::addColumn<int>("periods_per_call");
  QTest::newRow("201 to 1001 taps, period 256") << 201 << 1001 << 256 << 1;
  QTest::newRow("1001 to 101 taps, period 64, two a call") << 1001 << 101 << 64 << 2;
  QTest::newRow("101 to 10001 taps, period 1000") << 101 << 10001 << 1000 << 1;
  QTest::newRow("a filter to none, period 128") << 301 << 0 << 128 << 1;
}

// A retune: the new filter is fed beside the old until its past is the same
// input, then the output fades from the one to the other. Before the fade the
// sound is the old filter's, exactly; after it the new filter's over the whole
// input, exactly; in between it lies between the two; and nowhere is there a gap.
void TestPeriodProcessor::a_new_filter_takes_over_without_a_gap() {
  QFETCH(int, old_taps);
  QFETCH(int, new_taps);
  QFETCH(int, period);
  QFETCH(int, periods_per_call);
  const std::vector<double> before = ostrel::design_bandpass(200.0, 2000.0, old_taps, 48000).coeffs;
  const std::vector<double> after =
      new_taps > 0 ? ostrel::design_bandpass(500.0, 900.0, new_taps, 48000).coeffs
                   : std::vector<double>{};
  const auto p = static_cast<std::size_t>(period);
  const std::size_t call_frames = p * static_cast<std::size_t>(periods_per_call);
  const std::size_t offer_at = 10 * call_frames;
  const std::size_t warm = after.empty() ? 0 : after.size() - 1;
  const std::size_t calls = (offer_at + warm + fade_frames()) / call_frames + 6;
  const std::size_t frames = calls * call_frames;
  const Channels in = noise_pair(frames);
  Channels out{std::vector<float>(frames, 9.0F), std::vector<float>(frames, 9.0F)};
  PeriodProcessor processor;
  processor.prepare(before, p, rate);
  for (std::size_t at = 0; at < frames; at += call_frames) {
    if (at == offer_at) {
      processor.offer(std::make_unique<ostrel::PeriodEngine>(after, p, 7));
    }
    call(processor, in, out, at, call_frames);
    processor.collect();
  }
  QCOMPARE(processor.playing_serial(), std::uint64_t{7});

  const std::vector<double> old_sound = expected(before, in.left);
  const std::vector<double> new_sound =
      after.empty() ? std::vector<double>(in.left.begin(), in.left.end()) : from_silence(after, in.left);
  // The old filter until the fade begins, at the latest a call after the warm-up.
  const std::size_t fade_begins = offer_at + (warm + call_frames - 1) / call_frames * call_frames;
  QVERIFY(error_db(slice(out.left, 0, fade_begins), slice(old_sound, 0, fade_begins)) < -100.0);
  // The new one from a call after the fade's end.
  const std::size_t fade_ends =
      fade_begins + call_frames + (fade_frames() + call_frames - 1) / call_frames * call_frames;
  QVERIFY2(fade_ends < frames, "the signal outlasts the fade");
  QVERIFY(error_db(slice(out.left, fade_ends, frames), slice(new_sound, fade_ends, frames)) < -100.0);
  // In between, every sample lies between the two filters' own.
  for (std::size_t t = fade_begins; t < fade_ends; ++t) {
    const double low = std::min(old_sound[t], new_sound[t]) - 1e-5;
    const double high = std::max(old_sound[t], new_sound[t]) + 1e-5;
    QVERIFY2(out.left[t] >= low && out.left[t] <= high,
             qPrintable(QStringLiteral("frame %1: %2 outside [%3, %4]")
                            .arg(t).arg(out.left[t]).arg(low).arg(high)));
  }
}

// The server's period changes to one that the engine cannot take: the
// callbacks play silence until the main thread hands over an engine for the new
// period, which then plays from the live start of its first callback, faded in.
void TestPeriodProcessor::a_new_period_plays_after_its_engine_comes() {
  const std::vector<double> coeffs = ostrel::design_bandpass(200.0, 2000.0, 1001, 48000).coeffs;
  const Channels in = noise_pair(8192 + 16 * 400);
  Channels out{std::vector<float>(in.left.size(), 9.0F), std::vector<float>(in.left.size(), 9.0F)};
  PeriodProcessor processor;
  processor.prepare(coeffs, 256, rate);
  std::size_t at = 0;
  for (; at < 8192; at += 256) call(processor, in, out, at, 256);
  QCOMPARE(processor.take_misfit(), std::uint32_t{0});
  // Two callbacks of 16 before the new engine is ready: silence.
  call(processor, in, out, at, 16);
  call(processor, in, out, at + 16, 16);
  QCOMPARE(processor.take_misfit(), std::uint32_t{16});
  QVERIFY(std::all_of(out.left.begin() + 8192, out.left.begin() + 8192 + 32,
                      [](float v) { return v == 0.0F; }));
  processor.offer(std::make_unique<ostrel::PeriodEngine>(coeffs, 16, 0));
  const std::size_t resumed = at + 32;
  for (at = resumed; at < in.left.size(); at += 16) call(processor, in, out, at, 16);
  QCOMPARE(processor.engine_period(), std::size_t{16});
  QCOMPARE(processor.take_misfit(), std::uint32_t{0});
  const std::vector<double> wanted = expected(coeffs, slice(in.left, resumed, in.left.size()));
  const std::vector<float> played = slice(out.left, resumed, in.left.size());
  const std::size_t fade = fade_frames();
  QVERIFY(error_db(slice(played, fade, played.size()), slice(wanted, fade, wanted.size())) < -100.0);
  for (std::size_t t = 0; t < fade; ++t) {
    QVERIFY(std::abs(double(played[t])) <= std::abs(wanted[t]) + 1e-5);
  }
}

void TestPeriodProcessor::input_that_is_not_finite_never_reaches_the_output_data() {
  QTest::addColumn<float>("bad");
  QTest::addColumn<int>("taps");
  QTest::newRow("NaN") << std::numeric_limits<float>::quiet_NaN() << 1001;
  QTest::newRow("infinity") << std::numeric_limits<float>::infinity() << 1001;
  QTest::newRow("minus infinity, no filter") << -std::numeric_limits<float>::infinity() << 0;
  // Finite, but its sums overflow single precision.
  QTest::newRow("3e38") << 3e38F << 10001;
}

// One bad sample: its callback plays silence, every sample played is finite,
// the guard is not fooled into silence for good, and the sound resumes with
// the next callback, from its live start, faded in.
void TestPeriodProcessor::input_that_is_not_finite_never_reaches_the_output() {
  QFETCH(float, bad);
  QFETCH(int, taps);
  const std::vector<double> coeffs =
      taps > 0 ? ostrel::design_bandpass(200.0, 2000.0, taps, 48000).coeffs : std::vector<double>{};
  constexpr std::size_t p = 256;
  Channels in = noise_pair(p * 80);
  in.right[20 * p + 17] = bad;
  Channels out{std::vector<float>(in.left.size(), 9.0F), std::vector<float>(in.left.size(), 9.0F)};
  PeriodProcessor processor;
  processor.prepare(coeffs, p, rate);
  for (std::size_t at = 0; at < in.left.size(); at += p) call(processor, in, out, at, p);
  QVERIFY(processor.take_nonfinite() >= 1);
  QVERIFY(!processor.take_muted());
  for (const std::vector<float>* channel : {&out.left, &out.right}) {
    QVERIFY(std::all_of(channel->begin(), channel->end(), [](float v) { return std::isfinite(v); }));
    QVERIFY(std::all_of(channel->begin() + 20 * p, channel->begin() + 21 * p,
                        [](float v) { return v == 0.0F; }));
  }
  // Exact again from the next callback's live start, once faded in.
  const std::size_t resumed = 21 * p;
  const std::vector<float> rest = slice(in.left, resumed, in.left.size());
  const std::vector<double> wanted =
      coeffs.empty() ? std::vector<double>(rest.begin(), rest.end()) : expected(coeffs, rest);
  const std::vector<float> played = slice(out.left, resumed, in.left.size());
  QVERIFY(error_db(slice(played, fade_frames(), played.size()),
                   slice(wanted, fade_frames(), wanted.size())) < -100.0);
}

QTEST_APPLESS_MAIN(TestPeriodProcessor)
#include "test_period_processor.moc"
