// SPDX-License-Identifier: GPL-3.0-or-later
// The FIR engine against a plain transposed direct form: block splits, both
// filtering paths and hand-overs between them, the state handed in and out, tones.
#include "dsp/bandpass_design.h"
#include "dsp/fir_filter.h"
#include "reference_filter.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

using ostrel::FirFilter;
using ostrel::FirMethod;
using ostrel::FirOptions;

// Lets a QVariant carry the enum, which addColumn and QFETCH need for the method columns below.
// The macro has to stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(FirMethod)

namespace {

// The block length handed to prepare() throughout. Signal lengths, partitions and tap counts below
// are chosen around it, so changing it moves the edge cases that the rows name.
constexpr std::size_t block = 2048;

// The band of 200 to 2000 Hz at 48000 Hz that the tone test relies on; its limits for 1100, 500,
// 8000 and 20000 Hz hold for this design only.
std::vector<double> bandpass(std::int64_t taps) {
  return ostrel::design_bandpass(200.0, 2000.0, taps, 48000).coeffs;
}

// Gives 0 for an empty vector, so the tolerances built on it fall back to their minimum.
double largest_magnitude(const std::vector<double>& v) {
  double m = 0.0;
  for (double x : v) {
    m = std::max(m, std::abs(x));
  }
  return m;
}

// Output samples equal the reference rounded to float, within float rounding;
// states equal within double rounding of the longer sums.
QString compare_output(const std::vector<float>& got, const std::vector<double>& expected) {
  // The tolerance is absolute up to a reference peak of 1 and grows with it beyond: a peak of 50
  // allows 5e-5. It follows the largest value rather than each sample, because rounding in an FFT
  // spreads over the whole block.
  const double tolerance = 1e-6 * std::max(1.0, largest_magnitude(expected));
  for (std::size_t t = 0; t < expected.size(); ++t) {
    // The negated form makes a NaN in the output count as a fault.
    if (!(std::abs(static_cast<double>(got[t]) - expected[t]) <= tolerance)) {
      return QStringLiteral("output[%1] = %2, reference %3")
          .arg(t)
          .arg(static_cast<double>(got[t]), 0, 'g', 9)
          .arg(expected[t], 0, 'g', 9);
    }
  }
  return {};
}

QString compare_state(const std::vector<double>& got, const std::vector<double>& expected) {
  // The lengths are compared first, since the loop indexes both vectors by the reference's size.
  // For one tap both are empty and nothing is left to compare.
  if (got.size() != expected.size()) {
    return QStringLiteral("state has %1 values, reference %2").arg(got.size()).arg(expected.size());
  }
  // Much tighter than for the output: the state stays in double and is never rounded to float.
  const double tolerance = 1e-11 * std::max(1.0, largest_magnitude(expected));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (!(std::abs(got[i] - expected[i]) <= tolerance)) {
      return QStringLiteral("state[%1] = %2, reference %3")
          .arg(i)
          .arg(got[i], 0, 'g', 17)
          .arg(expected[i], 0, 'g', 17);
    }
  }
  return {};
}

// Filters x in calls of the given sizes (cycled), from the state the filter holds.
std::vector<float> run(FirFilter& filter, const std::vector<float>& x,
                       const std::vector<std::size_t>& sizes) {
  std::vector<float> y(x.size());
  std::size_t done = 0;
  for (std::size_t call = 0; done < x.size(); ++call) {
    // The last call is cut to what is left: 11017 samples in calls of 2048 make five full calls
    // and one of 777. The sizes must hold at least one value above 0, or the loop would not end.
    const std::size_t count = std::min(sizes[call % sizes.size()], x.size() - done);
    filter.process(x.data() + done, 1, y.data() + done, 1, count);
    done += count;
  }
  return y;
}

// Needs a prepared filter: with num_taps() of 0 the subtraction would wrap around to a huge
// length. get_state() only writes into a vector of exactly N-1 values, so the size is set here.
std::vector<double> state_of(FirFilter& filter) {
  std::vector<double> state(filter.num_taps() - 1);
  filter.get_state(state);
  return state;
}

// A filter prepared for blocks of `block` frames, holding `state`.
void prepare(FirFilter& filter, const std::vector<double>& b, FirOptions options,
             const std::vector<double>& state) {
  // The order matters: set_state() takes only a state of N-1 values, and the filter knows N once
  // it is prepared.
  filter.prepare(b, block, options);
  filter.set_state(state);
}

// The level from sample `from` onwards, which leaves out a transient at the start. `from` must lie
// below the size, or the division is by 0.
double rms(const std::vector<float>& x, std::size_t from) {
  double sum = 0.0;
  for (std::size_t i = from; i < x.size(); ++i) {
    sum += static_cast<double>(x[i]) * static_cast<double>(x[i]);
  }
  return std::sqrt(sum / static_cast<double>(x.size() - from));
}

}  // namespace

// Nearly all slots follow one pattern: filter a signal through FirFilter in some split of calls,
// run the reference over it in one piece from the same starting state, and compare the output and
// often the final state. A slot ending in _data supplies the rows for its namesake.
class TestFirFilter : public QObject {
  Q_OBJECT

 private slots:
  void blocks_match_one_piece_data();
  void blocks_match_one_piece();
  void uneven_calls_match_one_piece_data();
  void uneven_calls_match_one_piece();
  void paths_hand_over_the_state();
  void state_round_trip_data();
  void state_round_trip();
  void handing_out_changes_nothing_data();
  void handing_out_changes_nothing();
  void state_in_steps_data();
  void state_in_steps();
  void states_of_the_wrong_length_are_ignored();
  void constant_input_has_no_transient_data();
  void constant_input_has_no_transient();
  void single_coefficient();
  void tones_data();
  void tones();
  void stride_touches_only_its_channel();
  void in_place();
  void method_follows_the_tap_count();
  void unprepared_filter_writes_nothing();
  void prepare_on_several_threads();
};

void TestFirFilter::blocks_match_one_piece_data() {
  QTest::addColumn<int>("taps");
  QTest::addColumn<bool>("random");
  QTest::addColumn<FirMethod>("method");
  QTest::addColumn<int>("partition");

  QTest::newRow("3 taps, direct") << 3 << true << FirMethod::direct << 0;
  QTest::newRow("3 taps, FFT") << 3 << true << FirMethod::fft << 0;
  QTest::newRow("101 taps, direct") << 101 << false << FirMethod::direct << 0;
  QTest::newRow("3 taps, automatic") << 3 << true << FirMethod::automatic << 0;
  QTest::newRow("101 taps, automatic") << 101 << false << FirMethod::automatic << 0;
  QTest::newRow("random 257 taps, FFT") << 257 << true << FirMethod::fft << 0;
  // This row and the next two put the state at 2047, 2048 and 2049 values, on either side of the
  // block length, where an overlap that is one value too long or too short would show.
  QTest::newRow("2048 taps, state one short of the block") << 2048 << true << FirMethod::fft << 0;
  QTest::newRow("2049 taps, state as long as the block") << 2049 << true << FirMethod::fft << 0;
  QTest::newRow("2050 taps, state longer than the block") << 2050 << true << FirMethod::fft << 0;
  QTest::newRow("random 3001 taps, direct") << 3001 << true << FirMethod::direct << 0;
  // 3001 taps split into 2048 and 953, so the last partition is only partly filled.
  QTest::newRow("random 3001 taps, partitions of one block") << 3001 << true << FirMethod::fft
                                                             << 2048;
  // A partition of 1536 becomes one block of 2048, which splits the 5000 taps into 2048, 2048 and
  // 904.
  QTest::newRow("random 5000 taps, partitions of 1536 rounded to a block")
      << 5000 << true << FirMethod::fft << 1536;
  // 4096 taps in the first partition and 904 in the second.
  QTest::newRow("random 5000 taps, partitions of two blocks, uneven last")
      << 5000 << true << FirMethod::fft << 4096;
  QTest::newRow("10001 taps, automatic") << 10001 << false << FirMethod::automatic << 0;
  QTest::newRow("10001 taps, one partition") << 10001 << false << FirMethod::fft << 10001;
  // Partitions of 6144 taps: one full, the second with the remaining 3857.
  QTest::newRow("10001 taps, partitions of three blocks") << 10001 << false << FirMethod::fft
                                                          << 3 * 2048;
  // More partitions than the signal has blocks: the delay line never fills, and
  // the state handed in at the start is still being added at the end.
  QTest::newRow("random 20001 taps, partitions of one block")
      << 20001 << true << FirMethod::fft << 2048;
}

void TestFirFilter::blocks_match_one_piece() {
  QFETCH(int, taps);
  QFETCH(bool, random);
  QFETCH(FirMethod, method);
  QFETCH(int, partition);

  const auto n = static_cast<std::size_t>(taps);
  const std::vector<double> b =
      random ? reference::random_coeffs(n, 7) : bandpass(static_cast<std::int64_t>(n));
  // Five full blocks and 777 samples more, 11017 in all: the last call ends inside a block, and
  // the state is handed out there.
  const std::vector<float> x = reference::noise(5 * block + 777, 11);
  // The reference and the filter must start from the same state, or the first N-1 outputs would
  // differ.
  const reference::Filtered expected =
      reference::transposed_direct_form(b, x, ostrel::steady_state(b));

  FirFilter filter;
  prepare(filter, b, FirOptions{method, static_cast<std::size_t>(partition)},
          ostrel::steady_state(b));
  // A single size in the list: each call but the last is one full block.
  const std::vector<float> y = run(filter, x, {block});

  const QString output_fault = compare_output(y, expected.output);
  QVERIFY2(output_fault.isEmpty(), qPrintable(output_fault));
  const QString state_fault = compare_state(state_of(filter), expected.state);
  QVERIFY2(state_fault.isEmpty(), qPrintable(state_fault));
}

void TestFirFilter::uneven_calls_match_one_piece_data() {
  QTest::addColumn<int>("taps");
  QTest::addColumn<FirMethod>("method");
  QTest::addColumn<int>("partition");
  // The state has 300 values, so the calls of 299 and 300 frames below fall one short of it and
  // exactly on it.
  QTest::newRow("301 taps, direct") << 301 << FirMethod::direct << 0;
  QTest::newRow("301 taps, FFT") << 301 << FirMethod::fft << 0;
  QTest::newRow("5000 taps, FFT in partitions of one block") << 5000 << FirMethod::fft << 2048;
  QTest::newRow("5000 taps, FFT in partitions of two blocks") << 5000 << FirMethod::fft << 4096;
}

// Calls of 1 frame, of more than max_block frames and everything between, so
// that blocks arrive in pieces and calls end anywhere in a block; the state is
// handed out at such a point.
void TestFirFilter::uneven_calls_match_one_piece() {
  QFETCH(int, taps);
  QFETCH(FirMethod, method);
  QFETCH(int, partition);
  const std::vector<double> b = reference::random_coeffs(static_cast<std::size_t>(taps), 3);
  const std::vector<float> x = reference::noise(20000, 5);
  const reference::Filtered expected =
      reference::transposed_direct_form(b, x, ostrel::steady_state(b));

  FirFilter filter;
  prepare(filter, b, FirOptions{method, static_cast<std::size_t>(partition)},
          ostrel::steady_state(b));
  // One round of these sizes makes 9805 frames. The 20000 samples take two rounds, then calls of 1
  // and 7, and the 2048 is cut to 382, so the run ends inside a block.
  const std::vector<float> y = run(filter, x, {1, 7, block, 100, 299, 300, 5000, 2047, 3});

  const QString output_fault = compare_output(y, expected.output);
  QVERIFY2(output_fault.isEmpty(), qPrintable(output_fault));
  const QString state_fault = compare_state(state_of(filter), expected.state);
  QVERIFY2(state_fault.isEmpty(), qPrintable(state_fault));
}

// The state is the same whichever path produced it, so calls may alternate
// between a direct-form filter and FFT filters of different partitions, the state
// handed out of one and into the next, also in the middle of a block.
void TestFirFilter::paths_hand_over_the_state() {
  const std::vector<double> b = reference::random_coeffs(4001, 17);
  const std::vector<float> x = reference::noise(7 * block, 19);
  const reference::Filtered expected =
      reference::transposed_direct_form(b, x, ostrel::steady_state(b));

  FirFilter direct;
  direct.prepare(b, block, FirOptions{FirMethod::direct, 0});
  FirFilter whole;
  // One partition holds all 4001 taps here, while `pieces` below splits them into 2048 and 1953.
  // The two keep different internal data, and only the state handed out is common to them.
  whole.prepare(b, block, FirOptions{FirMethod::fft, 4001});
  FirFilter pieces;
  pieces.prepare(b, block, FirOptions{FirMethod::fft, block});
  FirFilter* order[] = {&direct, &whole, &direct, &pieces, &whole, &pieces, &direct, &pieces};
  // One size for each entry of `order`. They add up to 14336 = 7 * 2048, the signal's length.
  // After the third call the position is 5096, or 1000 frames into the third block, so the next
  // filter takes over in the middle of a block.
  const std::size_t sizes[] = {block, block, 1000, 2 * block + 48, block, 333, 2000, 715};

  std::vector<double> state = ostrel::steady_state(b);
  std::vector<float> y(x.size());
  std::size_t done = 0;
  for (std::size_t k = 0; k < std::size(order); ++k) {
    // A filter that had an earlier turn still holds the state from then; this replaces it with the
    // one the previous filter left. Without it the filter would go on from an outdated point of
    // the signal.
    order[k]->set_state(state);
    order[k]->process(x.data() + done, 1, y.data() + done, 1, sizes[k]);
    order[k]->get_state(state);
    done += sizes[k];
  }
  // Guards the table of sizes: if they fell short of the signal, the tail of y would stay at its
  // initial 0 and the fault would look like one of the filter.
  QCOMPARE(done, x.size());
  const QString output_fault = compare_output(y, expected.output);
  QVERIFY2(output_fault.isEmpty(), qPrintable(output_fault));
  const QString state_fault = compare_state(state, expected.state);
  QVERIFY2(state_fault.isEmpty(), qPrintable(state_fault));
}

void TestFirFilter::state_round_trip_data() {
  QTest::addColumn<int>("taps");
  QTest::addColumn<FirMethod>("method");
  QTest::addColumn<int>("partition");
  QTest::newRow("3 taps, direct") << 3 << FirMethod::direct << 0;
  QTest::newRow("101 taps, FFT") << 101 << FirMethod::fft << 0;
  QTest::newRow("10001 taps, FFT") << 10001 << FirMethod::fft << 0;
  QTest::newRow("10001 taps, partitions of two blocks") << 10001 << FirMethod::fft << 4096;
}

// A state handed in comes out unchanged before any sample, and after filtering
// it comes out as the reference's; handed into a fresh filter, it continues the
// same convolution.
void TestFirFilter::state_round_trip() {
  QFETCH(int, taps);
  QFETCH(FirMethod, method);
  QFETCH(int, partition);
  const auto n = static_cast<std::size_t>(taps);
  const std::vector<double> b = reference::random_coeffs(n, 47);
  const FirOptions options{method, static_cast<std::size_t>(partition)};
  // A state no input could leave, so that nothing but the hand-over explains it.
  std::vector<double> handed(n - 1);
  for (std::size_t i = 0; i < handed.size(); ++i) {
    handed[i] = std::sin(0.37 * static_cast<double>(i)) + 0.5;
  }

  FirFilter first;
  prepare(first, b, options, handed);
  const std::vector<double> untouched = state_of(first);
  // Exact equality is possible because no sample has been filtered yet: the values must not pass
  // through any arithmetic that rounds.
  QVERIFY2(untouched == handed, "the state handed in does not come out unchanged");

  const std::vector<float> x = reference::noise(3 * block + 500, 53);
  const reference::Filtered expected = reference::transposed_direct_form(b, x, handed);
  // The cut lies at 4196 samples, 100 into the third block. The remaining 2448 samples are one
  // full block and 400 more, counted afresh by the second filter.
  const std::vector<float> head(x.begin(), x.begin() + 2 * block + 100);
  const std::vector<float> rest(x.begin() + 2 * block + 100, x.end());
  std::vector<float> y = run(first, head, {block});

  FirFilter second;
  // Only the state passes from the first filter to the second. The coefficients and options are
  // the same, so a break in the output at sample 4196 points to the hand-over.
  prepare(second, b, options, state_of(first));
  const std::vector<float> y_rest = run(second, rest, {block});
  y.insert(y.end(), y_rest.begin(), y_rest.end());
  const QString output_fault = compare_output(y, expected.output);
  QVERIFY2(output_fault.isEmpty(), qPrintable(output_fault));
  // Only the second filter's state is compared here; a wrong value handed out by the first would
  // already show in the output after the cut.
  const QString state_fault = compare_state(state_of(second), expected.state);
  QVERIFY2(state_fault.isEmpty(), qPrintable(state_fault));
}

void TestFirFilter::handing_out_changes_nothing_data() {
  QTest::addColumn<int>("taps");
  QTest::addColumn<int>("partition");
  QTest::newRow("1001 taps, one partition") << 1001 << 0;
  // Five partitions, four of 2048 taps and one of 1809, so several past blocks are still at work
  // whenever the state is asked for.
  QTest::newRow("10001 taps, partitions of one block") << 10001 << 2048;
  QTest::newRow("10001 taps, partitions of three blocks") << 10001 << 3 * 2048;
}

// get_state() between calls, at block boundaries and inside blocks, leaves the
// output exactly as it would have been.
void TestFirFilter::handing_out_changes_nothing() {
  QFETCH(int, taps);
  QFETCH(int, partition);
  const std::vector<double> b = bandpass(taps);
  const FirOptions options{FirMethod::fft, static_cast<std::size_t>(partition)};
  const std::vector<float> x = reference::noise(8 * block, 59);
  // The calls end at 2048, 4096, 4796, 6844, 8192 and 10240: the 700 moves them off the block
  // boundary and the 1348 brings them back, as 700 + 1348 = 2048. The second round is cut to 1348
  // in its fourth call and ends exactly at 8 * 2048.
  const std::vector<std::size_t> sizes{block, block, 700, block, 1348, block};

  FirFilter plain;
  prepare(plain, b, options, ostrel::steady_state(b));
  const std::vector<float> expected = run(plain, x, sizes);

  FirFilter asked;
  prepare(asked, b, options, ostrel::steady_state(b));
  std::vector<float> y(x.size());
  std::vector<double> state(b.size() - 1);
  std::size_t done = 0;
  for (std::size_t call = 0; done < x.size(); ++call) {
    const std::size_t count = std::min(sizes[call % sizes.size()], x.size() - done);
    // The same calls as run() made for the plain filter. The comparison below is exact, so the two
    // may differ in nothing but get_state().
    asked.process(x.data() + done, 1, y.data() + done, 1, count);
    asked.get_state(state);
    done += count;
  }
  for (std::size_t t = 0; t < x.size(); ++t) {
    // No tolerance: a get_state() that disturbed the filter by even one rounding would fail here.
    QVERIFY2(y[t] == expected[t], qPrintable(QStringLiteral("output[%1] = %2, without hand-outs %3")
                                                 .arg(t)
                                                 .arg(static_cast<double>(y[t]), 0, 'g', 9)
                                                 .arg(static_cast<double>(expected[t]), 0, 'g', 9)));
  }
}

void TestFirFilter::state_in_steps_data() {
  QTest::addColumn<int>("taps");
  QTest::addColumn<int>("partition");
  QTest::addColumn<int>("frames");
  QTest::addColumn<int>("blocks_per_step");
  QTest::newRow("101 taps, one partition") << 101 << 0 << 3000 << 1;
  QTest::newRow("10001 taps, a block a step") << 10001 << 2048 << 5 * 2048 << 1;
  // 9000 frames are four blocks and 808 frames, so the state is taken from inside the fifth block.
  QTest::newRow("10001 taps, inside a block, two blocks a step") << 10001 << 2048 << 9000 << 2;
  QTest::newRow("10001 taps, partitions of three blocks") << 10001 << 3 * 2048 << 9000 << 3;
  // With 0 frames run() makes no call, and the steps must give back the state just handed in.
  QTest::newRow("10001 taps, right after the hand-in") << 10001 << 2048 << 0 << 1;
}

// The state taken in steps is the state taken whole, value for value, and the
// steps end when the state is complete.
void TestFirFilter::state_in_steps() {
  QFETCH(int, taps);
  QFETCH(int, partition);
  QFETCH(int, frames);
  QFETCH(int, blocks_per_step);
  const std::vector<double> b = reference::random_coeffs(static_cast<std::size_t>(taps), 61);
  FirFilter filter;
  prepare(filter, b, FirOptions{FirMethod::fft, static_cast<std::size_t>(partition)},
          ostrel::steady_state(b));
  run(filter, reference::noise(static_cast<std::size_t>(frames), 67), {block});
  // Taken before the steps start and with no process() in between, so both ways describe the same
  // moment.
  const std::vector<double> whole = state_of(filter);

  // The fill of 99 marks places that the steps might leave out.
  std::vector<double> stepped(b.size() - 1, 99.0);
  filter.begin_get_state(stepped);
  const auto per_step = static_cast<std::size_t>(blocks_per_step);
  // One step for each started block of the state and one to spare: 10000 values give 5 + 1 = 6,
  // and 100 values give 1 + 1 = 2. The limit also turns a state that never completes into a
  // failure instead of an endless loop.
  const std::size_t most_steps = (stepped.size() + block - 1) / block + 1;
  // Starts at 1 because the first call in the loop condition is already a step.
  std::size_t steps = 1;
  while (!filter.continue_get_state(stepped, per_step)) {
    ++steps;
    QVERIFY2(steps <= most_steps, qPrintable(QStringLiteral("%1 steps").arg(steps)));
  }
  QVERIFY2(stepped == whole, "the state in steps differs from the state taken whole");
  // Once the state is complete, a further step must report so again and leave the values as they
  // are.
  QVERIFY(filter.continue_get_state(stepped, per_step));
  QVERIFY(stepped == whole);
}

// A state of another length than N-1 is neither taken nor written.
void TestFirFilter::states_of_the_wrong_length_are_ignored() {
  const std::vector<double> b = bandpass(101);
  for (FirMethod method : {FirMethod::direct, FirMethod::fft}) {
    FirFilter filter;
    filter.prepare(b, block, FirOptions{method, 0});
    // 101 taps have a state of 100 values. The 99 here and the 101 below are its nearest wrong
    // lengths, one too short and one too long.
    filter.set_state(std::vector<double>(99, 5.0));
    std::vector<double> longer(101, 7.0);
    filter.get_state(longer);
    QCOMPARE(longer, std::vector<double>(101, 7.0));
    // A newly prepared filter holds zeros, so the refused 5.0 must not appear in even one place.
    QCOMPARE(state_of(filter), std::vector<double>(100, 0.0));
  }
}

void TestFirFilter::constant_input_has_no_transient_data() {
  QTest::addColumn<int>("taps");
  QTest::addColumn<FirMethod>("method");
  // With one tap the state is empty, and the output is the input times the only coefficient from
  // the start.
  QTest::newRow("1 tap") << 1 << FirMethod::automatic;
  QTest::newRow("9 taps, direct") << 9 << FirMethod::direct;
  QTest::newRow("101 taps, direct") << 101 << FirMethod::direct;
  QTest::newRow("101 taps, FFT") << 101 << FirMethod::fft;
  QTest::newRow("10001 taps, FFT") << 10001 << FirMethod::fft;
}

void TestFirFilter::constant_input_has_no_transient() {
  QFETCH(int, taps);
  QFETCH(FirMethod, method);
  const std::vector<double> b = bandpass(taps);
  double gain = 0.0;
  for (double v : b) {
    gain += v;
  }
  FirFilter filter;
  // This is the state that an endless input of 1 would have left. For b = {1, 2, 3} it is {5, 3}:
  // the first output is 1 + 5 = 6, the sum of b, and the next state is {2 + 3, 3}, the same again.
  const std::vector<double> initial = ostrel::steady_state(b);
  prepare(filter, b, FirOptions{method, 0}, initial);
  const std::vector<float> ones(3 * block, 1.0F);
  const std::vector<float> y = run(filter, ones, {block});
  for (std::size_t t = 0; t < y.size(); ++t) {
    QVERIFY2(std::abs(static_cast<double>(y[t]) - gain) < 1e-6,
             qPrintable(QStringLiteral("output[%1] = %2, expected the DC gain %3")
                            .arg(t)
                            .arg(static_cast<double>(y[t]), 0, 'g', 9)
                            .arg(gain, 0, 'g', 9)));
  }
  // The constant input maps the state onto itself, so after three blocks it must still equal the
  // one handed in.
  const QString state_fault = compare_state(state_of(filter), initial);
  QVERIFY2(state_fault.isEmpty(), qPrintable(state_fault));
}

void TestFirFilter::single_coefficient() {
  const std::vector<double> b{0.37};
  const std::vector<float> x = reference::noise(block, 23);
  for (FirMethod method : {FirMethod::direct, FirMethod::fft}) {
    FirFilter filter;
    filter.prepare(b, block, FirOptions{method, 0});
    std::vector<float> y(block);
    // No state is set first: one tap has N-1 = 0 values to carry over.
    filter.process(x.data(), 1, y.data(), 1, block);
    for (std::size_t t = 0; t < block; ++t) {
      // The expected value is computed in double and rounded once. QCOMPARE allows floats a small
      // relative difference, which leaves room for the rounding of the FFT path.
      QCOMPARE(y[t], static_cast<float>(0.37 * static_cast<double>(x[t])));
    }
  }
}

void TestFirFilter::tones_data() {
  QTest::addColumn<double>("frequency");
  QTest::addColumn<double>("min_gain");
  QTest::addColumn<double>("max_gain");
  QTest::newRow("1100 Hz, the band centre") << 1100.0 << 0.99 << 1.01;
  QTest::newRow("500 Hz, in band") << 500.0 << 0.95 << 1.05;
  // A gain of 0.003 is about -50.5 dB.
  QTest::newRow("8000 Hz") << 8000.0 << 0.0 << 0.003;
  QTest::newRow("20000 Hz") << 20000.0 << 0.0 << 0.003;
}

// 1001 taps, 200-2000 Hz at 48000 Hz: a tone in the band passes at about unit
// gain, tones far above it are at least 50 dB down.
void TestFirFilter::tones() {
  QFETCH(double, frequency);
  QFETCH(double, min_gain);
  QFETCH(double, max_gain);
  const std::vector<double> b = bandpass(1001);
  std::vector<float> x(8 * block);
  for (std::size_t t = 0; t < x.size(); ++t) {
    x[t] = static_cast<float>(
        0.5 * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(t) / 48000.0));
  }
  FirFilter filter;
  // No state is handed in, so the filter starts from zeros and the tone's onset causes a
  // transient.
  filter.prepare(b, block);
  const std::vector<float> y = run(filter, x, {block});
  // Both levels leave out the first 4096 samples. The transient of 1001 taps is over after 1000,
  // and measuring input and output over the same stretch makes the tone's amplitude of 0.5 cancel
  // out.
  const double gain = rms(y, 2 * block) / rms(x, 2 * block);
  QVERIFY2(gain >= min_gain && gain <= max_gain,
           qPrintable(QStringLiteral("gain at %1 Hz is %2 (%3 dB), expected %4 to %5")
                          .arg(frequency)
                          .arg(gain)
                          .arg(20.0 * std::log10(gain))
                          .arg(min_gain)
                          .arg(max_gain)));
}

void TestFirFilter::stride_touches_only_its_channel() {
  const std::vector<double> b = reference::random_coeffs(501, 29);
  const std::vector<float> stereo = reference::noise(2 * block, 31);
  for (FirMethod method : {FirMethod::direct, FirMethod::fft}) {
    FirFilter filter;
    prepare(filter, b, FirOptions{method, 0}, ostrel::steady_state(b));
    // The 42 marks the slots of the left channel, which must survive the call.
    std::vector<float> out(2 * block, 42.0F);
    // Both pointers start at slot 1 and advance by 2, so frame t reads and writes slot 2t + 1; the
    // last one is 4095, the end of both buffers.
    filter.process(stereo.data() + 1, 2, out.data() + 1, 2, block);
    const reference::Filtered expected = reference::transposed_direct_form(
        b, reference::channel(stereo, 1), ostrel::steady_state(b));
    const QString fault = compare_output(reference::channel(out, 1), expected.output);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    for (std::size_t t = 0; t < block; ++t) {
      QCOMPARE(out[2 * t], 42.0F);
    }
  }
}

void TestFirFilter::in_place() {
  const std::vector<double> b = reference::random_coeffs(1001, 37);
  const std::vector<float> x = reference::noise(3 * block, 41);
  for (FirMethod method : {FirMethod::direct, FirMethod::fft}) {
    FirFilter filter;
    prepare(filter, b, FirOptions{method, 0}, ostrel::steady_state(b));
    // A copy, because the filter overwrites its input and the reference still needs x untouched.
    std::vector<float> buffer = x;
    for (std::size_t k = 0; k < 3; ++k) {
      float* p = buffer.data() + k * block;
      // Input and output are the same memory, so each sample has to be read before its place is
      // written.
      filter.process(p, 1, p, 1, block);
    }
    const reference::Filtered expected =
        reference::transposed_direct_form(b, x, ostrel::steady_state(b));
    const QString fault = compare_output(buffer, expected.output);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
  }
}

void TestFirFilter::method_follows_the_tap_count() {
  FirFilter filter;
  QVERIFY(!filter.prepared());
  // Before the first prepare() no path has been chosen, and method() says so by `automatic`.
  QCOMPARE(filter.method(), FirMethod::automatic);

  // The limit itself still belongs to the direct form; two taps more go to the FFT.
  const std::size_t short_taps = FirFilter::direct_form_max_taps;
  filter.prepare(reference::random_coeffs(short_taps, 1), block);
  QVERIFY(filter.prepared());
  QCOMPARE(filter.num_taps(), short_taps);
  QCOMPARE(filter.method(), FirMethod::direct);

  filter.prepare(reference::random_coeffs(short_taps + 2, 1), block);
  QCOMPARE(filter.method(), FirMethod::fft);
  // A block convolved with a partition of P taps gives block + P - 1 samples. A shorter transform
  // would wrap the tail onto the start: with 2048 of each, 4095 samples have to fit.
  QVERIFY(filter.fft_length() >= block + filter.partition_length() - 1);

  filter.prepare(bandpass(10001), block);
  QCOMPARE(filter.method(), FirMethod::fft);
  QVERIFY(filter.partition_length() >= 1 && filter.partition_length() <= 10001);
  QVERIFY(filter.fft_length() >= block + filter.partition_length() - 1);
}

void TestFirFilter::unprepared_filter_writes_nothing() {
  FirFilter filter;
  // A real filter first, so that the empty coefficients after it have something to clear.
  filter.prepare(reference::random_coeffs(31, 1), block);
  filter.prepare({}, block);
  QVERIFY(!filter.prepared());
  QCOMPARE(filter.num_taps(), std::size_t{0});
  const std::vector<float> x = reference::noise(block, 1);
  std::vector<float> y(block, 3.0F);
  // The matching state for a filter without taps is an empty one; these calls must simply return.
  filter.set_state({});
  filter.process(x.data(), 1, y.data(), 1, block);
  std::vector<double> state;
  filter.get_state(state);
  // Still the fill of 3: process() leaves the output alone instead of writing zeros to it.
  QVERIFY(std::all_of(y.begin(), y.end(), [](float v) { return v == 3.0F; }));
}

// The file renderer prepares filters on several threads at once; FFTW's planner
// is guarded by one mutex, so every filter comes out right.
void TestFirFilter::prepare_on_several_threads() {
  constexpr std::size_t threads = 4;
  const std::vector<float> x = reference::noise(2 * block, 43);
  std::vector<std::vector<double>> coeffs;
  std::vector<reference::Filtered> expected;
  for (std::size_t i = 0; i < threads; ++i) {
    // 700, 1600, 2500 and 3400 taps, so the threads prepare filters of different sizes side by
    // side.
    coeffs.push_back(reference::random_coeffs(700 + 900 * i, static_cast<std::uint32_t>(i)));
    expected.push_back(
        reference::transposed_direct_form(coeffs[i], x, ostrel::steady_state(coeffs[i])));
  }
  // Sized before the threads start: each one assigns only its own element, which needs no lock as
  // long as the outer vector does not change.
  std::vector<std::vector<float>> outputs(threads);
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < threads; ++i) {
    // `i` is captured by value, since the loop goes on counting while the thread runs; the rest is
    // shared by reference and outlives the join.
    workers.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) {
        // A new filter in each round, so that setting up and tearing down overlap between the
        // threads again and again.
        FirFilter filter;
        // Partitions of 2048 in even rounds and 4096 in odd ones.
        const std::size_t partition = block << (round % 2);
        prepare(filter, coeffs[i], FirOptions{FirMethod::fft, partition},
                ostrel::steady_state(coeffs[i]));
        outputs[i] = run(filter, x, {block});
      }
    });
  }
  for (std::thread& worker : workers) {
    // All threads are joined before the checks: a failing QVERIFY2 returns from the slot, and
    // destroying a thread that is still joinable would end the program.
    worker.join();
  }
  for (std::size_t i = 0; i < threads; ++i) {
    const QString fault = compare_output(outputs[i], expected[i].output);
    QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("thread %1: %2").arg(i).arg(fault)));
  }
}

QTEST_GUILESS_MAIN(TestFirFilter)
#include "test_fir_filter.moc"
