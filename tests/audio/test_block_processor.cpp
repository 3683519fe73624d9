// The per-block work of the stream callback: filtering both channels against a
// plain reference, the bit-exact copy, the spectra appended to the rings, and the
// status line.
#include "dsp/bandpass_design.h"
#include "audio/block_processor.h"
#include "reference_filter.h"
#include "dsp/db_spectrum.h"
#include "audio/spectrum_ring.h"

#include <QRegularExpression>
#include <QTest>

#include <portaudio.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

using ostrel::BlockProcessor;

namespace {

// Buffers hold interleaved stereo, left sample first, so a block of this many frames takes 2 *
// frames floats. The factors of 2 in sizes and offsets below come from that.
constexpr std::size_t frames = BlockProcessor::block_frames;

// The tests share one design, pass band 200 to 2000 at a rate of 48000, and vary the tap count.
// With taps = 1 the result is the lone coefficient 1.0, as single_coefficient checks.
std::vector<double> bandpass(std::int64_t taps) {
  return ostrel::design_bandpass(200.0, 2000.0, taps, 48000).coeffs;
}

// The window's side of the callback: the states, the rings and their lock.
struct Stream {
  // Both channels start from the filter's steady state and not from zeros, so a reference filter
  // must be given the same start to match. An empty or one-element coefficient list is accepted
  // too.
  explicit Stream(const std::vector<double>& coeffs)
      : state_left(ostrel::steady_state(coeffs)), state_right(state_left) {
    // The second argument is the block length prepared for; later calls may pass fewer frames, as
    // last_shorter_block does.
    processor.prepare(coeffs, frames);
  }

  // Runs one call on `count` frames starting at frame `first` of in, into out.
  void block(const std::vector<float>& in, std::vector<float>& out, std::size_t first,
             std::size_t count, bool filter_active, unsigned long status = 0) {
    // The frame offset is doubled because two floats make one frame: first = 3 starts at float 6,
    // a left sample. The states are handed over on each call, so what one block leaves in them is
    // where the next one starts.
    processor.process(in.data() + 2 * first, out.data() + 2 * first, count, status,
                      filter_active, state_left, state_right, spectrum_input, spectrum_output,
                      spectrum_lock);
  }

  // Kept reachable for tests that need more than block(), such as the one that redirects the
  // status line.
  BlockProcessor processor;
  // Must stay declared before state_right: members are initialised in declaration order, and the
  // constructor copies state_right from this one.
  std::vector<double> state_left;
  std::vector<double> state_right;
  // Built for entries of `frames` values, the full block length, even when a call brings fewer
  // frames.
  ostrel::SpectrumRing spectrum_input{frames};
  ostrel::SpectrumRing spectrum_output{frames};
  std::mutex spectrum_lock;
};

// Returns an empty string on a match, otherwise a description of the first sample that is off. The
// tolerance is 1e-6 absolute for expected values up to 1 in size and relative beyond: 0.5 allows
// 1e-6, 4.0 allows 4e-6. The loop runs over expected, so got must be at least as long.
QString compare_output(const std::vector<float>& got, const std::vector<double>& expected,
                       const char* channel) {
  for (std::size_t t = 0; t < expected.size(); ++t) {
    // Written as a negated <= so that a NaN, for which every ordered comparison is false, counts
    // as a mismatch.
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

// Same contract as compare_output, with a fixed tolerance of 1e-11, far tighter because the states
// are doubles and never pass through float.
QString compare_state(const std::vector<double>& got, const std::vector<double>& expected,
                      const char* channel) {
  // The lengths have to agree before the loop below may index both vectors with the same i.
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

// A pipe whose read end never blocks, standing in for standard error.
struct Pipe {
  // If pipe() fails, both descriptors stay -1 and the constructor reports nothing; the test using
  // it checks fds[0] before going on.
  Pipe() {
    if (::pipe(fds.data()) == 0) {
      ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    }
  }
  // After a failed pipe() this closes -1, which merely returns an error.
  ~Pipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  // A copy would own the same two descriptors, and the second destructor would close them again,
  // perhaps after the numbers had been reused.
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  // Returns what has been written since the last call and leaves the pipe empty, so successive
  // calls tell apart the output of successive blocks.
  std::string drain() const {
    std::string text;
    std::array<char, 256> chunk{};
    for (;;) {
      const ssize_t n = ::read(fds[0], chunk.data(), chunk.size());
      // The write end is still open, so an emptied pipe gives -1 with EAGAIN and not end of file.
      // That is the normal way out of the loop; a blocking read end would hang here.
      if (n <= 0) {
        break;
      }
      text.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return text;
  }

  std::array<int, 2> fds{-1, -1};
};

}  // namespace

// QtTest runs the private slots as test functions in declaration order. A slot whose name ends in
// _data is not a test: it supplies the rows for the slot named before the suffix, which then runs
// once per row and reads its values with QFETCH. Each test builds its own processor, so none
// depends on another's state.
class TestBlockProcessor : public QObject {
  Q_OBJECT

 private slots:
  void blocks_match_one_piece_data();
  void blocks_match_one_piece();
  void constant_input_has_no_transient();
  void filter_off_copies_bit_for_bit();
  void filter_on_without_coefficients_copies();
  void off_then_on_resumes_data();
  void off_then_on_resumes();
  void single_coefficient();
  void last_shorter_block();
  void states_of_the_wrong_length_are_not_touched();
  void unprepared_processor_copies_and_captures();
  void one_spectrum_per_ring_per_block();
  void output_spectrum_of_a_copy();
  void status_flags_write_one_line();
  void status_line_format_data();
  void status_line_format();
  void status_line_truncates();
};

void TestBlockProcessor::blocks_match_one_piece_data() {
  QTest::addColumn<int>("taps");
  QTest::newRow("3 taps, direct form") << 3;
  QTest::newRow("101 taps") << 101;
  QTest::newRow("2049 taps") << 2049;
  QTest::newRow("10001 taps") << 10001;
}

// Feeds six blocks one by one and compares them with the reference run over the whole signal in a
// single pass. A seam at a block edge, or history lost between calls, shows up as an output
// difference; the final states are compared as well.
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
  const char* names[] = {"left", "right"};
  const std::vector<double>* states[] = {&stream.state_left, &stream.state_right};
  // Index 0 is left and 1 is right, in the names, the states and reference::channel alike, so
  // swapped channels would fail too.
  for (std::size_t c = 0; c < 2; ++c) {
    const reference::Filtered expected = reference::transposed_direct_form(
        b, reference::channel(in, c), ostrel::steady_state(b));
    const QString output_fault =
        compare_output(reference::channel(out, c), expected.output, names[c]);
    QVERIFY2(output_fault.isEmpty(), qPrintable(output_fault));
    const QString state_fault = compare_state(*states[c], expected.state, names[c]);
    QVERIFY2(state_fault.isEmpty(), qPrintable(state_fault));
  }
}

// For a constant input of 1.0 a settled filter puts out the sum of its coefficients. Since the
// states begin settled, the very first sample must already have that value; starting from zeros
// would give a ramp in while the filter fills.
void TestBlockProcessor::constant_input_has_no_transient() {
  for (std::int64_t taps : {101, 10001}) {
    const std::vector<double> b = bandpass(taps);
    double gain = 0.0;
    for (double v : b) {
      gain += v;
    }
    // Two channels times two blocks, so the second call also checks that the state stays at its
    // fixed point.
    const std::vector<float> in(2 * 2 * frames, 1.0F);
    std::vector<float> out(in.size());
    Stream stream(b);
    stream.block(in, out, 0, frames, true);
    stream.block(in, out, frames, frames, true);
    for (std::size_t i = 0; i < out.size(); ++i) {
      QVERIFY2(std::abs(static_cast<double>(out[i]) - gain) < 1e-6,
               qPrintable(QStringLiteral("%1 taps: sample %2 = %3, DC gain %4")
                              .arg(taps)
                              .arg(i)
                              .arg(static_cast<double>(out[i]), 0, 'g', 9)
                              .arg(gain, 0, 'g', 9)));
    }
  }
}

// With the filter off, the samples must come through unchanged and the states must not advance.
// memcmp compares bits, which matters because == would call -0.0 and 0.0 equal.
void TestBlockProcessor::filter_off_copies_bit_for_bit() {
  std::vector<float> in = reference::noise(2 * frames, 7);
  // Values a filter or a conversion through double would change.
  in[0] = 1e-45F;
  // Negative zero compares equal to zero, so a lost sign is visible only in the bits. The
  // neighbours cover other losses: 1e-45 is subnormal and vanishes if flushed to zero, 3.4e38 is
  // just under the largest float, and 1.5 would not survive clipping to the range -1 to 1.
  in[1] = -0.0F;
  in[2] = 3.4e38F;
  in[3] = 1.5F;
  for (std::int64_t taps : {3, 10001}) {
    const std::vector<double> b = bandpass(taps);
    Stream stream(b);
    // Moves one value in each state away from the steady state, at the front on the left and at
    // the back on the right, so that a reset to the steady state would be noticed as well as an
    // advance.
    stream.state_left[0] = 0.25;
    stream.state_right.back() = -0.5;
    const std::vector<double> left_before = stream.state_left;
    const std::vector<double> right_before = stream.state_right;
    // Filled with 9.0 so that samples the copy failed to write do not pass for silence.
    std::vector<float> out(in.size(), 9.0F);
    stream.block(in, out, 0, frames, false);
    QVERIFY2(std::memcmp(in.data(), out.data(), in.size() * sizeof(float)) == 0,
             qPrintable(QStringLiteral("%1 taps: the copy differs").arg(taps)));
    // Exact equality, without a tolerance: the states must not have been written with different
    // values at all.
    QVERIFY(stream.state_left == left_before);
    QVERIFY(stream.state_right == right_before);
  }
}

// An active filter with an empty coefficient list falls back to the copy. The states are given two
// values and one value, lengths that fit nothing, to show that they are neither resized nor
// altered.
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
  QTest::newRow("3 taps, direct form") << 3;
  QTest::newRow("1001 taps") << 1001;
  QTest::newRow("10001 taps") << 10001;
}

// On for two blocks, off for two, on for two: the filtered blocks are one
// unbroken filtering of the blocks that were filtered.
void TestBlockProcessor::off_then_on_resumes() {
  QFETCH(int, taps);
  const std::vector<double> b = bandpass(taps);
  const std::vector<float> in = reference::noise(2 * 6 * frames, 13);
  std::vector<float> out(in.size());
  Stream stream(b);
  // Blocks 2 and 3 are the copied ones; the ranges cut out below depend on this pattern.
  const bool active[] = {true, true, false, false, true, true};
  for (std::size_t k = 0; k < 6; ++k) {
    stream.block(in, out, k * frames, frames, active[k]);
  }
  // Block n starts at float 2 * n * frames, so this range runs from the start of block 2 to the
  // start of block 4.
  const std::vector<float> copied_in(in.begin() + 2 * 2 * frames, in.begin() + 2 * 4 * frames);
  const std::vector<float> copied_out(out.begin() + 2 * 2 * frames,
                                      out.begin() + 2 * 4 * frames);
  QVERIFY2(copied_in == copied_out, "the blocks with the filter off are not copies");

  // Joins blocks 0 and 1 directly to blocks 4 and 5, in input and output alike. If the states
  // stood still during the copied blocks, the joined output equals one continuous filtering of the
  // joined input.
  std::vector<float> filtered_in(in.begin(), in.begin() + 2 * 2 * frames);
  filtered_in.insert(filtered_in.end(), in.begin() + 2 * 4 * frames, in.end());
  std::vector<float> filtered_out(out.begin(), out.begin() + 2 * 2 * frames);
  filtered_out.insert(filtered_out.end(), out.begin() + 2 * 4 * frames, out.end());
  const char* names[] = {"left", "right"};
  const std::vector<double>* states[] = {&stream.state_left, &stream.state_right};
  for (std::size_t c = 0; c < 2; ++c) {
    const reference::Filtered expected = reference::transposed_direct_form(
        b, reference::channel(filtered_in, c), ostrel::steady_state(b));
    const QString output_fault =
        compare_output(reference::channel(filtered_out, c), expected.output, names[c]);
    QVERIFY2(output_fault.isEmpty(), qPrintable(output_fault));
    // The output could match while the state had drifted slightly, so the state at the end is
    // checked separately.
    const QString state_fault = compare_state(*states[c], expected.state, names[c]);
    QVERIFY2(state_fault.isEmpty(), qPrintable(state_fault));
  }
}

// One tap needs no history, so the state is empty, and an empty state must still count as fitting
// the coefficients or the block would be copied.
void TestBlockProcessor::single_coefficient() {
  const std::vector<double> b = bandpass(1);
  QCOMPARE(b, (std::vector<double>{1.0}));
  const std::vector<float> in = reference::noise(2 * frames, 17);
  std::vector<float> out(in.size());
  // Uses 0.75 and not the designed 1.0, because a gain of one could not be told apart from the
  // copy.
  Stream stream({0.75});
  QVERIFY(stream.state_left.empty());
  stream.block(in, out, 0, frames, true);
  for (std::size_t i = 0; i < in.size(); ++i) {
    // The product is formed in double and rounded to float once. QCOMPARE on floats allows a small
    // relative error, so this is not a bit comparison.
    QCOMPARE(out[i], static_cast<float>(0.75 * static_cast<double>(in[i])));
  }
  QVERIFY(stream.state_left.empty());
  QVERIFY(stream.state_right.empty());
}

// A file's last block is shorter than the prepared length: it is filtered like
// the others and still gives one spectrum of the full length to each ring.
void TestBlockProcessor::last_shorter_block() {
  const std::vector<double> b = bandpass(1001);
  // Two full blocks and a rest of 1000 frames; the reference filters all of it in one pass.
  const std::size_t total = 2 * frames + 1000;
  const std::vector<float> in = reference::noise(2 * total, 19);
  std::vector<float> out(in.size());
  Stream stream(b);
  stream.block(in, out, 0, frames, true);
  stream.block(in, out, frames, frames, true);
  stream.block(in, out, 2 * frames, 1000, true);
  QCOMPARE(stream.spectrum_input.size(), std::size_t{3});
  // Index 2 is the entry of the short block. It still has `frames` values although only 1000
  // frames came in.
  QCOMPARE(stream.spectrum_output.at(2).size(), frames);
  for (double v : stream.spectrum_output.at(2)) {
    // A NaN fails both comparisons, so this also rules out undefined values from the part of the
    // block that had no samples.
    QVERIFY2(v >= ostrel::output_floor_db && v <= 0.0, qPrintable(QString::number(v)));
  }
  for (std::size_t c = 0; c < 2; ++c) {
    const reference::Filtered expected = reference::transposed_direct_form(
        b, reference::channel(in, c), ostrel::steady_state(b));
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
  // Only the left state is made wrong, 10 values against 101 taps, while the right one still fits.
  // The whole interleaved block must nevertheless be a copy, so one misfit turns filtering off for
  // both channels.
  stream.state_left.assign(10, 0.5);
  stream.block(in, out, 0, frames, true);
  QVERIFY(std::memcmp(in.data(), out.data(), in.size() * sizeof(float)) == 0);
  QCOMPARE(stream.state_left, std::vector<double>(10, 0.5));
}

// process() is called without prepare(), with empty states and the filter switched on. Audio must
// still pass through, and capturing the spectrum must not depend on coefficients having been set.
void TestBlockProcessor::unprepared_processor_copies_and_captures() {
  const std::vector<float> in = reference::noise(2 * frames, 22);
  std::vector<float> out(in.size());
  BlockProcessor processor;
  ostrel::SpectrumRing spectrum_input(frames);
  ostrel::SpectrumRing spectrum_output(frames);
  std::mutex spectrum_lock;
  processor.process(in.data(), out.data(), frames, 0, true, {}, {}, spectrum_input,
                    spectrum_output, spectrum_lock);
  QVERIFY(std::memcmp(in.data(), out.data(), in.size() * sizeof(float)) == 0);
  QCOMPARE(spectrum_input.size(), std::size_t{1});
  ostrel::DbSpectrum reference_spectrum(frames);
  std::vector<double> expected(frames);
  // The start at in.data() with a stride of 2 picks the left channel, the one the rings record.
  reference_spectrum.compute(in.data(), 2, ostrel::input_floor_db, ostrel::input_ceiling_db,
                             expected);
  const std::span<const double> entry = spectrum_input.at(0);
  // The values must be identical, since both sides run the same computation on the same samples.
  // The form with two end iterators also fails if the lengths differ.
  QVERIFY(std::equal(entry.begin(), entry.end(), expected.begin(), expected.end()));
}

// Runs seven blocks through rings that keep five entries, so the last two calls have to push out
// the oldest.
void TestBlockProcessor::one_spectrum_per_ring_per_block() {
  const std::vector<float> in = reference::noise(2 * 7 * frames, 23);
  std::vector<float> out(in.size());
  Stream stream(bandpass(101));
  ostrel::DbSpectrum reference_spectrum(frames);
  std::vector<double> expected(frames);
  for (std::size_t k = 0; k < 7; ++k) {
    stream.block(in, out, k * frames, frames, true);
    // The size grows by one per block and then stays: 3 after k = 2, 5 after k = 4, and still 5
    // after k = 6.
    QCOMPARE(stream.spectrum_input.size(), std::min<std::size_t>(k + 1, 5));
    QCOMPARE(stream.spectrum_output.size(), std::min<std::size_t>(k + 1, 5));
    reference_spectrum.compute(in.data() + 2 * k * frames, 2, ostrel::input_floor_db,
                               ostrel::input_ceiling_db, expected);
    // The newest entry sits at the last index, also once the ring is full.
    const std::span<const double> input_entry =
        stream.spectrum_input.at(stream.spectrum_input.size() - 1);
    QVERIFY2(std::equal(input_entry.begin(), input_entry.end(), expected.begin()),
             qPrintable(QStringLiteral("block %1: input spectrum is not that of the left input")
                            .arg(k)));
    // Taken from out after the call, so it is the spectrum of the filtered signal, with the
    // output's own floor and ceiling.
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
    // Gives 100 whole periods over the block, so the wave joins up with itself at the edges. One
    // strong tone leaves other bins quiet enough to fall below the input floor, which this test
    // needs.
    const double phase = 2.0 * std::numbers::pi * 100.0 * static_cast<double>(t) / frames;
    in[2 * t] = static_cast<float>(0.8 * std::sin(phase));
    // The right channel gets a different signal, a constant, from the sine on the left that is
    // being measured.
    in[2 * t + 1] = 0.1F;
  }
  std::vector<float> out(in.size());
  Stream stream(bandpass(101));
  stream.block(in, out, 0, frames, false);
  const std::span<const double> input = stream.spectrum_input.at(0);
  const std::span<const double> output = stream.spectrum_output.at(0);
  // Guards against an empty success: if every bin lay above the input floor, the else branch would
  // never run and the lower output floor would go untested.
  bool below_input_floor = false;
  for (std::size_t k = 0; k < frames; ++k) {
    // Above the floor the input value has not been clamped from below, so the two must be exactly
    // equal. At the floor the true level is hidden, and the output may be anywhere between the two
    // floors.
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

// Points the status output at a pipe to see what a call writes: nothing for flags of zero, and a
// single line for two flags at once.
void TestBlockProcessor::status_flags_write_one_line() {
  Pipe pipe;
  QVERIFY(pipe.fds[0] >= 0);
  const std::vector<float> in = reference::noise(2 * frames, 29);
  std::vector<float> out(in.size());
  Stream stream(bandpass(101));
  // The processor gets the write end, while drain() reads the other. The pipe is declared before
  // the stream, so it is destroyed after it.
  stream.processor.set_status_fd(pipe.fds[1]);

  stream.block(in, out, 0, frames, false, 0);
  QCOMPARE(pipe.drain(), std::string());

  stream.block(in, out, 0, frames, false, paInputOverflow | paOutputUnderflow);
  const std::string line = pipe.drain();
  // The count comes first on purpose: && stops there for an empty string, on which back() would be
  // undefined.
  QVERIFY2(std::count(line.begin(), line.end(), '\n') == 1 && line.back() == '\n',
           line.c_str());
  QVERIFY2(line.find("paInputOverflow") != std::string::npos, line.c_str());
  QVERIFY2(line.find("paOutputUnderflow") != std::string::npos, line.c_str());
  // The flags that were not set must not be named either.
  QVERIFY2(line.find("paInputUnderflow") == std::string::npos, line.c_str());
  QVERIFY2(line.find("paOutputOverflow") == std::string::npos, line.c_str());
  QVERIFY2(line.find("paPrimingOutput") == std::string::npos, line.c_str());
  // The block itself is processed like any other.
  QCOMPARE(stream.spectrum_input.size(), std::size_t{2});
  // Both calls count, the one without flags and the one with them, hence two entries.
  QCOMPARE(stream.spectrum_output.size(), std::size_t{2});
  QVERIFY(std::memcmp(in.data(), out.data(), in.size() * sizeof(float)) == 0);
}

// Each row pairs a flag word with the names expected in the line. PortAudio's five flags take the
// lowest five bits, so 0x100 matches none: alone it yields no line, and together with known flags
// it must not disturb their names.
void TestBlockProcessor::status_line_format_data() {
  QTest::addColumn<qulonglong>("flags");
  QTest::addColumn<QStringList>("named");

  QTest::newRow("none") << qulonglong{0} << QStringList{};
  QTest::newRow("unknown bit only") << qulonglong{0x100} << QStringList{};
  QTest::newRow("input underflow") << qulonglong{paInputUnderflow}
                                   << QStringList{"paInputUnderflow"};
  QTest::newRow("input overflow") << qulonglong{paInputOverflow}
                                  << QStringList{"paInputOverflow"};
  QTest::newRow("output underflow") << qulonglong{paOutputUnderflow}
                                    << QStringList{"paOutputUnderflow"};
  QTest::newRow("output overflow") << qulonglong{paOutputOverflow}
                                   << QStringList{"paOutputOverflow"};
  QTest::newRow("priming output") << qulonglong{paPrimingOutput}
                                  << QStringList{"paPrimingOutput"};
  QTest::newRow("all, with an unknown bit")
      << qulonglong{paInputUnderflow | paInputOverflow | paOutputUnderflow | paOutputOverflow |
                    paPrimingOutput | 0x100}
      << QStringList{"paInputUnderflow", "paInputOverflow", "paOutputUnderflow",
                     "paOutputOverflow", "paPrimingOutput"};
}

void TestBlockProcessor::status_line_format() {
  QFETCH(qulonglong, flags);
  QFETCH(QStringList, named);
  std::array<char, 256> buffer{};
  const std::size_t length = ostrel::format_status_line(flags, buffer);
  // Built from the returned length, so the test does not rely on a terminating zero in the buffer.
  const QString line = QString::fromLatin1(buffer.data(), static_cast<qsizetype>(length));
  // No known flag means length 0, not a bare newline; the checks below assume a line and are
  // skipped.
  if (named.isEmpty()) {
    QVERIFY2(length == 0, qPrintable(line));
    return;
  }
  QVERIFY2(line.endsWith('\n') && line.count('\n') == 1, qPrintable(line));
  const QStringList all{"paInputUnderflow", "paInputOverflow", "paOutputUnderflow",
                        "paOutputOverflow", "paPrimingOutput"};
  for (const QString& name : all) {
    // Splitting at everything that is not a letter compares whole words, whatever separators the
    // line uses. All five names are looked up, so a superfluous name fails just like a missing
    // one.
    const bool found = line.split(QRegularExpression("[^A-Za-z]+")).contains(name);
    QVERIFY2(found == named.contains(name),
             qPrintable(QStringLiteral("%1 %2 in \"%3\"")
                            .arg(name, found ? "named" : "missing", line.trimmed())));
  }
}

// When the buffer is too small, the text is cut but the line still ends in a newline, which takes
// the last place. The five names alone need far more than 12 characters, so the first case is sure
// to overflow.
void TestBlockProcessor::status_line_truncates() {
  const unsigned long all =
      paInputUnderflow | paInputOverflow | paOutputUnderflow | paOutputOverflow | paPrimingOutput;
  std::array<char, 12> small{};
  small.fill('#');
  const std::size_t length = ostrel::format_status_line(all, small);
  // The returned length is what was stored, 12, not what the full line would have needed.
  QCOMPARE(length, small.size());
  QCOMPARE(small.back(), '\n');
  std::array<char, 1> tiny{'#'};
  // With room for one character, only the newline remains; with an empty span, nothing can be
  // stored and the length is 0.
  QCOMPARE(ostrel::format_status_line(all, tiny), std::size_t{1});
  QCOMPARE(tiny[0], '\n');
  QCOMPARE(ostrel::format_status_line(all, std::span<char>()), std::size_t{0});
}

// Supplies a main() with a QCoreApplication, so the tests run without a display. The .moc include
// has to follow because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestBlockProcessor)
#include "test_block_processor.moc"
