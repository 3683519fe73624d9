// SPDX-License-Identifier: GPL-3.0-or-later
// ostrel-render --plot: the numbers that the picture draws (the designed
// response, the averaged spectra of the demo's signal before and after the
// filter), the PNG and SVG files that the real executable writes, and its
// refusals of a plot that cannot be written.
#include "dsp/phase_design.h"
#include "options/phase_option.h"
#include "plot_data.h"
#include "render/render_plot.h"
#include "settings/filter_fields.h"
#include "sound_files.h"
#include "welch_spectrum.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <sndfile.h>

#include <cmath>
#include <numbers>
#include <random>

namespace {

using ostrel::plot::FilterResponse;
using ostrel::plot::PlotData;

// Starts out as a failed run: status -1 and CrashExit. A run that is cut short keeps these values
// and so fails the callers' checks on the status.
struct RunResult {
  int exit_code = -1;
  QProcess::ExitStatus exit_status = QProcess::CrashExit;
  QString out;
  QString err;
};

// Runs the built executable and waits for it. The folder becomes its working directory, so the
// rows can use plain relative names such as "p.png" and find them again in that folder's listing.
RunResult run_render(const QStringList& args, const QString& folder) {
  QProcess process;
  process.setWorkingDirectory(folder);
  process.start(QStringLiteral(OSTREL_RENDER_EXE), args);
  RunResult result;
  if (!process.waitForFinished(120'000)) {
    process.kill();
    // The second wait lets the killed process end before the QProcess object is destroyed.
    process.waitForFinished();
    result.err = QStringLiteral("<did not finish in 120 s>");
    return result;
  }
  result.exit_code = process.exitCode();
  result.exit_status = process.exitStatus();
  result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
  result.err = QString::fromLocal8Bit(process.readAllStandardError());
  return result;
}

QString describe(const RunResult& result) {
  return QStringLiteral("exit %1 (%2), stderr '%3'")
      .arg(result.exit_code)
      .arg(result.exit_status == QProcess::NormalExit ? "normal" : "crashed", result.err);
}

// Goes through texts, the way the command line's values do. QString::number writes a double with
// six significant digits, enough for the cut-offs used here, such as 20000. An empty result means
// that the design was refused.
std::vector<double> design(double low, double high, int taps, int sample_rate) {
  const ostrel::BandpassDesign result = ostrel::design_bandpass_from_texts(
      QString::number(low), QString::number(high), QString::number(taps), sample_rate);
  return result.refusal ? std::vector<double>{} : result.coeffs;
}

// Gives the index of the point nearest in ratio, not in hertz: seen from 100 Hz, 50 Hz and 200 Hz
// are equally far. Of two equally near points the earlier one stays. The frequencies and hz must
// be above zero for the logarithm, and the list must not be empty if the index is to be used.
std::size_t nearest_point(const std::vector<double>& frequencies, double hz) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < frequencies.size(); ++i) {
    if (std::abs(std::log(frequencies[i] / hz)) < std::abs(std::log(frequencies[best] / hz))) {
      best = i;
    }
  }
  return best;
}

// Collects the text between the tags and puts a line break after each run, so neighbouring labels
// do not join into words that the picture does not show. parse_error is written on failure alone,
// so the caller must pass it empty.
QString svg_text(const QByteArray& svg, QString* parse_error) {
  QXmlStreamReader reader(svg);
  QString text;
  // atEnd() also turns true on malformed XML. The loop therefore ends on a broken file, and
  // hasError() below tells the two endings apart.
  while (!reader.atEnd()) {
    if (reader.readNext() == QXmlStreamReader::Characters) {
      text += reader.text();
      text += QLatin1Char('\n');
    }
  }
  if (reader.hasError()) {
    *parse_error = QStringLiteral("line %1: %2").arg(reader.lineNumber()).arg(reader.errorString());
  }
  return text;
}

// The signal of `make demo`: quiet white noise (-18 dB) with a 1031.25 Hz tone
// inside the 200-2000 Hz band and a 3515.625 Hz tone outside it, all 10 dB
// down, the same on both channels.
Sound demo_sound(double seconds) {
  Sound sound;
  sound.channels = 2;
  sound.sample_rate = 48000;
  sound.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  // The 20 s used below give 960000 frames, hence 1920000 samples for the two interleaved
  // channels.
  const auto frames = static_cast<std::size_t>(seconds * sound.sample_rate);
  sound.samples.resize(frames * 2);
  // The fixed seed repeats the same noise on each run, so a failure can be reproduced.
  std::mt19937 random(20261216);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  const double noise = std::pow(10.0, -18.0 / 20.0);
  // The factors are about 0.126 for the noise and 0.316 for the gain. The sum can peak at 0.316 *
  // (0.126 + 1 + 1), about 0.67, which stays under full scale.
  const double gain = std::pow(10.0, -10.0 / 20.0);
  for (std::size_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / sound.sample_rate;
    const double value =
        gain * (noise * uniform(random) + std::sin(2.0 * std::numbers::pi * 1031.25 * t) +
                std::sin(2.0 * std::numbers::pi * 3515.625 * t));
    sound.samples[2 * n] = static_cast<float>(value);
    sound.samples[2 * n + 1] = static_cast<float>(value);
  }
  return sound;
}

}  // namespace

// Two kinds of test stand side by side. Some call the plot code directly and check its numbers
// against values worked out here; others start the real executable in a temporary folder and look
// at its files, exit status and standard error. render_takes_away_what_the_filter_stops joins the
// two: it runs the renderer, then computes the plot's data from the files read and written.
class TestRenderPlot : public QObject {
  Q_OBJECT

 private slots:
  void response_crosses_minus_6db_at_the_cutoffs_data();
  void response_crosses_minus_6db_at_the_cutoffs();
  void welch_spectrum_reads_a_sine_at_its_level_data();
  void welch_spectrum_reads_a_sine_at_its_level();
  void welch_spectrum_is_the_same_in_any_pieces();
  void render_takes_away_what_the_filter_stops();
  void shows_the_played_filters_group_delay_data();
  void shows_the_played_filters_group_delay();
  void writes_pictures_data();
  void writes_pictures();
  void refuses_a_plot_that_cannot_be_written_data();
  void refuses_a_plot_that_cannot_be_written();
};

void TestRenderPlot::response_crosses_minus_6db_at_the_cutoffs_data() {
  QTest::addColumn<double>("low");
  QTest::addColumn<double>("high");
  QTest::addColumn<int>("taps");
  QTest::addColumn<int>("rate");
  QTest::newRow("window default, 1001 taps") << 200.0 << 2000.0 << 1001 << 48000;
  // The upper cut-off lies close to half the rate, 4000 Hz, so this row tries the end of the
  // frequency axis.
  QTest::newRow("telephone band at 8 kHz") << 300.0 << 3400.0 << 101 << 8000;
  QTest::newRow("narrow band, many taps") << 1000.0 << 1200.0 << 4001 << 44100;
  QTest::newRow("wide band at 96 kHz") << 50.0 << 20000.0 << 8001 << 96000;
}

// The curve drawn crosses -6 dB within one plotted point of each cut-off, the
// labelled -6 dB points lie between the same two points, and inside the band,
// a transition width away from its edges, the gain is 0 dB within 0.1 dB.
void TestRenderPlot::response_crosses_minus_6db_at_the_cutoffs() {
  QFETCH(double, low);
  QFETCH(double, high);
  QFETCH(int, taps);
  QFETCH(int, rate);
  const std::vector<double> coeffs = design(low, high, taps, rate);
  QVERIFY(!coeffs.empty());
  // The same frequencies serve for the response and for the search below, so an index means the
  // same point in both.
  const std::vector<double> frequencies = ostrel::plot::plot_frequencies(rate);
  QCOMPARE(frequencies.front(), 10.0);
  QCOMPARE(frequencies.back(), rate / 2.0);
  const FilterResponse response =
      ostrel::plot::filter_response(coeffs, low, high, rate, frequencies);
  QCOMPARE(response.db.size(), frequencies.size());

  // Handles both edges in one loop. At the low cut-off the gain rises through -6 dB, at the high
  // one it falls, and the last member of the tuple says which.
  for (const auto& [cutoff, realised, rising] :
       {std::tuple{low, response.low_minus_6db, true},
        std::tuple{high, response.high_minus_6db, false}}) {
    const std::size_t at = nearest_point(frequencies, cutoff);
    // The crossing between two neighbouring points, searched outward from the cut-off.
    std::optional<std::size_t> crossing;
    // The start is clamped because at - 2 would wrap round for an unsigned index below 2. The
    // first condition keeps i + 1, which the body reads, inside the list.
    for (std::size_t i = at > 2 ? at - 2 : 0; i + 1 < frequencies.size() && i <= at + 2; ++i) {
      // For the rising edge this asks for a point below -6 dB followed by one that is not; for the
      // falling edge, for the reverse. A crossing in the wrong direction is not taken.
      if ((response.db[i] < -6.0) == rising && (response.db[i + 1] < -6.0) != rising) {
        crossing = i;
      }
    }
    // The search looks two points to either side, but the pair found must include the nearest
    // point: crossing is at - 1 or at.
    QVERIFY2(crossing && *crossing + 1 >= at && *crossing <= at,
             qPrintable(
                 QStringLiteral(
                     "cut-off %1 Hz (point %2): no -6 dB crossing next to it; gains %3, %4, %5 dB")
                     .arg(cutoff)
                     .arg(at)
                     .arg(response.db[at - 1])
                     .arg(response.db[at])
                     .arg(response.db[at + 1])));
    // The labelled point is optional and is tested before it is read. It must lie between the same
    // two plotted points where the curve crosses.
    QVERIFY2(
        realised && *realised >= frequencies[*crossing] && *realised <= frequencies[*crossing + 1],
        qPrintable(QStringLiteral("cut-off %1 Hz: -6 dB point %2 Hz, expected between %3 and %4 Hz")
                       .arg(cutoff)
                       .arg(realised.value_or(-1.0))
                       .arg(frequencies[*crossing])
                       .arg(frequencies[*crossing + 1])));
    // The gain is worked out from the taps at the labelled frequency itself, not read between
    // plotted points, so it can be held to a millionth of a dB. The absolute value keeps the
    // logarithm defined for a negative amplitude.
    const double gain =
        20.0 * std::log10(std::abs(ostrel::plot::amplitude_at(coeffs, *realised, rate)));
    QVERIFY2(std::abs(gain + 6.0) < 1e-6,
             qPrintable(QStringLiteral("gain %1 dB at the -6 dB point").arg(gain)));
  }

  // With 1001 taps at 48000 Hz this is about 158 Hz, so the flat part is checked from about 358 to
  // 1842 Hz. More taps narrow it: 4001 at 44100 Hz give about 36 Hz.
  const double transition = 3.3 * rate / taps;  // Hamming window's transition width
  for (std::size_t i = 0; i < frequencies.size(); ++i) {
    if (frequencies[i] > low + transition && frequencies[i] < high - transition) {
      QVERIFY2(std::abs(response.db[i]) <= 0.1,
               qPrintable(QStringLiteral("in-band gain %1 dB at %2 Hz, expected 0 "
                                         "within 0.1 dB")
                              .arg(response.db[i])
                              .arg(frequencies[i])));
    }
    // These two limits hold for the points outside the band as well: the curve may not rise above
    // 6 dB nor drop below the bottom that the axis was given.
    QVERIFY2(
        response.db[i] <= 6.0,
        qPrintable(QStringLiteral("gain %1 dB at %2 Hz").arg(response.db[i]).arg(frequencies[i])));
    QVERIFY2(response.db[i] >= response.axis_bottom_db,
             qPrintable(QStringLiteral("gain %1 dB at %2 Hz under the axis' bottom %3 dB")
                            .arg(response.db[i])
                            .arg(frequencies[i])
                            .arg(response.axis_bottom_db)));
  }
  QVERIFY2(
      response.axis_bottom_db <= -120.0,
      qPrintable(
          QStringLiteral("axis from %1 dB, expected -120 or lower").arg(response.axis_bottom_db)));
}

void TestRenderPlot::welch_spectrum_reads_a_sine_at_its_level_data() {
  QTest::addColumn<double>("amplitude");
  QTest::addColumn<int>("bin");
  QTest::addColumn<int>("channels");
  // The tones are set by bin number, not in hertz, so that they fall on a bin's centre, where the
  // window does not lower the reading.
  QTest::newRow("full scale, one channel") << 1.0 << 349 << 1;  // 1022.5 Hz
  QTest::newRow("-20 dBFS, two channels") << 0.1 << 3413 << 2;  // 9999.0 Hz
  QTest::newRow("half scale, low") << 0.5 << 21 << 2;           // 61.5 Hz
}

// A sine in the middle of a bin reads its level in dBFS at the plotted point
// nearest its frequency.
void TestRenderPlot::welch_spectrum_reads_a_sine_at_its_level() {
  QFETCH(double, amplitude);
  QFETCH(int, bin);
  QFETCH(int, channels);
  constexpr int rate = 48000;
  const std::size_t length = ostrel::plot::WelchSpectrum::segment_length_for(rate);
  // The hertz values noted beside the rows hold for this length: one bin is 48000 / 16384, about
  // 2.93 Hz, and bin 349 lies near 1022.5 Hz.
  QCOMPARE(length, std::size_t{16384});
  const double hz = bin * static_cast<double>(rate) / static_cast<double>(length);
  // Three seconds are 144000 frames, more than eight segment lengths, so the average is taken over
  // several segments.
  std::vector<float> samples(static_cast<std::size_t>(rate) * 3 *
                             static_cast<std::size_t>(channels));
  for (std::size_t n = 0; n < samples.size(); ++n) {
    // The integer division gives the interleaved samples of one frame the same time, so both
    // channels carry the same sine.
    const auto frame = static_cast<double>(n / static_cast<std::size_t>(channels));
    samples[n] =
        static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * frame / rate));
  }
  ostrel::plot::WelchSpectrum welch(channels, length);
  // add() counts frames, not samples, hence the division by the channels.
  welch.add(samples.data(), samples.size() / static_cast<std::size_t>(channels));
  const std::vector<double> frequencies = ostrel::plot::plot_frequencies(rate);
  const std::vector<double> dbfs =
      ostrel::plot::spectrum_at(welch.power(), length, rate, frequencies);
  const double read = dbfs[nearest_point(frequencies, hz)];
  // A sine's level is measured against a full-scale sine: amplitude 1 is 0 dBFS, 0.1 is -20 and
  // 0.5 about -6.02.
  const double expected = 20.0 * std::log10(amplitude);
  QVERIFY2(std::abs(read - expected) < 0.05,
           qPrintable(
               QStringLiteral("%1 Hz read %2 dBFS, expected %3").arg(hz).arg(read).arg(expected)));
}

// Feeds the same 100000 frames once in a single call and once in uneven pieces. The place where a
// caller cuts its blocks must leave no trace in the spectrum.
void TestRenderPlot::welch_spectrum_is_the_same_in_any_pieces() {
  const Sound sound = test_sound(2, 44100, 100'000, 7);
  const std::size_t length = ostrel::plot::WelchSpectrum::segment_length_for(44100);
  ostrel::plot::WelchSpectrum whole(2, length);
  whole.add(sound.samples.data(), 100'000);
  ostrel::plot::WelchSpectrum pieces(2, length);
  std::size_t done = 0;
  // The pieces are a single frame, ones shorter than a segment, one of 16384 and one of 30000.
  // They end at frames 1, 2048, 10240, 26624, 26625 and 56625, and the last call brings the
  // remaining 43375.
  for (const std::size_t piece : {1UL, 2047UL, 8192UL, 16384UL, 1UL, 30000UL}) {
    pieces.add(sound.samples.data() + 2 * done, piece);
    done += piece;
  }
  pieces.add(sound.samples.data() + 2 * done, 100'000 - done);
  const std::vector<double> a = whole.power();
  const std::vector<double> b = pieces.power();
  // One power value for each bin from 0 Hz up to and including half the rate.
  QCOMPARE(a.size(), length / 2 + 1);
  for (std::size_t k = 0; k < a.size(); ++k) {
    // Equality is exact on purpose: the same segments added up in the same order give the same
    // bits, so a tolerance would hide a shifted segment.
    QVERIFY2(
        a[k] == b[k],
        qPrintable(
            QStringLiteral("bin %1: %2 in one piece, %3 in pieces").arg(k).arg(a[k]).arg(b[k])));
  }
}

// The demo's signal through the renderer at 1001 taps: an octave and more beyond
// either cut-off, the output's averaged spectrum lies 40 dB or more under the
// input's; inside the band they agree.
void TestRenderPlot::render_takes_away_what_the_filter_stops() {
  QTemporaryDir folder;
  QVERIFY(folder.isValid());
  const QString input = folder.filePath(QStringLiteral("demo.wav"));
  QVERIFY(write_sound(input, demo_sound(20.0)));
  const RunResult run = run_render(
      {"--low=200", "--high=2000", "--taps=1001", "--plot=demo.png", "demo.wav", "out.wav"},
      folder.path());
  QVERIFY2(run.exit_status == QProcess::NormalExit && run.exit_code == 0 && run.err.isEmpty(),
           qPrintable(describe(run)));

  // Both sounds are read back from disk, so the spectra describe what the renderer was given and
  // what it stored, not the samples held in memory here.
  const std::optional<Sound> in = read_sound(input);
  const std::optional<Sound> out = read_sound(folder.filePath(QStringLiteral("out.wav")));
  QVERIFY(in && out);
  // The render hands its plot the frames as read and as written: these.
  ostrel::render::RenderPlot plot(folder.filePath(QStringLiteral("check.png")).toStdString(), 2,
                                  48000);
  plot.take_input(in->samples.data(), static_cast<std::size_t>(in->frames()));
  plot.take_output(out->samples.data(), static_cast<std::size_t>(out->frames()));
  const std::vector<double> coeffs = design(200, 2000, 1001, 48000);
  // The empty list stands in the place of the played taps: under linear phase the design itself is
  // played.
  const PlotData data = plot.data("demo.wav", ostrel::render::PlottedFilter{coeffs, 200.0, 2000.0, {}, ostrel::linear_phase});
  QCOMPARE(QString::fromStdString(data.title),
           QStringLiteral("demo.wav, 48000 Hz, band 200 Hz to 2000 Hz, 1001 taps"));
  // Both parts are optional and are read below, so they must be present first.
  QVERIFY(data.response && data.spectra);
  const ostrel::plot::AveragedSpectra& spectra = *data.spectra;
  QCOMPARE(spectra.input_dbfs.size(), data.frequencies.size());
  QCOMPARE(spectra.output_dbfs.size(), data.frequencies.size());
  for (std::size_t i = 0; i < data.frequencies.size(); ++i) {
    const double hz = data.frequencies[i];
    const double removed = spectra.input_dbfs[i] - spectra.output_dbfs[i];
    // 100 Hz is an octave under the low cut-off and 4000 Hz an octave over the high one. The
    // slopes from 100 to 400 Hz and from 1800 to 4000 Hz are left unchecked, and the 3515.625 Hz
    // tone falls into that gap.
    if (hz <= 100.0 || hz >= 4000.0) {
      QVERIFY2(removed >= 40.0,
               qPrintable(QStringLiteral("%1 Hz: output %2 dBFS, input %3 dBFS, only %4 dB under")
                              .arg(hz)
                              .arg(spectra.output_dbfs[i])
                              .arg(spectra.input_dbfs[i])
                              .arg(removed)));
    } else if (hz >= 400.0 && hz <= 1800.0) {
      QVERIFY2(std::abs(removed) < 0.5,
               qPrintable(QStringLiteral("%1 Hz in the band: output %2 dBFS, input %3 dBFS")
                              .arg(hz)
                              .arg(spectra.output_dbfs[i])
                              .arg(spectra.input_dbfs[i])));
    }
  }
  QVERIFY(QFile::exists(folder.filePath(QStringLiteral("demo.png"))));
}

void TestRenderPlot::shows_the_played_filters_group_delay_data() {
  QTest::addColumn<double>("phase");
  QTest::addColumn<QString>("title");  // the title's end
  // A linear-phase filter delays by half its length: (1001 - 1) / 2 = 500 frames, which is 10.4 ms
  // at 48000 Hz.
  QTest::newRow("linear: half the taps, 10.4 ms") << ostrel::linear_phase << "1001 taps";
  QTest::newRow("minimum") << ostrel::minimum_phase << "1001 taps, minimum phase";
  QTest::newRow("SoX's intermediate") << ostrel::intermediate_phase << "1001 taps, phase 25";
}

// Over the band, and only there, the group delay of the filter played, in ms,
// against the sum written out here; the magnitude is the design's.
void TestRenderPlot::shows_the_played_filters_group_delay() {
  QFETCH(double, phase);
  QFETCH(QString, title);

  QTemporaryDir folder;
  QVERIFY(folder.isValid());
  // No sound is handed to this plot, which is why it is made with 0 channels and an empty name,
  // and its title begins with the rate.
  ostrel::render::RenderPlot plot(folder.filePath(QStringLiteral("p.svg")).toStdString(), 0, 48000);
  const std::vector<double> coeffs = design(200, 2000, 1001, 48000);
  // The design and the played taps are passed separately: the first gives the magnitude and the
  // title's values, the second the delay.
  const std::vector<double> played = ostrel::design_phase(coeffs, phase).coeffs;
  const PlotData data = plot.data("", ostrel::render::PlottedFilter{coeffs, 200.0, 2000.0, played, phase});
  QCOMPARE(QString::fromStdString(data.title), "48000 Hz, band 200 Hz to 2000 Hz, " + title);
  QVERIFY(data.response);
  const ostrel::plot::FilterResponse& response = *data.response;
  QVERIFY(!response.delay_frequencies.empty());
  QCOMPARE(response.delay_ms.size(), response.delay_frequencies.size());
  for (std::size_t i = 0; i < response.delay_frequencies.size(); ++i) {
    const double hz = response.delay_frequencies[i];
    QVERIFY2(hz >= 200.0 && hz <= 2000.0, qPrintable(QString::number(hz)));
    // The angle by which the tone advances in one frame, in radians.
    const double w = 2.0 * std::numbers::pi * hz / 48000.0;
    double re = 0.0;
    double im = 0.0;
    double weighted_re = 0.0;
    double weighted_im = 0.0;
    // Sums the transform of the taps (re, im) and that of the taps multiplied by their index
    // (weighted_re, weighted_im). Each n weighs in with the time at which its tap sounds.
    for (std::size_t n = 0; n < played.size(); ++n) {
      re += played[n] * std::cos(w * static_cast<double>(n));
      im -= played[n] * std::sin(w * static_cast<double>(n));
      weighted_re += static_cast<double>(n) * played[n] * std::cos(w * static_cast<double>(n));
      weighted_im -= static_cast<double>(n) * played[n] * std::sin(w * static_cast<double>(n));
    }
    // The group delay in frames is the real part of the weighted transform divided by the plain
    // one, written with the conjugate so that no complex type is needed. Inside the band the gain
    // is far from zero, so the division is sound.
    const double frames = (weighted_re * re + weighted_im * im) / (re * re + im * im);
    // For linear phase the value is known without the sum: 500 frames at 48 frames per
    // millisecond, about 10.417 ms.
    const double expected = phase == ostrel::linear_phase ? 500.0 / 48.0 : 1000.0 * frames / 48000.0;
    QVERIFY2(std::abs(response.delay_ms[i] - expected) < 1e-6,
             qPrintable(QStringLiteral("%1 Hz: %2 ms, expected %3").arg(hz).arg(response.delay_ms[i]).arg(expected)));
    // The axis must reach over the whole curve, or its top would be cut off.
    QVERIFY(response.delay_ms[i] <= response.delay_axis_top_ms);
  }
  QCOMPARE(QString::fromStdString(response.phase), QString::fromStdString(ostrel::tools::phase_text(phase)));
}

// The two flags say which diagrams must appear. A filter gives the response and a sound gives the
// spectra, so an unfiltered copy has the second alone and a design alone has the first. The file
// lists are in name order, as the folder is listed.
void TestRenderPlot::writes_pictures_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QString>("plot");
  QTest::addColumn<bool>("response");
  QTest::addColumn<bool>("spectra");
  QTest::addColumn<QStringList>("files");  // what the folder holds afterwards
  const QStringList filter{"--low=200", "--high=2000", "--taps=201"};
  QTest::newRow("PNG beside a render")
      << filter + QStringList{"--plot=p.png", "in.wav", "out.wav"} << "p.png" << true << true
      << QStringList{"in.wav", "out.wav", "p.png"};
  QTest::newRow("SVG beside a render")
      << filter + QStringList{"--plot", "p.svg", "in.wav", "out.flac"} << "p.svg" << true << true
      << QStringList{"in.wav", "out.flac", "p.svg"};
  QTest::newRow("SVG of an unfiltered copy")
      << QStringList{"--no-filter", "--plot=p.svg", "in.wav", "out.wav"} << "p.svg" << false << true
      << QStringList{"in.wav", "out.wav", "p.svg"};
  // in.wav is in the list because the test writes it for every row, though this command does not
  // use it. The picture keeps the capitals of its name.
  QTest::newRow("PNG of the design alone")
      << filter + QStringList{"--plot=p.PNG", "--rate=44100"} << "p.PNG" << true << false
      << QStringList{"in.wav", "p.PNG"};
  QTest::newRow("SVG of the design alone, with its coefficients")
      << filter + QStringList{"--rate", "8000", "--plot=p.svg", "--coeffs=c.txt"} << "p.svg" << true
      << false << QStringList{"c.txt", "in.wav", "p.svg"};
}

// A PNG decodes to 1600 by 1000 pixels; an SVG parses as XML and holds the
// axes' labels and the title; nothing is said on standard error.
void TestRenderPlot::writes_pictures() {
  QFETCH(QStringList, args);
  QFETCH(QString, plot);
  QFETCH(bool, response);
  QFETCH(bool, spectra);
  QFETCH(QStringList, files);
  QTemporaryDir folder;
  QVERIFY(folder.isValid());
  QVERIFY(write_sound(folder.filePath(QStringLiteral("in.wav")), test_sound(2, 44100, 44100, 3)));
  const RunResult run = run_render(args, folder.path());
  // Standard error must be empty as well, so a warning from the drawing code fails the row even if
  // the picture is written.
  QVERIFY2(run.exit_status == QProcess::NormalExit && run.exit_code == 0 && run.err.isEmpty(),
           qPrintable(describe(run)));
  const QString path = folder.filePath(plot);
  QFile file(path);
  QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
  const QByteArray bytes = file.readAll();
  // The listing is compared whole and includes hidden files, so a temporary file left behind would
  // show up.
  QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), files);
  if (files.contains(QStringLiteral("c.txt"))) {
    QFile coeffs(folder.filePath(QStringLiteral("c.txt")));
    QVERIFY(coeffs.open(QIODevice::ReadOnly));
    // The filter has 201 taps, and the file holds one coefficient to a line.
    QCOMPARE(coeffs.readAll().count('\n'), 201);
  }

  if (plot.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive)) {
    QImageReader reader(path);
    QCOMPARE(reader.format(), QByteArray("png"));
    const QSize size = reader.size();
    QVERIFY2(size.width() >= 1200 && size.height() >= 800,
             qPrintable(QStringLiteral("%1 by %2 pixels").arg(size.width()).arg(size.height())));
    QCOMPARE(size, QSize(1600, 1000));
    // size() can be answered from the header; read() decodes the pixels and so finds a file that
    // was cut short.
    QVERIFY2(!reader.read().isNull(), qPrintable(reader.errorString()));
    return;
  }
  QString parse_error;
  const QString text = svg_text(bytes, &parse_error);
  QVERIFY2(parse_error.isEmpty(), qPrintable(parse_error));
  QVERIFY2(text.contains(QStringLiteral("Frequency (Hz)")), qPrintable(text.left(400)));
  // Compared with the flag and not merely looked for: a label must be missing when its diagram is
  // not wanted.
  QCOMPARE(text.contains(QStringLiteral("Gain (dB)")), response);
  QCOMPARE(text.contains(QStringLiteral("Group delay (ms)")), response);
  QCOMPARE(text.contains(QStringLiteral("-6 dB at ")), response);
  QCOMPARE(text.contains(QStringLiteral("Level (dBFS)")), spectra);
  QCOMPARE(text.contains(QStringLiteral("Input")), spectra);
  QCOMPARE(text.contains(QStringLiteral("Output")), spectra);
  // Tick labels of the frequency axis: 100 in full, 1000 shortened to "1k".
  QVERIFY2(text.contains(QStringLiteral("1k")) && text.contains(QStringLiteral("100")),
           qPrintable(text.left(400)));
}

// The line column holds the beginning of the message. Some rows give it whole; others stop after
// the colon, where the reason follows. Refused plots end with status 1, a refused design with 2.
void TestRenderPlot::refuses_a_plot_that_cannot_be_written_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QString>("line");
  QTest::addColumn<int>("status");
  const QStringList render{"--low=200", "--high=2000", "--taps=201", "in.wav", "out.wav"};
  QTest::newRow("folder that does not exist")
      << render + QStringList{"--plot=nowhere/p.png"}
      << "ostrel-render: cannot write plot 'nowhere/p.png': No such file or directory" << 1;
  QTest::newRow("unknown extension")
      << render + QStringList{"--plot=p.jpg"}
      << "ostrel-render: plot 'p.jpg' must end in .png or .svg (see ostrel-render --help)" << 1;
  // The test creates a folder with this name, so the extension is accepted and the write is what
  // fails.
  QTest::newRow("a folder named like a picture")
      << render + QStringList{"--plot=folder.svg"}
      << "ostrel-render: cannot write plot 'folder.svg': " << 1;
  QTest::newRow("design alone into a folder that does not exist")
      << QStringList{"--low=200", "--high=2000", "--taps=201", "--rate=48000",
                     "--plot=nowhere/p.svg"}
      << "ostrel-render: cannot write plot 'nowhere/p.svg': No such file or directory" << 1;
  // 30000 Hz lies above half the rate, 24000 Hz. The design is refused with status 2, although a
  // plot was asked for.
  QTest::newRow("design alone, refused as a render's design is")
      << QStringList{"--low=200", "--high=30000", "--taps=201", "--rate=48000", "--plot=p.svg"}
      << "ostrel-render: --high '30000': " << 2;
}

// One line, the exit status, OUTPUT as it was and nothing left behind.
void TestRenderPlot::refuses_a_plot_that_cannot_be_written() {
  QFETCH(QStringList, args);
  QFETCH(QString, line);
  QFETCH(int, status);
  QTemporaryDir folder;
  QVERIFY(folder.isValid());
  QVERIFY(write_sound(folder.filePath(QStringLiteral("in.wav")), test_sound(2, 44100, 4410, 5)));
  QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("folder.svg")));
  // OUTPUT exists beforehand with known content, so a run that empties or replaces it before
  // finding out about the plot is caught.
  const QByteArray old_output("the old output");
  {
    // The inner block closes the file, so its bytes are on disk before the renderer starts.
    QFile output(folder.filePath(QStringLiteral("out.wav")));
    QVERIFY(output.open(QIODevice::WriteOnly) && output.write(old_output) == old_output.size());
  }
  // Taken after the test's own files are in place and before the run, so a difference later can
  // come from the renderer alone.
  const QStringList before =
      QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

  const RunResult run = run_render(args, folder.path());
  QVERIFY2(run.exit_status == QProcess::NormalExit && run.exit_code == status,
           qPrintable(describe(run)));
  // Ending in a line break and holding exactly one means a single complete line.
  QVERIFY2(run.err.startsWith(line) && run.err.endsWith(QLatin1Char('\n')) &&
               run.err.count(QLatin1Char('\n')) == 1,
           qPrintable(
               QStringLiteral("stderr '%1', expected one line starting '%2'").arg(run.err, line)));
  QFile output(folder.filePath(QStringLiteral("out.wav")));
  QVERIFY(output.open(QIODevice::ReadOnly));
  QCOMPARE(output.readAll(), old_output);
  // Folders and hidden entries are listed too, so neither a partial picture nor a temporary file
  // may remain.
  QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
           before);
}

QTEST_GUILESS_MAIN(TestRenderPlot)
#include "test_render_plot.moc"
