// SPDX-License-Identifier: GPL-3.0-or-later
// The live engine against a plain direct convolution in double: tap counts that
// use one to several levels of partitions, the periods of a sound server, noise
// and tones, the live start against FirFilter's, reset, in-place use, and no
// allocation in process() (this binary counts them).
#include "allocation_counter.h"
#include "dsp/bandpass_design.h"
#include "dsp/fir_filter.h"
#include "dsp/live_convolver.h"
#include "reference_filter.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

using ostrel::LiveConvolver;

namespace {

// Float rounding of the coefficients, the signal path and the transforms leaves
// peak errors 117 to 128 dB below the output's RMS (measured up to 70001 taps);
// 100 dB leaves
// room for other machines' FFT code paths and still fails on any misplaced
// partition, which costs tens of dB.
constexpr double max_error_db = -100.0;

std::vector<float> tones(std::size_t count) {
  std::vector<float> x(count);
  for (std::size_t t = 0; t < count; ++t) {
    const double time = static_cast<double>(t) / 48000.0;
    x[t] = static_cast<float>(0.4 * std::sin(2.0 * std::numbers::pi * 440.0 * time) +
                              0.3 * std::sin(2.0 * std::numbers::pi * 1000.0 * time + 1.0) +
                              0.2 * std::sin(2.0 * std::numbers::pi * 7000.0 * time + 2.0));
  }
  return x;
}

// The whole signal through the engine, one period per call.
std::vector<float> run(LiveConvolver& engine, const std::vector<float>& x) {
  std::vector<float> y(x.size());
  const std::size_t p = engine.period();
  for (std::size_t k = 0; k + p <= x.size(); k += p) {
    engine.process(x.data() + k, 1, y.data() + k, 1);
  }
  return y;
}

// y[t] = sum over m of b[m]·x[t-m], from a silent past, in double.
double direct_convolution(const std::vector<double>& b, const std::vector<float>& x,
                          std::size_t t) {
  double sum = 0.0;
  const std::size_t last = std::min(t, b.size() - 1);
  for (std::size_t m = 0; m <= last; ++m) {
    sum += b[m] * static_cast<double>(x[t - m]);
  }
  return sum;
}

// The largest difference at the given outputs, in dB relative to the expected
// output's RMS there.
double error_db(const std::vector<float>& got, const std::vector<double>& expected,
                const std::vector<std::size_t>& at) {
  double largest = 0.0;
  double power = 0.0;
  for (std::size_t i = 0; i < at.size(); ++i) {
    largest = std::max(largest, std::abs(static_cast<double>(got[at[i]]) - expected[i]));
    power += expected[i] * expected[i];
  }
  const double rms = std::sqrt(power / static_cast<double>(at.size()));
  return 20.0 * std::log10(std::max(largest, 1e-300) / rms);
}

std::size_t longest_partition(const LiveConvolver& engine) {
  std::size_t longest = 0;
  for (const auto& level : engine.levels()) {
    longest = std::max(longest, level.partition);
  }
  return longest;
}

// Long enough for the filter to fill and every level to turn over a few times.
std::size_t signal_length(const LiveConvolver& engine) {
  const std::size_t p = engine.period();
  const std::size_t wanted = engine.num_taps() + 3 * longest_partition(engine) + 3 * p;
  return (wanted + p - 1) / p * p;
}

std::vector<double> bandpass(std::int64_t taps) {
  return ostrel::design_bandpass(200.0, 2000.0, taps, 48000).coeffs;
}

}  // namespace

class TestLiveConvolver : public QObject {
  Q_OBJECT

 private slots:
  void matches_direct_convolution_data();
  void matches_direct_convolution();
  void live_start_matches_fir_filter_data();
  void live_start_matches_fir_filter();
  void reset_gives_a_silent_past_again();
  void in_place_equals_out_of_place();
  void process_allocates_nothing();
  void float_error_against_the_double_engine();
  void refuses_what_it_cannot_run();
};

void TestLiveConvolver::matches_direct_convolution_data() {
  QTest::addColumn<int>("taps");
  QTest::addColumn<int>("period");
  QTest::addColumn<bool>("tonal");
  QTest::addColumn<int>("min_levels");
  // 0: the default layout, whose later levels start at D >= 2Q; 1: at D = Q,
  // where the newest block's product waits for the call that needs it.
  QTest::addColumn<int>("lag");
  for (const int period : {32, 256, 2048}) {
    for (const int taps : {1, 2, 31, 101, 1001, 10001}) {
      const int min_levels = taps >= 30 * period ? 2 : 1;
      QTest::addRow("%d taps, P %d, noise", taps, period)
          << taps << period << false << min_levels << 0;
    }
  }
  QTest::newRow("1001 taps, P 32, tones") << 1001 << 32 << true << 2 << 0;
  QTest::newRow("10001 taps, P 2048, tones") << 10001 << 2048 << true << 1 << 0;
  QTest::newRow("70001 taps, P 32, noise") << 70001 << 32 << false << 3 << 0;
  QTest::newRow("70001 taps, P 256, tones") << 70001 << 256 << true << 2 << 0;
  QTest::newRow("10001 taps, P 32, noise, D = Q") << 10001 << 32 << false << 3 << 1;
  QTest::newRow("70001 taps, P 32, tones, D = Q") << 70001 << 32 << true << 3 << 1;
  QTest::newRow("70001 taps, P 256, noise, D = Q") << 70001 << 256 << false << 3 << 1;
}

// Random coefficients, so that no symmetry hides a reversed partition. The
// reference is computed at a stride of outputs that covers every phase of every
// level (the stride is odd) in bounded time.
void TestLiveConvolver::matches_direct_convolution() {
  QFETCH(int, taps);
  QFETCH(int, period);
  QFETCH(bool, tonal);
  QFETCH(int, min_levels);
  QFETCH(int, lag);
  const std::vector<double> b = reference::random_coeffs(static_cast<std::size_t>(taps), 11);
  LiveConvolver engine;
  ostrel::LiveConvolverOptions options;
  options.level_lag = static_cast<std::size_t>(lag);
  engine.prepare(b, static_cast<std::size_t>(period), options);
  QVERIFY2(engine.levels().size() >= static_cast<std::size_t>(min_levels),
           qPrintable(QStringLiteral("%1 levels").arg(engine.levels().size())));
  const std::size_t length = signal_length(engine);
  const std::vector<float> x = tonal ? tones(length) : reference::noise(length, 7);
  const std::vector<float> y = run(engine, x);

  const std::size_t budget = 100'000'000;
  const std::size_t stride = std::max<std::size_t>(1, length * b.size() / budget) | 1;
  std::vector<std::size_t> at;
  std::vector<double> expected;
  for (std::size_t t = 0; t < length; t += stride) {
    at.push_back(t);
    expected.push_back(direct_convolution(b, x, t));
  }
  const double error = error_db(y, expected, at);
  qInfo("%d taps, P %d, %zu levels: error %.1f dB", taps, period, engine.levels().size(), error);
  QVERIFY2(error < max_error_db, qPrintable(QStringLiteral("error %1 dB").arg(error)));
}

void TestLiveConvolver::live_start_matches_fir_filter_data() {
  QTest::addColumn<int>("taps");
  QTest::addColumn<int>("period");
  QTest::newRow("2 taps, P 32") << 2 << 32;
  QTest::newRow("101 taps, P 256") << 101 << 256;
  QTest::newRow("1001 taps, P 32") << 1001 << 32;
  QTest::newRow("10001 taps, P 2048") << 10001 << 2048;
}

// Noise on a constant, so that the live start carries most of the output for
// N-1 frames: FirFilter given apply_live_start(steady_state(), first sample) is
// the reference, and the engine without the live start must differ from it.
void TestLiveConvolver::live_start_matches_fir_filter() {
  QFETCH(int, taps);
  QFETCH(int, period);
  const std::vector<double> b =
      taps == 2 ? std::vector<double>{0.75, -0.5} : bandpass(taps);
  LiveConvolver engine;
  engine.prepare(b, static_cast<std::size_t>(period));
  const std::size_t length = signal_length(engine);
  std::vector<float> x = reference::noise(length, 3);
  for (float& v : x) v = 0.5F + 0.25F * v;

  ostrel::FirFilter fir;
  fir.prepare(b, static_cast<std::size_t>(period));
  std::vector<double> state = ostrel::steady_state(b);
  ostrel::apply_live_start(state, x[0]);
  fir.set_state(state);
  std::vector<float> expected_float(length);
  fir.process(x.data(), 1, expected_float.data(), 1, length);
  const std::vector<double> expected(expected_float.begin(), expected_float.end());
  std::vector<std::size_t> at(length);
  for (std::size_t t = 0; t < length; ++t) at[t] = t;

  const std::vector<float> without = run(engine, x);
  engine.reset();
  engine.arm_live_start();
  const std::vector<float> with = run(engine, x);
  const double error = error_db(with, expected, at);
  const double error_without = error_db(without, expected, at);
  QVERIFY2(error < max_error_db, qPrintable(QStringLiteral("error %1 dB").arg(error)));
  QVERIFY2(error_without > -20.0,
           qPrintable(QStringLiteral("without the live start: %1 dB").arg(error_without)));
}

// After reset() (which also drops an armed live start) the engine gives exactly
// what a fresh one gives.
void TestLiveConvolver::reset_gives_a_silent_past_again() {
  const std::vector<double> b = reference::random_coeffs(3001, 5);
  LiveConvolver engine;
  engine.prepare(b, 64);
  const std::vector<float> x = reference::noise(signal_length(engine), 9);
  const std::vector<float> first = run(engine, x);
  engine.arm_live_start();
  engine.reset();
  const std::vector<float> again = run(engine, x);
  QVERIFY(first == again);
  QVERIFY(std::any_of(first.begin(), first.end(), [](float v) { return v != 0.0F; }));
}

// The left channel of an interleaved buffer filtered where it lies.
void TestLiveConvolver::in_place_equals_out_of_place() {
  const std::vector<double> b = reference::random_coeffs(5001, 6);
  const std::size_t p = 128;
  LiveConvolver in_place;
  LiveConvolver apart;
  in_place.prepare(b, p);
  apart.prepare(b, p);
  std::vector<float> interleaved = reference::noise(2 * signal_length(apart), 4);
  const std::vector<float> left = reference::channel(interleaved, 0);
  const std::vector<float> right = reference::channel(interleaved, 1);
  const std::vector<float> expected = run(apart, left);
  for (std::size_t k = 0; k + p <= left.size(); k += p) {
    in_place.process(interleaved.data() + 2 * k, 2, interleaved.data() + 2 * k, 2);
  }
  QVERIFY(reference::channel(interleaved, 0) == expected);
  QVERIFY(reference::channel(interleaved, 1) == right);
}

// Many calls over every level's turn, with a live start and a reset on the way.
void TestLiveConvolver::process_allocates_nothing() {
  const std::vector<double> b = reference::random_coeffs(70001, 8);
  LiveConvolver engine;
  engine.prepare(b, 32);
  QVERIFY(engine.levels().size() >= 3);
  const std::vector<float> x = reference::noise(signal_length(engine), 2);
  std::vector<float> y(x.size());
  const long counted = allocations_in([&] {
    for (std::size_t k = 0; k + 32 <= x.size(); k += 32) {
      if (k == 32 * 100) {
        engine.reset();
        engine.arm_live_start();
      }
      engine.process(x.data() + k, 1, y.data() + k, 1);
    }
  });
  QVERIFY2(counted == 0,
           qPrintable(QStringLiteral("%1 allocations or releases in process()").arg(counted)));
}

// The single-precision path against the double engine it replaces, on the
// program's own band-pass and white noise: reported, and held to the same bound.
void TestLiveConvolver::float_error_against_the_double_engine() {
  const std::vector<double> b = bandpass(10001);
  for (const std::size_t p : {std::size_t{256}, std::size_t{2048}}) {
    LiveConvolver engine;
    engine.prepare(b, p);
    const std::size_t length = signal_length(engine) + 20 * 2048;
    const std::vector<float> x = reference::noise(length, 12);
    ostrel::FirFilter fir;
    fir.prepare(b, 2048);
    std::vector<float> expected_float(length);
    fir.process(x.data(), 1, expected_float.data(), 1, length);
    const std::vector<double> expected(expected_float.begin(), expected_float.end());
    const std::vector<float> y = run(engine, x);
    std::vector<std::size_t> at(length);
    for (std::size_t t = 0; t < length; ++t) at[t] = t;
    double error_power = 0.0;
    double power = 0.0;
    for (std::size_t t = 0; t < length; ++t) {
      const double e = static_cast<double>(y[t]) - expected[t];
      error_power += e * e;
      power += expected[t] * expected[t];
    }
    const double rms_db = 10.0 * std::log10(error_power / power);
    const double peak_db = error_db(y, expected, at);
    qInfo("10001 taps, P %zu, against FirFilter: RMS error %.1f dB, peak %.1f dB", p, rms_db,
          peak_db);
    QVERIFY2(peak_db < max_error_db, qPrintable(QStringLiteral("peak error %1 dB").arg(peak_db)));
  }
}

void TestLiveConvolver::refuses_what_it_cannot_run() {
  LiveConvolver engine;
  const std::vector<double> b{1.0};
  QVERIFY_THROWS_EXCEPTION(std::invalid_argument, engine.prepare({}, 256));
  QVERIFY_THROWS_EXCEPTION(std::invalid_argument, engine.prepare(b, 8));
  QVERIFY_THROWS_EXCEPTION(std::invalid_argument, engine.prepare(b, 8193));
  QVERIFY(!engine.prepared());
  // Every period a server runs, power of two or not.
  for (const std::size_t period : {std::size_t{16}, std::size_t{384}, std::size_t{1000}, std::size_t{8192}}) {
    engine.prepare(b, period);
    QVERIFY(engine.prepared());
    QCOMPARE(engine.period(), period);
  }
  QCOMPARE(engine.num_taps(), std::size_t{1});
}

QTEST_GUILESS_MAIN(TestLiveConvolver)
#include "test_live_convolver.moc"
