// SPDX-License-Identifier: GPL-3.0-or-later
// The renderer's filter in process: jobs of several chunks, on one or two
// channels, each on its own thread, against the plain reference over the whole
// signal in one piece.
#include "dsp/block_processor.h"
#include "dsp/spectrum_pair_ring.h"
#include "dsp/bandpass_design.h"
#include "settings/filter_fields.h"
#include "render/interleaved_filter.h"
#include "sound_files.h"

#include <QTest>

#include <cmath>
#include <cstring>
#include <memory>

using ostrel::render::InterleavedFilter;

// Feeds generated sounds through InterleavedFilter and checks the output in two ways. The first
// cuts a sound into jobs, runs each with start and wait, and holds every sample to a
// double-precision reference worked out over the uncut signal. The second gives one sound to
// BlockProcessor block by block and to the filter in a single call, and asks for identical bits.
// Both take their coefficients from the same 200 to 2000 Hz band-pass design at 48000 Hz, so only
// the way of filtering differs.
class TestInterleavedFilter : public QObject {
  Q_OBJECT

 private slots:
  void jobs_match_one_piece_data();
  void jobs_match_one_piece();
  void as_live_plays_what_the_window_plays_data();
  void as_live_plays_what_the_window_plays();
};

void TestInterleavedFilter::jobs_match_one_piece_data() {
  QTest::addColumn<int>("channels");
  QTest::addColumn<QString>("taps");
  QTest::addColumn<QList<int>>("jobs");  // frames per job, in order
  QTest::addColumn<bool>("in_place");
  QTest::addColumn<bool>("as_live");
  QTest::addColumn<bool>("length_known");  // the filter is told the frames to come

  // The sizes add up to 70536 frames. Where the jobs meet, the output still depends on frames of
  // the job before, so a filter that forgot its past between jobs would differ from the reference
  // just after frame 32768.
  QTest::newRow("offline, stereo, 101 taps, chunks and a short end")
      << 2 << "101" << QList<int>{32768, 32768, 5000} << true << false << false;
  QTest::newRow("as live, stereo, 101 taps, chunks and a short end")
      << 2 << "101" << QList<int>{32768, 32768, 5000} << true << true << false;
  QTest::newRow("offline, stereo, 10001 taps, chunks and a short end")
      << 2 << "10001" << QList<int>{32768, 32768, 5000} << true << false << false;
  QTest::newRow("as live, stereo, 10001 taps, chunks and a short end")
      << 2 << "10001" << QList<int>{32768, 32768, 5000} << true << true << false;
  QTest::newRow("offline, mono, 10001 taps") << 1 << "10001" << QList<int>{32768, 2049} << true << false << false;
  QTest::newRow("as live, mono, 10001 taps") << 1 << "10001" << QList<int>{32768, 2049} << true << true << false;
  // The last job is a single frame, the smallest the loop can hand over.
  QTest::newRow("offline, stereo, separate buffers") << 2 << "1001" << QList<int>{4096, 4096, 1} << false << false << false;
  QTest::newRow("as live, stereo, separate buffers") << 2 << "1001" << QList<int>{4096, 4096, 1} << false << true << false;
  QTest::newRow("offline, stereo, one job of many blocks") << 2 << "1001" << QList<int>{20001} << true << false << false;
  QTest::newRow("as live, stereo, one job of many blocks") << 2 << "1001" << QList<int>{20001} << true << true << false;
  QTest::newRow("offline, single tap") << 2 << "1" << QList<int>{2048, 100} << true << false << false;
  QTest::newRow("as live, single tap") << 2 << "1" << QList<int>{2048, 100} << true << true << false;
  // Short enough to be summed directly, in one job or in several.
  QTest::newRow("offline, stereo, 101 taps, a short file of known length")
      << 2 << "101" << QList<int>{5000} << true << false << true;
  QTest::newRow("offline, stereo, 101 taps, known length in two jobs, separate buffers")
      << 2 << "101" << QList<int>{3000, 2000} << false << false << true;
  QTest::newRow("offline, mono, 1001 taps, known length") << 1 << "1001" << QList<int>{1500} << true << false << true;
  // The sums go four frames at a time: jobs that four does not divide end in
  // one to three frames summed alone.
  QTest::newRow("offline, stereo, 101 taps, known length in jobs that four does not divide")
      << 2 << "101" << QList<int>{2999, 2002, 1} << false << false << true;
  QTest::newRow("as live, stereo, 101 taps, known length") << 2 << "101" << QList<int>{5000} << true << true << true;
}

// Runs one filter over all the jobs of a row and compares the joined output with the reference, so
// the cuts between jobs must leave no trace.
void TestInterleavedFilter::jobs_match_one_piece() {
  QFETCH(int, channels);
  QFETCH(QString, taps);
  QFETCH(QList<int>, jobs);
  QFETCH(bool, in_place);
  QFETCH(bool, as_live);
  QFETCH(bool, length_known);

  // Counted in frames, not samples. It is both the length of the sound and, where length_known is
  // set, the length told to the filter, so the two agree.
  int total = 0;
  for (const int frames : jobs) {
    total += frames;
  }
  const Sound sound = test_sound(channels, 48000, total, 42);
  const ostrel::BandpassDesign design = ostrel::design_bandpass_from_texts(u"200", u"2000", taps, 48000);
  QVERIFY(!design.refusal);
  // Both modes give the causal output; offline starts from silence, as live
  // from the live start.
  const std::vector<double> reference = reference_filter(
      design.coeffs, sound.samples, channels, as_live ? ReferenceStart::live : ReferenceStart::silence);

  // A copy, because in-place rows overwrite it with the output. The reference is computed from
  // sound.samples before that.
  std::vector<float> buffer = sound.samples;
  std::vector<float> output(buffer.size());
  // The filter is built once, outside the loop, so that what it keeps carries over from job to
  // job. Rows without a known length pass -1 in place of the frame count.
  InterleavedFilter filter(design.coeffs, channels,
                           as_live ? ostrel::render::RenderMode::as_live : ostrel::render::RenderMode::offline,
                           length_known ? total : -1);
  // Counts interleaved samples while the jobs count frames: after a stereo job of 3000 frames the
  // next one begins at sample 6000.
  std::size_t offset = 0;
  for (const int frames : jobs) {
    float* out = (in_place ? buffer.data() : output.data()) + offset;
    // A job runs on threads of its own, so wait must come before the next start and before the
    // output is read.
    filter.start(buffer.data() + offset, out, static_cast<std::size_t>(frames));
    filter.wait();
    offset += static_cast<std::size_t>(frames * channels);
  }
  const std::vector<float>& result = in_place ? buffer : output;

  for (std::size_t i = 0; i < result.size(); ++i) {
    const double difference = std::abs(static_cast<double>(result[i]) - reference[i]);
    // Written as a negated "within" so that a NaN fails too: NaN <= 1e-6 is false, whereas a plain
    // "difference > 1e-6" would let it pass.
    if (!(difference <= 1e-6)) {
      QFAIL(qPrintable(QStringLiteral("frame %1 channel %2: filtered %3, reference %4")
                           .arg(i / static_cast<std::size_t>(channels))
                           .arg(i % static_cast<std::size_t>(channels))
                           .arg(static_cast<double>(result[i]), 0, 'g', 9)
                           .arg(reference[i], 0, 'g', 9)));
    }
  }
}

void TestInterleavedFilter::as_live_plays_what_the_window_plays_data() {
  QTest::addColumn<QString>("taps");
  QTest::newRow("101 taps") << "101";
  QTest::newRow("10001 taps") << "10001";
}

// The window's own block processor, connected with the filter ticked, over the
// same stereo sound in the stream's blocks: --as-live gives the very same bits.
void TestInterleavedFilter::as_live_plays_what_the_window_plays() {
  QFETCH(QString, taps);

  const std::size_t block = ostrel::BlockProcessor::block_frames;
  // The 300 frames past twelve full blocks mean the length need not be a whole number of blocks;
  // std::min below cuts the last pass to what is left.
  const std::size_t frames = 12 * block + 300;
  const Sound sound = test_sound(2, 48000, static_cast<std::int64_t>(frames), 21);
  const ostrel::BandpassDesign design = ostrel::design_bandpass_from_texts(u"200", u"2000", taps, 48000);
  QVERIFY(!design.refusal);

  ostrel::BlockProcessor processor;
  processor.prepare(design.coeffs);
  // Both channels begin from the same steady state. The states, the processor and the ring live
  // outside the loop so that every block works on the same objects; made anew inside it, they
  // would lose the past at each block.
  std::vector<double> state_left = ostrel::steady_state(design.coeffs);
  std::vector<double> state_right = state_left;
  const auto spectra = std::make_unique<ostrel::SpectrumPairRing>();
  std::vector<float> played(sound.samples.size());
  for (std::size_t first = 0; first < frames; first += block) {
    const std::size_t count = std::min(block, frames - first);
    // The pointers step by two samples a frame, as the stereo sound is interleaved, while count
    // stays in frames.
    processor.process(sound.samples.data() + 2 * first, played.data() + 2 * first, count, 0, true, state_left,
                      state_right, *spectra);
  }

  std::vector<float> rendered(sound.samples.size());
  InterleavedFilter filter(design.coeffs, 2, ostrel::render::RenderMode::as_live);
  // One call covers all the frames that the loop above passed in pieces, so equal bits also show
  // that the result does not hang on how the sound was divided.
  filter.process(sound.samples.data(), rendered.data(), frames);

  for (std::size_t i = 0; i < played.size(); ++i) {
    // Compares the bytes, not the values: 0.0f and -0.0f are equal to == but fail here. No
    // tolerance is meant.
    if (std::memcmp(&played[i], &rendered[i], sizeof(float)) != 0) {
      QFAIL(qPrintable(QStringLiteral("frame %1 channel %2: rendered %3, played %4")
                           .arg(i / 2)
                           .arg(i % 2)
                           .arg(static_cast<double>(rendered[i]), 0, 'g', 9)
                           .arg(static_cast<double>(played[i]), 0, 'g', 9)));
    }
  }
}

QTEST_GUILESS_MAIN(TestInterleavedFilter)
#include "test_interleaved_filter.moc"
