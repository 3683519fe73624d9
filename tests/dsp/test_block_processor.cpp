// SPDX-License-Identifier: GPL-3.0-or-later
// The per-block work of the stream callback: filtering both channels against a
// plain reference from the live start, the states taken from and written back to
// the caller's spans, the bit-exact copy, the spectra pushed in pairs into the
// ring that the window reads (or dropped while it is full), the gathered status
// flags, and the runaway guard against a feedback loop.
#include "dsp/bandpass_design.h"
#include "dsp/block_processor.h"
#include "reference_filter.h"
#include "dsp/db_spectrum.h"
#include "dsp/spectrum_pair_ring.h"
#include "dsp/spectrum_ring.h"

#include <QTest>

#include <limits>


#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using ostrel::BlockProcessor;

namespace {

constexpr std::size_t frames = BlockProcessor::block_frames;
// PortAudio's status flags are opaque bits to the processor: any three will do.
constexpr unsigned long flag_a = 0x2;
constexpr unsigned long flag_b = 0x4;
constexpr unsigned long flag_c = 0x10;

std::vector<double> bandpass(std::int64_t taps) {
  return ostrel::design_bandpass(200.0, 2000.0, taps, 48000).coeffs;
}

// The state from which the first filtered block after a design starts: the
// steady state for a constant input of that block's first sample.
std::vector<double> live_start(const std::vector<double>& b, float first_sample) {
  std::vector<double> state = ostrel::steady_state(b);
  for (double& v : state) {
    v *= static_cast<double>(first_sample);
  }
  return state;
}

// The callback as the audio process runs it: the states, and the ring of
// spectrum pairs that it shares with the window. While `reading`, the window
// takes the pairs into its analysers' rings after every block.
struct Stream {
  explicit Stream(const std::vector<double>& coeffs, double sample_rate = 48000.0)
      : state_left(ostrel::steady_state(coeffs)), state_right(state_left) {
    processor.prepare(coeffs, frames, sample_rate);
  }

  // Runs one call on `count` frames starting at frame `first` of in, into out.
  void block(const std::vector<float>& in, std::vector<float>& out, std::size_t first,
             std::size_t count, bool filter_active, unsigned long status = 0) {
    processor.process(in.data() + 2 * first, out.data() + 2 * first, count, status, filter_active,
                      state_left, state_right, *spectra);
    if (reading) spectra->take(spectrum_input, spectrum_output);
  }

  // What the audio process does once the stream has stopped.
  void stop() { processor.sync_states(state_left, state_right); }

  BlockProcessor processor;
  std::vector<double> state_left;
  std::vector<double> state_right;
  // On the heap: eight pairs of 2048 doubles each.
  std::unique_ptr<ostrel::SpectrumPairRing> spectra = std::make_unique<ostrel::SpectrumPairRing>();
  bool reading = true;
  ostrel::SpectrumRing spectrum_input{frames};
  ostrel::SpectrumRing spectrum_output{frames};
};

QString compare_output(const std::vector<float>& got, const std::vector<double>& expected,
                       const char* channel) {
  for (std::size_t t = 0; t < expected.size(); ++t) {
    if (!(std::abs(static_cast<double>(got[t]) - expected[t]) <=
          1e-6 * std::max(1.0, std::abs(expected[t])))) {
      return QStringLiteral("%1 output[%2] = %3, reference %4")
          .arg(QLatin1String(channel))
          .arg(t)
          .arg(static_cast<double>(got[t]), 0, 'g', 9)
          .arg(expected[t], 0, 'g', 9);
    }
  }
  return {};
}

QString compare_state(const std::vector<double>& got, const std::vector<double>& expected,
                      const char* channel) {
  if (got.size() != expected.size()) {
    return QStringLiteral("%1 state has %2 values, reference %3")
        .arg(QLatin1String(channel))
        .arg(got.size())
        .arg(expected.size());
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (!(std::abs(got[i] - expected[i]) <= 1e-11)) {
      return QStringLiteral("%1 state[%2] = %3, reference %4")
          .arg(QLatin1String(channel))
          .arg(i)
          .arg(got[i], 0, 'g', 17)
          .arg(expected[i], 0, 'g', 17);
    }
  }
  return {};
}

float block_peak(const std::vector<float>& out, std::size_t block) {
  float peak = 0.0F;
  for (std::size_t i = 2 * block * frames; i < 2 * (block + 1) * frames; ++i) {
    peak = std::max(peak, std::abs(out[i]));
  }
  return peak;
}

// The blocks of half a second at this rate, as the guard counts them.
std::size_t half_second_blocks(double sample_rate) {
  return static_cast<std::size_t>(std::ceil(0.5 * sample_rate / static_cast<double>(frames)));
}

// Legal sound at full scale, per channel: the loudest that a source can send.
std::vector<float> full_scale(const QString& kind, std::size_t count) {
  if (kind == QLatin1String("noise")) {
    return reference::noise(2 * count, 61);
  }
  if (kind == QLatin1String("clipped noise")) {
    // Noise clipped until only +-1 is left: the hardest limiter.
    std::vector<float> x = reference::noise(2 * count, 62);
    for (float& v : x) {
      v = v >= 0.0F ? 1.0F : -1.0F;
    }
    return x;
  }
  std::vector<float> x(2 * count);
  for (std::size_t t = 0; t < count; ++t) {
    const double seconds = static_cast<double>(t) / 48000.0;
    double v = 0.0;
    if (kind.startsWith(QLatin1String("square"))) {
      // A square wave whose harmonics the band cuts: the Gibbs overshoot.
      const double hz = kind.mid(7).toDouble();
      v = std::sin(2.0 * std::numbers::pi * hz * seconds) >= 0.0 ? 1.0 : -1.0;
    } else {
      // A logarithmic sweep from 20 Hz to 20 kHz over the whole signal.
      const double length = static_cast<double>(count) / 48000.0;
      const double rise = std::log(20000.0 / 20.0);
      v = std::sin(2.0 * std::numbers::pi * 20.0 * length / rise *
                   (std::exp(seconds / length * rise) - 1.0));
    }
    x[2 * t] = static_cast<float>(v);
    x[2 * t + 1] = static_cast<float>(-v);
  }
  return x;
}

}  // namespace

class TestBlockProcessor : public QObject {
  Q_OBJECT

 private slots:
  void input_that_is_not_finite_plays_silence_data();
  void input_that_is_not_finite_plays_silence();
  void blocks_match_one_piece_data();
  void blocks_match_one_piece();
  void constant_input_has_no_transient_data();
  void constant_input_has_no_transient();
  void silence_stays_silent_data();
  void silence_stays_silent();
  void live_start_once_per_design();
  void live_start_per_channel();
  void live_start_waits_for_a_block_with_frames();
  void filter_off_copies_bit_for_bit();
  void filter_on_without_coefficients_copies();
  void off_then_on_resumes_data();
  void off_then_on_resumes();
  void states_written_back_when_the_filter_goes_off_data();
  void states_written_back_when_the_filter_goes_off();
  void states_written_back_when_the_stream_stops_data();
  void states_written_back_when_the_stream_stops();
  void switching_on_takes_the_states_from_the_spans();
  void single_coefficient();
  void last_shorter_block();
  void states_of_the_wrong_length_are_not_touched();
  void unprepared_processor_copies_and_captures();
  void one_spectrum_per_ring_per_block();
  void output_spectrum_of_a_copy();
  void status_flags_are_gathered();
  void status_takes_lose_no_block();
  void spectra_dropped_while_the_ring_is_full();
  void spectra_skipped_without_analysers();
  void feedback_loop_is_muted_data();
  void feedback_loop_is_muted();
  void loud_legal_sound_never_mutes_data();
  void loud_legal_sound_never_mutes();
  void guard_needs_every_block_of_half_a_second_data();
  void guard_needs_every_block_of_half_a_second();
  void prepare_rearms_the_guard();
};

void TestBlockProcessor::blocks_match_one_piece_data() {
  QTest::addColumn<int>("taps");
  QTest::newRow("3 taps, direct form") << 3;
  QTest::newRow("101 taps") << 101;
  QTest::newRow("2049 taps") << 2049;
  QTest::newRow("10001 taps") << 10001;
}

void TestBlockProcessor::blocks_match_one_piece() {
  QFETCH(int, taps);
  const std::vector<double> b = bandpass(taps);
  const std::size_t blocks = 6;
  const std::vector<float> in = reference::noise(2 * blocks * frames, 101);
  std::vector<float> out(in.size());
  Stream stream(b);
  for (std::size_t k = 0; k < blocks; ++k) {
    stream.block(in, out, k * frames, frames, true);
  }
  stream.stop();
  const char* names[] = {"left", "right"};
  const std::vector<double>* states[] = {&stream.state_left, &stream.state_right};
  for (std::size_t c = 0; c < 2; ++c) {
    const reference::Filtered expected = reference::transposed_direct_form(
        b, reference::channel(in, c), live_start(b, in[c]));
    const QString output_fault =
        compare_output(reference::channel(out, c), expected.output, names[c]);
    QVERIFY2(output_fault.isEmpty(), qPrintable(output_fault));
    const QString state_fault = compare_state(*states[c], expected.state, names[c]);
    QVERIFY2(state_fault.isEmpty(), qPrintable(state_fault));
  }
}

void TestBlockProcessor::constant_input_has_no_transient_data() {
  QTest::addColumn<int>("taps");
  QTest::addColumn<float>("level");
  for (int taps : {3, 101, 10001}) {
    for (float level : {1.0F, 0.3F, -0.7F}) {
      QTest::addRow("%d taps, %g", taps, static_cast<double>(level)) << taps << level;
    }
  }
}

// Whatever the level of a constant input, the first filtered block after a
// design starts in its steady state: every output sample is the level times the
// gain at 0 Hz, from the first on.
void TestBlockProcessor::constant_input_has_no_transient() {
  QFETCH(int, taps);
  QFETCH(float, level);
  const std::vector<double> b = bandpass(taps);
  double gain = 0.0;
  for (double v : b) {
    gain += v;
  }
  const double expected = gain * static_cast<double>(level);
  const std::vector<float> in(2 * 2 * frames, level);
  std::vector<float> out(in.size());
  Stream stream(b);
  stream.block(in, out, 0, frames, true);
  stream.block(in, out, frames, frames, true);
  for (std::size_t i = 0; i < out.size(); ++i) {
    QVERIFY2(std::abs(static_cast<double>(out[i]) - expected) < 1e-6,
             qPrintable(QStringLiteral("sample %1 = %2, expected %3")
                            .arg(i)
                            .arg(static_cast<double>(out[i]), 0, 'g', 9)
                            .arg(expected, 0, 'g', 9)));
  }
}

void TestBlockProcessor::silence_stays_silent_data() {
  QTest::addColumn<int>("taps");
  QTest::addColumn<int>("blocks_off");
  QTest::newRow("3 taps") << 3 << 0;
  QTest::newRow("101 taps") << 101 << 0;
  QTest::newRow("10001 taps") << 10001 << 0;
  QTest::newRow("10001 taps, switched on after 3 blocks") << 10001 << 3;
}

// Silence in gives exact zeros out from the first filtered block on, also when the
// filter is switched on some blocks after the connect.
void TestBlockProcessor::silence_stays_silent() {
  QFETCH(int, taps);
  QFETCH(int, blocks_off);
  const std::vector<double> b = bandpass(taps);
  const std::vector<float> in(2 * frames, 0.0F);
  std::vector<float> out(in.size(), 9.0F);
  Stream stream(b);
  for (int k = 0; k < blocks_off; ++k) {
    stream.block(in, out, 0, frames, false);
  }
  for (int k = 0; k < 3; ++k) {
    std::fill(out.begin(), out.end(), 9.0F);
    stream.block(in, out, 0, frames, true);
    for (std::size_t i = 0; i < out.size(); ++i) {
      QVERIFY2(out[i] == 0.0F, qPrintable(QStringLiteral("block %1, sample %2 = %3")
                                              .arg(k)
                                              .arg(i)
                                              .arg(static_cast<double>(out[i]), 0, 'g', 9)));
    }
  }
  stream.stop();
  QVERIFY(std::all_of(stream.state_left.begin(), stream.state_left.end(),
                      [](double v) { return v == 0.0; }));
}

// The live start scales only the first filtered block's state: switching the
// filter off and on later resumes from the carried state, and a new prepare()
// (a new design) arms it again.
void TestBlockProcessor::live_start_once_per_design() {
  const std::vector<double> b = bandpass(101);
  const std::vector<float> loud(2 * frames, 0.5F);
  std::vector<float> out(loud.size());
  Stream stream(b);
  stream.block(loud, out, 0, frames, true);
  stream.block(loud, out, 0, frames, false);
  const std::vector<double> carried = stream.state_left;
  const std::vector<float> quiet(2 * frames, 0.25F);
  stream.block(quiet, out, 0, frames, true);
  // Resumed from 0.5's steady state, not restarted at 0.25's: the first sample
  // still carries the louder past.
  const reference::Filtered resumed =
      reference::transposed_direct_form(b, reference::channel(quiet, 0), carried);
  QString fault = compare_output(reference::channel(out, 0), resumed.output, "left");
  QVERIFY2(fault.isEmpty(), qPrintable(fault));

  stream.state_left = ostrel::steady_state(b);
  stream.state_right = stream.state_left;
  stream.processor.prepare(b, frames);
  stream.block(quiet, out, 0, frames, true);
  const reference::Filtered restarted =
      reference::transposed_direct_form(b, reference::channel(quiet, 0), live_start(b, 0.25F));
  fault = compare_output(reference::channel(out, 0), restarted.output, "left");
  QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

// Each channel's state is scaled by its own first sample.
void TestBlockProcessor::live_start_per_channel() {
  const std::vector<double> b = bandpass(1001);
  std::vector<float> in = reference::noise(2 * 2 * frames, 41);
  in[0] = 0.0F;
  in[1] = -0.8F;
  std::vector<float> out(in.size());
  Stream stream(b);
  stream.block(in, out, 0, frames, true);
  stream.block(in, out, frames, frames, true);
  const char* names[] = {"left", "right"};
  for (std::size_t c = 0; c < 2; ++c) {
    const reference::Filtered expected = reference::transposed_direct_form(
        b, reference::channel(in, c), live_start(b, in[c]));
    const QString fault = compare_output(reference::channel(out, c), expected.output, names[c]);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
  }
}

// A filtered call without frames scales nothing: the live start is made by the
// first block that has a first sample.
void TestBlockProcessor::live_start_waits_for_a_block_with_frames() {
  const std::vector<double> b = bandpass(1001);
  const std::vector<float> in = reference::noise(2 * frames, 53);
  std::vector<float> out(in.size());
  Stream stream(b);
  stream.block(in, out, 0, 0, true);
  stream.block(in, out, 0, frames, true);
  const reference::Filtered expected =
      reference::transposed_direct_form(b, reference::channel(in, 0), live_start(b, in[0]));
  const QString fault = compare_output(reference::channel(out, 0), expected.output, "left");
  QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestBlockProcessor::filter_off_copies_bit_for_bit() {
  std::vector<float> in = reference::noise(2 * frames, 7);
  // Values a filter or a conversion through double would change.
  in[0] = 1e-45F;
  in[1] = -0.0F;
  in[2] = 3.4e38F;
  in[3] = 1.5F;
  for (std::int64_t taps : {3, 10001}) {
    const std::vector<double> b = bandpass(taps);
    Stream stream(b);
    stream.state_left[0] = 0.25;
    stream.state_right.back() = -0.5;
    const std::vector<double> left_before = stream.state_left;
    const std::vector<double> right_before = stream.state_right;
    std::vector<float> out(in.size(), 9.0F);
    stream.block(in, out, 0, frames, false);
    QVERIFY2(std::memcmp(in.data(), out.data(), in.size() * sizeof(float)) == 0,
             qPrintable(QStringLiteral("%1 taps: the copy differs").arg(taps)));
    QVERIFY(stream.state_left == left_before);
    QVERIFY(stream.state_right == right_before);
  }
}

void TestBlockProcessor::filter_on_without_coefficients_copies() {
  const std::vector<float> in = reference::noise(2 * frames, 8);
  Stream stream({});
  stream.state_left = {1.0, 2.0};
  stream.state_right = {3.0};
  std::vector<float> out(in.size());
  stream.block(in, out, 0, frames, true);
  QVERIFY(std::memcmp(in.data(), out.data(), in.size() * sizeof(float)) == 0);
  QCOMPARE(stream.state_left, (std::vector<double>{1.0, 2.0}));
  QCOMPARE(stream.state_right, (std::vector<double>{3.0}));
}

void TestBlockProcessor::off_then_on_resumes_data() {
  QTest::addColumn<int>("taps");
  QTest::addColumn<int>("blocks_off");
  QTest::newRow("3 taps, direct form") << 3 << 2;
  QTest::newRow("1001 taps") << 1001 << 2;
  QTest::newRow("10001 taps") << 10001 << 2;
  QTest::newRow("10001 taps, off for one block") << 10001 << 1;
  // 20000 values of state take two unfiltered blocks to write back: switched on
  // after one, the filter resumes from what its engines hold.
  QTest::newRow("20001 taps, on again halfway through the write-back") << 20001 << 1;
  QTest::newRow("20001 taps, on again after the write-back") << 20001 << 2;
}

// On for two blocks, off for some, on for two: the filtered blocks are one
// unbroken filtering of the blocks that were filtered.
void TestBlockProcessor::off_then_on_resumes() {
  QFETCH(int, taps);
  QFETCH(int, blocks_off);
  const std::vector<double> b = bandpass(taps);
  const auto off = static_cast<std::size_t>(blocks_off);
  const std::size_t blocks = 4 + off;
  const std::vector<float> in = reference::noise(2 * blocks * frames, 13);
  std::vector<float> out(in.size());
  Stream stream(b);
  for (std::size_t k = 0; k < blocks; ++k) {
    stream.block(in, out, k * frames, frames, k < 2 || k >= 2 + off);
  }
  const auto at = [](std::size_t block) { return static_cast<std::ptrdiff_t>(2 * block * frames); };
  const std::vector<float> copied_in(in.begin() + at(2), in.begin() + at(2 + off));
  const std::vector<float> copied_out(out.begin() + at(2), out.begin() + at(2 + off));
  QVERIFY2(copied_in == copied_out, "the blocks with the filter off are not copies");

  std::vector<float> filtered_in(in.begin(), in.begin() + at(2));
  filtered_in.insert(filtered_in.end(), in.begin() + at(2 + off), in.end());
  std::vector<float> filtered_out(out.begin(), out.begin() + at(2));
  filtered_out.insert(filtered_out.end(), out.begin() + at(2 + off), out.end());
  stream.stop();
  const char* names[] = {"left", "right"};
  const std::vector<double>* states[] = {&stream.state_left, &stream.state_right};
  for (std::size_t c = 0; c < 2; ++c) {
    const reference::Filtered expected = reference::transposed_direct_form(
        b, reference::channel(filtered_in, c), live_start(b, filtered_in[c]));
    const QString output_fault =
        compare_output(reference::channel(filtered_out, c), expected.output, names[c]);
    QVERIFY2(output_fault.isEmpty(), qPrintable(output_fault));
    const QString state_fault = compare_state(*states[c], expected.state, names[c]);
    QVERIFY2(state_fault.isEmpty(), qPrintable(state_fault));
  }
}

void TestBlockProcessor::states_written_back_when_the_filter_goes_off_data() {
  QTest::addColumn<int>("taps");
  QTest::addColumn<int>("blocks_on");
  QTest::addColumn<int>("blocks_to_write");
  QTest::newRow("3 taps, direct form") << 3 << 2 << 1;
  QTest::newRow("1001 taps") << 1001 << 2 << 1;
  QTest::newRow("10001 taps, fewer blocks than partitions") << 10001 << 2 << 1;
  QTest::newRow("10001 taps, more blocks than partitions") << 10001 << 7 << 1;
  QTest::newRow("16001 taps, written back at once") << 16001 << 2 << 1;
  QTest::newRow("20001 taps, written back over two blocks") << 20001 << 2 << 2;
}

// The first unfiltered blocks write both states back (one block for every filter
// the window designs): each is then the reference's state after the filtered
// blocks, and further unfiltered blocks leave it exactly so.
void TestBlockProcessor::states_written_back_when_the_filter_goes_off() {
  QFETCH(int, taps);
  QFETCH(int, blocks_on);
  QFETCH(int, blocks_to_write);
  const std::vector<double> b = bandpass(taps);
  const auto on = static_cast<std::size_t>(blocks_on);
  const auto off = static_cast<std::size_t>(blocks_to_write);
  const std::vector<float> in = reference::noise(2 * (on + off + 1) * frames, 37);
  std::vector<float> out(in.size());
  Stream stream(b);
  for (std::size_t k = 0; k < on + off; ++k) {
    stream.block(in, out, k * frames, frames, k < on);
  }
  const std::vector<double> left_written = stream.state_left;
  const std::vector<double> right_written = stream.state_right;
  stream.block(in, out, (on + off) * frames, frames, false);
  QVERIFY(stream.state_left == left_written);
  QVERIFY(stream.state_right == right_written);

  const std::vector<float> filtered_in(in.begin(),
                                       in.begin() + static_cast<std::ptrdiff_t>(2 * on * frames));
  const char* names[] = {"left", "right"};
  const std::vector<double>* states[] = {&left_written, &right_written};
  for (std::size_t c = 0; c < 2; ++c) {
    const reference::Filtered expected = reference::transposed_direct_form(
        b, reference::channel(filtered_in, c), live_start(b, filtered_in[c]));
    const QString fault = compare_state(*states[c], expected.state, names[c]);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
  }
}

void TestBlockProcessor::states_written_back_when_the_stream_stops_data() {
  QTest::addColumn<int>("taps");
  QTest::addColumn<bool>("unfiltered_block_last");
  QTest::newRow("4001 taps") << 4001 << false;
  QTest::newRow("20001 taps, stopped halfway through the write-back") << 20001 << true;
}

// The window calls sync_states() after the stream has stopped: the spans then
// hold the states after the last filtered block, also when unfiltered blocks had
// begun writing them back, and a second call, or one without filtered blocks
// before it, changes nothing.
void TestBlockProcessor::states_written_back_when_the_stream_stops() {
  QFETCH(int, taps);
  QFETCH(bool, unfiltered_block_last);
  const std::vector<double> b = bandpass(taps);
  const std::size_t filtered = 3 * frames + 500;
  const std::vector<float> in = reference::noise(2 * (filtered + frames), 43);
  std::vector<float> out(in.size());
  Stream stream(b);
  stream.stop();
  QCOMPARE(stream.state_left, ostrel::steady_state(b));
  stream.block(in, out, 0, frames, true);
  stream.block(in, out, frames, 500, true);
  stream.block(in, out, frames + 500, 2 * frames, true);
  if (unfiltered_block_last) {
    stream.block(in, out, filtered, frames, false);
  }
  stream.stop();
  const std::vector<double> left_written = stream.state_left;
  stream.stop();
  QVERIFY(stream.state_left == left_written);

  const std::vector<float> filtered_in(in.begin(),
                                       in.begin() + static_cast<std::ptrdiff_t>(2 * filtered));
  const char* names[] = {"left", "right"};
  const std::vector<double>* states[] = {&stream.state_left, &stream.state_right};
  for (std::size_t c = 0; c < 2; ++c) {
    const reference::Filtered expected = reference::transposed_direct_form(
        b, reference::channel(filtered_in, c), live_start(b, filtered_in[c]));
    const QString fault = compare_state(*states[c], expected.state, names[c]);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
  }
}

// Switching the filter on hands the spans' states to the engines, whatever they
// hold by then: here a state set while the filter was off.
void TestBlockProcessor::switching_on_takes_the_states_from_the_spans() {
  const std::vector<double> b = bandpass(10001);
  const std::vector<float> in = reference::noise(2 * 4 * frames, 47);
  std::vector<float> out(in.size());
  Stream stream(b);
  stream.block(in, out, 0, frames, true);
  stream.block(in, out, frames, frames, false);
  std::vector<double> set_while_off(b.size() - 1);
  for (std::size_t i = 0; i < set_while_off.size(); ++i) {
    set_while_off[i] = 0.001 * std::cos(0.01 * static_cast<double>(i));
  }
  stream.state_left = set_while_off;
  stream.block(in, out, 2 * frames, 2 * frames, true);

  const std::vector<float> resumed_in(in.begin() + 2 * 2 * frames, in.end());
  const std::vector<float> resumed_out(out.begin() + 2 * 2 * frames, out.end());
  const reference::Filtered expected =
      reference::transposed_direct_form(b, reference::channel(resumed_in, 0), set_while_off);
  const QString fault = compare_output(reference::channel(resumed_out, 0), expected.output, "left");
  QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestBlockProcessor::single_coefficient() {
  const std::vector<double> b = bandpass(1);
  QCOMPARE(b, (std::vector<double>{1.0}));
  const std::vector<float> in = reference::noise(2 * frames, 17);
  std::vector<float> out(in.size());
  Stream stream({0.75});
  QVERIFY(stream.state_left.empty());
  stream.block(in, out, 0, frames, true);
  for (std::size_t i = 0; i < in.size(); ++i) {
    QCOMPARE(out[i], static_cast<float>(0.75 * static_cast<double>(in[i])));
  }
  QVERIFY(stream.state_left.empty());
  QVERIFY(stream.state_right.empty());
}

// A file's last block is shorter than the prepared length: it is filtered like
// the others and still gives one spectrum of the full length to each ring.
void TestBlockProcessor::last_shorter_block() {
  const std::vector<double> b = bandpass(1001);
  const std::size_t total = 2 * frames + 1000;
  const std::vector<float> in = reference::noise(2 * total, 19);
  std::vector<float> out(in.size());
  Stream stream(b);
  stream.block(in, out, 0, frames, true);
  stream.block(in, out, frames, frames, true);
  stream.block(in, out, 2 * frames, 1000, true);
  QCOMPARE(stream.spectrum_input.size(), std::size_t{3});
  QCOMPARE(stream.spectrum_output.at(2).size(), frames);
  for (double v : stream.spectrum_output.at(2)) {
    QVERIFY2(v >= ostrel::output_floor_db && v <= 0.0, qPrintable(QString::number(v)));
  }
  for (std::size_t c = 0; c < 2; ++c) {
    const reference::Filtered expected = reference::transposed_direct_form(
        b, reference::channel(in, c), live_start(b, in[c]));
    const QString fault = compare_output(reference::channel(out, c), expected.output, "channel");
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
  }
}

// States that do not fit the prepared coefficients (which the window's invariant
// rules out) are never read or written past their end: the block is a copy.
void TestBlockProcessor::states_of_the_wrong_length_are_not_touched() {
  const std::vector<float> in = reference::noise(2 * frames, 21);
  std::vector<float> out(in.size());
  Stream stream(bandpass(101));
  stream.state_left.assign(10, 0.5);
  stream.block(in, out, 0, frames, true);
  QVERIFY(std::memcmp(in.data(), out.data(), in.size() * sizeof(float)) == 0);
  QCOMPARE(stream.state_left, std::vector<double>(10, 0.5));
}

void TestBlockProcessor::unprepared_processor_copies_and_captures() {
  const std::vector<float> in = reference::noise(2 * frames, 22);
  std::vector<float> out(in.size());
  BlockProcessor processor;
  ostrel::SpectrumPairRing spectra;
  ostrel::SpectrumRing spectrum_input(frames);
  ostrel::SpectrumRing spectrum_output(frames);
  processor.process(in.data(), out.data(), frames, 0, true, {}, {}, spectra);
  QCOMPARE(spectra.take(spectrum_input, spectrum_output), std::size_t{1});
  QVERIFY(std::memcmp(in.data(), out.data(), in.size() * sizeof(float)) == 0);
  QCOMPARE(spectrum_input.size(), std::size_t{1});
  ostrel::DbSpectrum reference_spectrum(frames);
  std::vector<double> expected(frames);
  reference_spectrum.compute(in.data(), 2, ostrel::input_floor_db, ostrel::input_ceiling_db,
                             expected);
  const std::span<const double> entry = spectrum_input.at(0);
  QVERIFY(std::equal(entry.begin(), entry.end(), expected.begin(), expected.end()));
}

void TestBlockProcessor::one_spectrum_per_ring_per_block() {
  const std::vector<float> in = reference::noise(2 * 7 * frames, 23);
  std::vector<float> out(in.size());
  Stream stream(bandpass(101));
  ostrel::DbSpectrum reference_spectrum(frames);
  std::vector<double> expected(frames);
  for (std::size_t k = 0; k < 7; ++k) {
    stream.block(in, out, k * frames, frames, true);
    QCOMPARE(stream.spectrum_input.size(), std::min<std::size_t>(k + 1, 5));
    QCOMPARE(stream.spectrum_output.size(), std::min<std::size_t>(k + 1, 5));
    reference_spectrum.compute(in.data() + 2 * k * frames, 2, ostrel::input_floor_db,
                               ostrel::input_ceiling_db, expected);
    const std::span<const double> input_entry =
        stream.spectrum_input.at(stream.spectrum_input.size() - 1);
    QVERIFY2(std::equal(input_entry.begin(), input_entry.end(), expected.begin()),
             qPrintable(QStringLiteral("block %1: input spectrum is not that of the left input")
                            .arg(k)));
    reference_spectrum.compute(out.data() + 2 * k * frames, 2, ostrel::output_floor_db,
                               ostrel::output_ceiling_db, expected);
    const std::span<const double> output_entry =
        stream.spectrum_output.at(stream.spectrum_output.size() - 1);
    QVERIFY2(std::equal(output_entry.begin(), output_entry.end(), expected.begin()),
             qPrintable(QStringLiteral("block %1: output spectrum is not that of the left output")
                            .arg(k)));
  }
}

// With the filter off, the output spectrum equals the input spectrum wherever the
// latter lies above its floor, and goes on down to -70 where it does not.
void TestBlockProcessor::output_spectrum_of_a_copy() {
  std::vector<float> in(2 * frames);
  for (std::size_t t = 0; t < frames; ++t) {
    const double phase = 2.0 * std::numbers::pi * 100.0 * static_cast<double>(t) / frames;
    in[2 * t] = static_cast<float>(0.8 * std::sin(phase));
    in[2 * t + 1] = 0.1F;
  }
  std::vector<float> out(in.size());
  Stream stream(bandpass(101));
  stream.block(in, out, 0, frames, false);
  const std::span<const double> input = stream.spectrum_input.at(0);
  const std::span<const double> output = stream.spectrum_output.at(0);
  bool below_input_floor = false;
  for (std::size_t k = 0; k < frames; ++k) {
    if (input[k] > ostrel::input_floor_db) {
      QVERIFY2(output[k] == input[k], qPrintable(QStringLiteral("bin %1: %2 vs %3")
                                                     .arg(k)
                                                     .arg(output[k])
                                                     .arg(input[k])));
    } else {
      QVERIFY2(output[k] <= ostrel::input_floor_db && output[k] >= ostrel::output_floor_db,
               qPrintable(QStringLiteral("bin %1: %2").arg(k).arg(output[k])));
      below_input_floor = below_input_floor || output[k] < ostrel::input_floor_db;
    }
  }
  QVERIFY2(below_input_floor, "no bin of the output spectrum reaches below -35");
}

// The flags of a block are gathered, not written: the block is processed like any
// other, and a take reports every flag seen and how many blocks carried flags.
void TestBlockProcessor::status_flags_are_gathered() {
  const std::vector<float> in = reference::noise(2 * frames, 29);
  std::vector<float> out(in.size());
  Stream stream(bandpass(101));

  stream.block(in, out, 0, frames, false, 0);
  ostrel::BlockStatus taken = stream.processor.take_status();
  QCOMPARE(taken.blocks, std::uint64_t{0});
  QCOMPARE(taken.flags, 0UL);

  stream.block(in, out, 0, frames, false, flag_a);
  stream.block(in, out, 0, frames, false, 0);
  stream.block(in, out, 0, frames, false, flag_b);
  taken = stream.processor.take_status();
  QCOMPARE(taken.blocks, std::uint64_t{2});
  QCOMPARE(taken.flags, static_cast<unsigned long>(flag_a | flag_b));
  QCOMPARE(stream.processor.take_status().blocks, std::uint64_t{0});
  // The blocks themselves were processed like any other.
  QCOMPARE(stream.spectrum_input.size(), std::size_t{4});
  QCOMPARE(stream.spectrum_output.size(), std::size_t{4});
  QVERIFY(std::memcmp(in.data(), out.data(), in.size() * sizeof(float)) == 0);
  // A new design keeps what was gathered and not yet reported.
  stream.block(in, out, 0, frames, false, flag_c);
  stream.processor.prepare(bandpass(11), frames);
  taken = stream.processor.take_status();
  QCOMPARE(taken.blocks, std::uint64_t{1});
  QCOMPARE(taken.flags, static_cast<unsigned long>(flag_c));
}

// The audio thread's appends against a reporting thread's takes: every flagged
// block is counted exactly once.
void TestBlockProcessor::status_takes_lose_no_block() {
  const std::vector<float> in = reference::noise(2 * frames, 31);
  std::vector<float> out(in.size());
  Stream stream({});
  constexpr int blocks = 3000;
  std::atomic<bool> done{false};
  std::uint64_t reported = 0;
  std::thread reporter([&] {
    while (!done.load()) {
      reported += stream.processor.take_status().blocks;
    }
  });
  for (int k = 0; k < blocks; ++k) {
    stream.processor.process(in.data(), out.data(), 16, flag_b, false, stream.state_left,
                             stream.state_right, *stream.spectra);
  }
  done.store(true);
  reporter.join();
  reported += stream.processor.take_status().blocks;
  QCOMPARE(reported, std::uint64_t{blocks});
}

// A front end without analysers: the same sound, block for block, and nothing
// in the rings.
void TestBlockProcessor::spectra_skipped_without_analysers() {
  const std::vector<double> b = bandpass(1001);
  const std::size_t blocks = 6;
  const std::vector<float> in = reference::noise(2 * blocks * frames, 71);
  std::vector<float> with_spectra(in.size());
  std::vector<float> without(in.size());
  Stream shown(b);
  Stream headless(b);
  headless.processor.prepare(b, frames, 48000.0, BlockProcessor::Spectra::skipped);
  for (std::size_t k = 0; k < blocks; ++k) {
    // Off for one block in the middle: the write-back and the resume as well.
    const bool filter_active = k != 3;
    shown.block(in, with_spectra, k * frames, frames, filter_active);
    headless.block(in, without, k * frames, frames, filter_active);
  }
  QVERIFY(with_spectra == without);
  QCOMPARE(shown.spectrum_input.size(), std::size_t{5});
  QCOMPARE(headless.spectrum_input.size(), std::size_t{0});
  QCOMPARE(headless.spectrum_output.size(), std::size_t{0});
}

// The window takes the pairs only at its refresh and may fall behind: once the
// ring is full, the audio thread's blocks go on, exact, and their pairs are
// dropped, input and output spectrum alike; once the window has read, the next
// block's pair arrives again.
void TestBlockProcessor::spectra_dropped_while_the_ring_is_full() {
  const std::vector<double> b = bandpass(1001);
  constexpr std::size_t slot_count = ostrel::SpectrumPairRing::slot_count;
  const std::size_t blocks = slot_count + 3;
  const std::vector<float> in = reference::noise(2 * blocks * frames, 67);
  std::vector<float> out(in.size());
  Stream stream(b);
  stream.reading = false;
  for (std::size_t k = 0; k + 1 < blocks; ++k) {
    stream.block(in, out, k * frames, frames, true);
  }
  QCOMPARE(stream.spectra->dropped(), std::uint64_t{2});
  QCOMPARE(stream.spectra->take(stream.spectrum_input, stream.spectrum_output), slot_count);
  stream.reading = true;
  stream.block(in, out, (blocks - 1) * frames, frames, true);
  QCOMPARE(stream.spectra->dropped(), std::uint64_t{2});
  QCOMPARE(stream.spectrum_input.size(), std::size_t{5});
  QCOMPARE(stream.spectrum_output.size(), std::size_t{5});

  // The newest pairs: the last block that found room before the ring was
  // full, then the block after the read; both spectra of each from that block.
  ostrel::DbSpectrum reference_spectrum(frames);
  std::vector<double> expected(frames);
  for (const auto& [entry, block] :
       {std::pair{std::size_t{3}, slot_count - 1}, std::pair{std::size_t{4}, blocks - 1}}) {
    reference_spectrum.compute(in.data() + 2 * block * frames, 2, ostrel::input_floor_db,
                               ostrel::input_ceiling_db, expected);
    const std::span<const double> input_entry = stream.spectrum_input.at(entry);
    QVERIFY2(std::equal(input_entry.begin(), input_entry.end(), expected.begin()),
             qPrintable(QStringLiteral("input spectrum %1 is not that of block %2")
                            .arg(entry)
                            .arg(block)));
    reference_spectrum.compute(out.data() + 2 * block * frames, 2, ostrel::output_floor_db,
                               ostrel::output_ceiling_db, expected);
    const std::span<const double> output_entry = stream.spectrum_output.at(entry);
    QVERIFY2(std::equal(output_entry.begin(), output_entry.end(), expected.begin()),
             qPrintable(QStringLiteral("output spectrum %1 is not that of block %2")
                            .arg(entry)
                            .arg(block)));
  }

  const char* names[] = {"left", "right"};
  for (std::size_t c = 0; c < 2; ++c) {
    const reference::Filtered reference_output = reference::transposed_direct_form(
        b, reference::channel(in, c), live_start(b, in[c]));
    const QString fault =
        compare_output(reference::channel(out, c), reference_output.output, names[c]);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
  }
}

void TestBlockProcessor::feedback_loop_is_muted_data() {
  QTest::addColumn<int>("taps");
  QTest::addColumn<bool>("filter_active");
  QTest::addColumn<double>("gain");
  QTest::newRow("pass-through, gain 1.2") << 0 << false << 1.2;
  QTest::newRow("101 taps, gain 1.5") << 101 << true << 1.5;
  QTest::newRow("1001 taps, gain 1.2") << 1001 << true << 1.2;
  QTest::newRow("10001 taps, gain 1.5") << 10001 << true << 1.5;
  QTest::newRow("10001 taps, filter off, gain 1.25") << 10001 << false << 1.25;
}

// A server re-routes the output into the input: each block's input is a 0.4 tone
// plus the previous block's output times a gain above 1. Half a second after the
// output first peaks beyond +6 dBFS (one block more at the most) the processor
// mutes, reports it once, and everything after is exact silence.
void TestBlockProcessor::feedback_loop_is_muted() {
  QFETCH(int, taps);
  QFETCH(bool, filter_active);
  QFETCH(double, gain);
  const std::vector<double> b = taps == 0 ? std::vector<double>{} : bandpass(taps);
  const std::size_t blocks = 200;
  const std::size_t limit = half_second_blocks(48000.0);
  std::vector<float> in(2 * blocks * frames);
  std::vector<float> out(in.size());
  Stream stream(b);
  std::size_t crossed = blocks;
  std::size_t muted = blocks;
  for (std::size_t k = 0; k < blocks; ++k) {
    for (std::size_t t = 0; t < frames; ++t) {
      const std::size_t i = 2 * (k * frames + t);
      const double tone =
          0.4 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(k * frames + t) /
                         48000.0);
      const double fed_back = k == 0 ? 0.0 : gain * static_cast<double>(out[i - 2 * frames]);
      in[i] = static_cast<float>(tone + fed_back);
      in[i + 1] = static_cast<float>(tone - fed_back);
    }
    stream.block(in, out, k * frames, frames, filter_active);
    if (crossed == blocks && block_peak(out, k) > 2.0F) {
      crossed = k;
    }
    if (stream.processor.take_muted()) {
      QVERIFY2(muted == blocks, qPrintable(QStringLiteral("muted reported again at block %1, first at %2")
                                               .arg(k)
                                               .arg(muted)));
      muted = k;
    }
    if (muted < blocks && k >= muted + 5) {
      break;
    }
  }
  QVERIFY2(crossed < blocks, "the loop never grew beyond +6 dBFS");
  QVERIFY2(muted < blocks,
           qPrintable(QStringLiteral("never muted; first beyond +6 dBFS at block %1").arg(crossed)));
  QVERIFY2(muted >= crossed && muted <= crossed + limit,
           qPrintable(QStringLiteral("muted at block %1, first beyond +6 dBFS at block %2, "
                                     "expected by block %3")
                          .arg(muted)
                          .arg(crossed)
                          .arg(crossed + limit)));
  for (std::size_t i = 2 * (muted + 1) * frames; i < 2 * (muted + 6) * frames; ++i) {
    QVERIFY2(out[i] == 0.0F, qPrintable(QStringLiteral("muted at block %1, sample %2 of block %3 = %4")
                                            .arg(muted)
                                            .arg(i % (2 * frames))
                                            .arg(i / (2 * frames))
                                            .arg(static_cast<double>(out[i]))));
  }
  QVERIFY(!stream.processor.take_muted());
}

void TestBlockProcessor::loud_legal_sound_never_mutes_data() {
  QTest::addColumn<double>("low");
  QTest::addColumn<double>("high");
  QTest::addColumn<int>("taps");
  QTest::addColumn<QString>("signal");
  for (int taps : {101, 1001, 10001}) {
    for (const char* signal :
         {"noise", "clipped noise", "square 250", "square 667", "square 1900", "sweep"}) {
      QTest::addRow("200-2000 Hz, %d taps, %s", taps, signal)
          << 200.0 << 2000.0 << taps << QString::fromLatin1(signal);
    }
  }
  // The widest band keeps the most of a square's edges, and an aliased square
  // near the top of it overshoots the most of all.
  for (const char* signal : {"clipped noise", "square 6910", "square 20000"}) {
    QTest::addRow("20-20000 Hz, 10001 taps, %s", signal)
        << 20.0 << 20000.0 << 10001 << QString::fromLatin1(signal);
  }
}

// Full-scale noise, clipped noise, square waves whose harmonics the band cuts
// (the Gibbs overshoot) and a sweep, for a second: never muted.
void TestBlockProcessor::loud_legal_sound_never_mutes() {
  QFETCH(double, low);
  QFETCH(double, high);
  QFETCH(int, taps);
  QFETCH(QString, signal);
  // Twice the run of loud blocks that would mute.
  const std::size_t blocks = 2 * half_second_blocks(48000.0);
  const std::vector<float> in = full_scale(signal, blocks * frames);
  std::vector<float> out(in.size());
  Stream stream(ostrel::design_bandpass(low, high, taps, 48000).coeffs);
  float peak = 0.0F;
  for (std::size_t k = 0; k < blocks; ++k) {
    stream.block(in, out, k * frames, frames, true);
    QVERIFY2(!stream.processor.take_muted(),
             qPrintable(QStringLiteral("muted at block %1, peak so far %2").arg(k).arg(peak)));
    peak = std::max(peak, block_peak(out, k));
  }
  QVERIFY2(peak > 0.5F, qPrintable(QStringLiteral("the output peaks at %1 only").arg(peak)));
}

void TestBlockProcessor::guard_needs_every_block_of_half_a_second_data() {
  QTest::addColumn<double>("sample_rate");
  QTest::addColumn<float>("level");
  QTest::addColumn<int>("loud_run");
  QTest::addColumn<bool>("mutes");
  const int at_48k = static_cast<int>(half_second_blocks(48000.0));
  QTest::newRow("one block at +10 dBFS") << 48000.0 << 3.2F << 1 << false;
  QTest::newRow("one block short of half a second") << 48000.0 << 3.2F << at_48k - 1 << false;
  QTest::newRow("half a second") << 48000.0 << 3.2F << at_48k << true;
  QTest::newRow("half a second at exactly +6 dBFS") << 48000.0 << 2.0F << at_48k << false;
  QTest::newRow("half a second just beyond +6 dBFS") << 48000.0 << 2.0001F << at_48k << true;
  QTest::newRow("44.1 kHz, one block short") << 44100.0 << 3.2F
                                            << static_cast<int>(half_second_blocks(44100.0)) - 1
                                            << false;
  QTest::newRow("44.1 kHz, half a second")
      << 44100.0 << 3.2F << static_cast<int>(half_second_blocks(44100.0)) << true;
  QTest::newRow("96 kHz, one block short") << 96000.0 << 3.2F
                                          << static_cast<int>(half_second_blocks(96000.0)) - 1
                                          << false;
  QTest::newRow("96 kHz, half a second")
      << 96000.0 << 3.2F << static_cast<int>(half_second_blocks(96000.0)) << true;
}

// Pass-through, so that each block's peak is exactly its input's. Runs of loud
// blocks with one block of legal sound between them: only a run of half a second
// mutes, at its last block, with a fade from that block's level to silence.
void TestBlockProcessor::guard_needs_every_block_of_half_a_second() {
  QFETCH(double, sample_rate);
  QFETCH(float, level);
  QFETCH(int, loud_run);
  QFETCH(bool, mutes);
  const auto run = static_cast<std::size_t>(loud_run);
  const std::size_t runs = 2;
  const std::size_t blocks = runs * (run + 1);
  std::vector<float> in(2 * blocks * frames);
  for (std::size_t i = 0; i < in.size(); ++i) {
    const std::size_t block = i / (2 * frames);
    const float v = block % (run + 1) == run ? 0.9F : level;
    in[i] = i % 2 == 0 ? v : -v;
  }
  std::vector<float> out(in.size());
  Stream stream({}, sample_rate);
  std::size_t muted = blocks;
  for (std::size_t k = 0; k < blocks; ++k) {
    stream.block(in, out, k * frames, frames, false);
    if (stream.processor.take_muted()) {
      muted = std::min(muted, k);
    }
  }
  if (!mutes) {
    QVERIFY2(muted == blocks, qPrintable(QStringLiteral("muted at block %1").arg(muted)));
    QVERIFY(in == out);
    return;
  }
  QVERIFY2(muted == run - 1, qPrintable(QStringLiteral("muted at block %1, expected %2")
                                             .arg(muted)
                                             .arg(run - 1)));
  const std::size_t first = 2 * (run - 1) * frames;
  QVERIFY(std::equal(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(first), out.begin()));
  // The fade: from the block's own level, never louder, ever quieter, and done
  // well within the block.
  QCOMPARE(out[first], level);
  for (std::size_t t = 1; t < frames; ++t) {
    const float before = out[first + 2 * (t - 1)];
    const float now = out[first + 2 * t];
    QVERIFY2(now <= before && now >= 0.0F && out[first + 2 * t + 1] == -now,
             qPrintable(QStringLiteral("fade frame %1: %2 after %3").arg(t).arg(now).arg(before)));
  }
  for (std::size_t i = first + frames; i < out.size(); ++i) {
    QVERIFY2(out[i] == 0.0F, qPrintable(QStringLiteral("sample %1 after the mute = %2")
                                            .arg(i - first)
                                            .arg(static_cast<double>(out[i]))));
  }
}

// A new design (a reconnect) sounds again, and counts a fresh half second.
void TestBlockProcessor::prepare_rearms_the_guard() {
  const std::size_t limit = half_second_blocks(48000.0);
  std::vector<float> loud(2 * frames, 3.0F);
  std::vector<float> out(loud.size());
  Stream stream({});
  for (std::size_t k = 0; k < limit; ++k) {
    stream.block(loud, out, 0, frames, false);
  }
  QVERIFY(stream.processor.take_muted());
  stream.block(loud, out, 0, frames, false);
  QCOMPARE(out[0], 0.0F);

  const std::vector<double> b = bandpass(101);
  stream.state_left = ostrel::steady_state(b);
  stream.state_right = stream.state_left;
  stream.processor.prepare(b, frames, 48000.0);
  const std::vector<float> in = reference::noise(2 * frames, 71);
  stream.block(in, out, 0, frames, true);
  const reference::Filtered expected =
      reference::transposed_direct_form(b, reference::channel(in, 0), live_start(b, in[0]));
  const QString fault = compare_output(reference::channel(out, 0), expected.output, "left");
  QVERIFY2(fault.isEmpty(), qPrintable(fault));

  stream.processor.prepare({}, frames, 48000.0);
  for (std::size_t k = 0; k + 1 < limit; ++k) {
    stream.block(loud, out, 0, frames, false);
    QVERIFY2(out == loud, qPrintable(QStringLiteral("block %1 after prepare() is not a copy").arg(k)));
  }
  QVERIFY(!stream.processor.take_muted());
  stream.block(loud, out, 0, frames, false);
  QVERIFY(stream.processor.take_muted());
}

void TestBlockProcessor::input_that_is_not_finite_plays_silence_data() {
  QTest::addColumn<float>("bad");
  QTest::addColumn<bool>("filter_active");
  QTest::newRow("NaN, filtered") << std::numeric_limits<float>::quiet_NaN() << true;
  QTest::newRow("infinity, filtered") << std::numeric_limits<float>::infinity() << true;
  QTest::newRow("minus infinity, copied") << -std::numeric_limits<float>::infinity() << false;
}

// A block whose input is not finite plays silence and leaves no spectra; the
// filter's past is the blocks before it, so the next block is finite again
// and exactly what that past gives.
void TestBlockProcessor::input_that_is_not_finite_plays_silence() {
  QFETCH(float, bad);
  QFETCH(bool, filter_active);
  const std::vector<double> b = bandpass(1001);
  Stream stream(b);
  std::vector<float> in = reference::noise(2 * 3 * frames, 9);
  std::vector<float> out(in.size(), 9.0F);
  stream.block(in, out, 0, frames, filter_active);
  const std::size_t pairs = stream.spectrum_input.entries().size();
  std::vector<float> poisoned = in;
  poisoned[2 * frames + 301] = bad;
  stream.block(poisoned, out, frames, frames, filter_active);
  QVERIFY(std::all_of(out.begin() + 2 * frames, out.begin() + 4 * frames,
                      [](float v) { return v == 0.0F; }));
  QCOMPARE(stream.spectrum_input.entries().size(), pairs);
  QCOMPARE(stream.processor.take_nonfinite(), std::uint64_t{1});
  // The next block goes on from the first one's past, as if the silent one
  // had not come.
  Stream reference_stream(b);
  std::vector<float> skipped(in.begin(), in.begin() + 2 * frames);
  skipped.insert(skipped.end(), in.begin() + 4 * frames, in.end());
  std::vector<float> expected(skipped.size());
  reference_stream.block(skipped, expected, 0, frames, filter_active);
  reference_stream.block(skipped, expected, frames, frames, filter_active);
  stream.block(in, out, 2 * frames, frames, filter_active);
  for (std::size_t i = 0; i < 2 * frames; ++i) {
    QVERIFY2(std::isfinite(out[4 * frames + i]) && out[4 * frames + i] == expected[2 * frames + i],
             qPrintable(QStringLiteral("sample %1: %2, expected %3")
                            .arg(i)
                            .arg(out[4 * frames + i])
                            .arg(expected[2 * frames + i])));
  }
}

QTEST_GUILESS_MAIN(TestBlockProcessor)
#include "test_block_processor.moc"
