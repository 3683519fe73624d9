// SPDX-License-Identifier: GPL-3.0-or-later
// The real ostrel-render executable, run on generated files in a folder of its
// own: its output against a plain reference filter, its refusals and failures
// with their texts and exit statuses, and that a failure never harms OUTPUT.
#include "render/output_format.h"
#include "settings/filter_fields.h"
#include "sound_files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <pty.h>
#include <sndfile.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <thread>

namespace {

// Runs the built renderer as a child process on sound files generated in a temporary folder, then
// judges its exit status, its text on standard error, the files left in the folder and the samples
// written. init() makes that folder afresh and cleanup() removes it; run() starts the program
// inside it and hands back a RunResult that the tests check before they open any output. Expected
// samples come from design() with the reference filters, or from plain sums over the taps, not
// from the renderer itself. Tests that must act while the program is running (signals, stalled
// pipes, files swapped under it) drive a QProcess of their own instead of run().
const QString value_refusal = QStringLiteral("Please enter valid numeric values for filter frequencies and taps.");
// Both texts are spelled out here and compared inside the printed line, so a changed word in the
// program's refusals has to be changed here as well.
const QString order_refusal = QStringLiteral("Low cutoff frequency must be less than high cutoff frequency.");

// The defaults describe a run that went wrong: code -1 and a crash. A child that did not finish,
// or a terminal that could not be opened, therefore fails a check for a normal exit or for a code
// of 0, 1 or 2 without special handling.
struct RunResult {
  int exit_code = -1;
  QProcess::ExitStatus exit_status = QProcess::CrashExit;
  QString out;
  QString err;
  QByteArray out_bytes;  // standard output as written, for sound written there
};

QString describe(const RunResult& result) {
  // The two program texts go in through one arg call with two strings, which Qt substitutes in a
  // single pass. A '%4' that happens to stand in the program's standard output then stays as it is
  // instead of being filled with standard error.
  return QStringLiteral("exit %1 (%2), stdout '%3', stderr '%4'")
      .arg(result.exit_code)
      .arg(result.exit_status == QProcess::NormalExit ? "normal" : "crashed")
      .arg(result.out, result.err);
}

// An existing file is emptied first, since WriteOnly alone truncates. The tests rely on that to
// put a known "earlier" content in place, which they later compare byte for byte.
bool write_bytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened gives a marker text instead of an empty array, so a vanished file
// is told apart from an empty one and shows by name in a failed comparison.
QByteArray read_bytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Hidden entries are listed because the renderer's temporary files begin with a dot, and system
// entries because pipes and dangling links count as such in Qt. The result is sorted by name, so
// two listings, or a listing and a literal list, can be compared directly; capitals come before
// small letters.
QStringList listing(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                QDir::Name);
}

// The values go in as texts, exactly as an option would carry them, and the size of the result is
// the tap count really designed: "200" gives 201 coefficients and "0" gives 1. A refused design
// comes back as an empty vector, which callers must not take for a filter.
std::vector<double> design(const QString& low, const QString& high, const QString& taps, int sample_rate) {
  const ostrel::BandpassDesign result = ostrel::design_bandpass_from_texts(low, high, taps, sample_rate);
  return result.refusal ? std::vector<double>{} : result.coeffs;
}

// The largest difference between the renderer's output and the reference, with
// where it lies, for the failure message.
struct Deviation {
  double largest = 0.0;
  std::size_t index = 0;
};

// Runs to the end of the shorter vector, so a difference in length does not show here and has to
// be checked by the caller. Two empty vectors give a deviation of 0 at index 0.
Deviation deviation(const std::vector<float>& output, const std::vector<double>& reference) {
  Deviation found;
  for (std::size_t i = 0; i < output.size() && i < reference.size(); ++i) {
    // The output sample is widened to double before the subtraction, so that the reference is not
    // rounded to float first and differences near 1e-6 keep their digits.
    const double difference = std::abs(static_cast<double>(output[i]) - reference[i]);
    if (!(difference <= found.largest)) {
      found.largest = difference;
      found.index = i;
    }
  }
  return found;
}

// Expects one number per line. The text ends with a newline, so the split leaves an empty last
// piece, which is passed over instead of being read as a coefficient of 0.
std::vector<double> read_coefficients(const QString& path) {
  std::vector<double> coeffs;
  for (const QByteArray& line : read_bytes(path).split('\n')) {
    if (!line.isEmpty()) {
      coeffs.push_back(std::strtod(line.constData(), nullptr));
    }
  }
  return coeffs;
}


// A file whose samples are given as libsndfile's ints (left-aligned in 32
// bits) or as doubles, so that a test can name every bit of them.
bool write_raw_sound(const QString& path, int format, int channels, const std::vector<std::int32_t>* integers,
                     const std::vector<double>* doubles) {
  // The caller passes one of the two vectors and a null pointer for the other; with both given,
  // the integers would be written. The rate is fixed at 48000 Hz, since the tests that use this
  // compare samples and formats alone.
  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = 48000;
  SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
  if (file == nullptr) {
    return false;
  }
  // No clipping or scaling of our own values on the way in.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_FALSE);
  // The vector holds the channels interleaved, so 80000 values in 2 channels make 40000 frames.
  // Values beyond a whole number of frames would be left out by the division.
  const sf_count_t frames = static_cast<sf_count_t>((integers != nullptr ? integers->size() : doubles->size()) /
                                                    static_cast<std::size_t>(channels));
  const sf_count_t written = integers != nullptr ? sf_writef_int(file, integers->data(), frames)
                                                 : sf_writef_double(file, doubles->data(), frames);
  // The close stands first in the condition, so the handle is given back whether or not the count
  // is right. It also reports errors from the last bytes and the header update, which the write
  // calls cannot show.
  return sf_close(file) == 0 && written == frames;
}

// A file's samples as libsndfile's ints or doubles, with its format.
struct RawSound {
  int format = 0;
  // read_raw_sound fills one of these two vectors and leaves the other empty. A test can therefore
  // compare the sizes and loop over both without asking which kind it holds.
  std::vector<std::int32_t> integers;
  std::vector<double> doubles;
};

// The caller picks the type that holds the file's samples without loss: ints for integer formats
// up to 32 bits, doubles for the two float formats. Through plain float, a 32-bit integer or a
// 64-bit float would already lose bits here and hide what the renderer did to them.
std::optional<RawSound> read_raw_sound(const QString& path, bool as_doubles) {
  // libsndfile wants the format field to be zero before it opens a file for reading, hence the
  // braces.
  SF_INFO info{};
  SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
  if (file == nullptr) {
    return std::nullopt;
  }
  RawSound sound;
  sound.format = info.format;
  const auto count = static_cast<std::size_t>(info.frames * info.channels);
  sf_count_t read = 0;
  if (as_doubles) {
    sound.doubles.resize(count);
    read = sf_readf_double(file, sound.doubles.data(), info.frames);
  } else {
    sound.integers.resize(count);
    read = sf_readf_int(file, sound.integers.data(), info.frames);
  }
  sf_close(file);
  // A file that gives fewer frames than its header announces counts as unreadable, so a truncated
  // output cannot pass as a shorter but correct one.
  return read == info.frames ? std::optional<RawSound>(std::move(sound)) : std::nullopt;
}

// The window method's own gain in the band, before any scaling: the ideal
// band-pass times the Hamming window, evaluated plainly, cosine by cosine, on
// 33 points from low to high.
double plain_band_peak_gain(double low, double high, std::int64_t taps, int sample_rate) {
  // Frequencies become fractions of half the sample rate, the form the ideal band-pass formula
  // uses. At 48000 Hz a band from 200 to 2000 Hz gives 200 / 24000 = 0.00833 and 2000 / 24000 =
  // 0.08333.
  const double nu1 = low / (sample_rate / 2.0);
  const double nu2 = high / (sample_rate / 2.0);
  // Tap counts here are odd, so the middle is a whole tap: 201 taps give 100. The filter is
  // symmetric around it, which the cosine sum below depends on.
  const auto middle = static_cast<double>((taps - 1) / 2);
  // At the middle tap the argument is 0 and the quotient would be 0 / 0, so the limit 1 is given
  // directly.
  const auto sinc = [](double x) { return x == 0.0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x); };
  std::vector<double> h(static_cast<std::size_t>(taps));
  for (std::int64_t n = 0; n < taps; ++n) {
    const double m = static_cast<double>(n) - middle;
    // One tap has no window to speak of, and the general formula would divide by taps - 1 = 0; the
    // factor is then 1.
    const double window =
        taps == 1 ? 1.0 : 0.54 - 0.46 * std::cos(2.0 * M_PI * static_cast<double>(n) / static_cast<double>(taps - 1));
    // A band-pass is the difference of two low-passes. At the middle tap both sincs are 1, which
    // leaves nu2 - nu1: for 200 to 2000 Hz at 48000 Hz that is 0.075. With a single tap this is
    // the whole filter, and 0.075 is the -22.5 dB that the warning for --taps=0 names.
    h[static_cast<std::size_t>(n)] = window * (nu2 * sinc(nu2 * m) - nu1 * sinc(nu1 * m));
  }
  double peak = 0.0;
  // The loop includes 32, so both cut-offs are among the points: i = 0 gives nu1 and i = 32 gives
  // nu2.
  for (int i = 0; i <= 32; ++i) {
    const double nu = nu1 + (nu2 - nu1) * i / 32.0;
    double gain = 0.0;
    for (std::int64_t n = 0; n < taps; ++n) {
      // For a filter symmetric around its middle tap the sine parts cancel, so the cosines alone
      // give the gain. It can come out negative, hence the absolute value when the peak is taken.
      gain += h[static_cast<std::size_t>(n)] * std::cos(M_PI * (static_cast<double>(n) - middle) * nu);
    }
    peak = std::max(peak, std::abs(gain));
  }
  return peak;
}

// Amplitude, not power: 0.5 gives -6.02 dB and 3.5 gives +10.88 dB. A gain of 0 gives minus
// infinity, which still compares correctly as lower than any limit.
double decibels(double gain) { return 20.0 * std::log10(gain); }

// The designed filter's gain in dB at a frequency, summed plainly, tap by tap.
double plain_gain_db(const std::vector<double>& coeffs, double frequency, int sample_rate) {
  double re = 0.0;
  double im = 0.0;
  for (std::size_t n = 0; n < coeffs.size(); ++n) {
    const double phase = 2.0 * M_PI * frequency / sample_rate * static_cast<double>(n);
    re += coeffs[n] * std::cos(phase);
    im -= coeffs[n] * std::sin(phase);
  }
  return decibels(std::hypot(re, im));
}

// The lowest gain in dB beyond a cut-off (below the low one, down to 0 Hz, or
// above the high one, up to half the rate), on a fine grid.
double plain_lowest_beyond_db(const std::vector<double>& coeffs, bool low_edge, double cutoff, int sample_rate) {
  constexpr int points = 1000;
  // Starts above every possible gain, so the first point of the grid sets the value.
  double lowest = HUGE_VAL;
  for (int i = 0; i < points; ++i) {
    // The cut-off itself is left out on both sides, while the far end is included. For a low
    // cut-off of 200 Hz the points run from 0 to 199.8 Hz in steps of 0.2 Hz; for a high one of
    // 23900 Hz at 48000 Hz they run from 23900.1 to 24000 Hz in steps of 0.1 Hz.
    const double frequency = low_edge ? cutoff * i / points
                                      : cutoff + (sample_rate / 2.0 - cutoff) * (i + 1) / points;
    lowest = std::min(lowest, plain_gain_db(coeffs, frequency, sample_rate));
  }
  return lowest;
}

// The start of the warning that a render of this band prints, where the
// window method's gain in the band stays more than 1 dB short; empty where
// the render must print nothing.
QString band_warning_start(const QString& low, const QString& high, const QString& taps, int sample_rate) {
  // The count is taken from the design and not from the text, because the warning names the taps
  // really used: 201 for "200", and 1 for "0".
  const std::size_t count = design(low, high, taps, sample_rate).size();
  if (decibels(plain_band_peak_gain(low.toDouble(), high.toDouble(), static_cast<std::int64_t>(count),
                                    sample_rate)) >= -1.0) {
    return QString();
  }
  // Stops before the band's figures, so callers compare the beginning of the line only. The plural
  // depends on the count: "1 tap cannot", "201 taps cannot".
  return QStringLiteral("ostrel-render: warning: %1 tap%2 cannot make the band ")
      .arg(count)
      .arg(count == 1 ? "" : "s");
}

}  // namespace

// Qt Test calls the private slots in the order declared here. A slot whose name ends in _data
// fills a table for the slot of the same name, which is then called once per row, with init()
// before and cleanup() after each row, so no row sees the files of another.
class TestOstrelRender : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void filters_like_the_reference_data();
  void filters_like_the_reference();
  void no_filter_copies_bit_exactly_data();
  void no_filter_copies_bit_exactly();
  void no_filter_copies_every_sample_format_data();
  void no_filter_copies_every_sample_format();
  void refused_design_prints_the_input_error_text_data();
  void refused_design_prints_the_input_error_text();
  void refusal_from_the_settings_file_names_key_and_file();
  void loads_qt_only_for_settings_and_refusals_data();
  void loads_qt_only_for_settings_and_refusals();
  void problems_print_one_line_and_exit_1_data();
  void problems_print_one_line_and_exit_1();
  void failed_write_keeps_existing_output_data();
  void failed_write_keeps_existing_output();
  void output_through_a_link_replaces_the_file_it_leads_to();
  void interrupted_render_keeps_existing_output_data();
  void interrupted_render_keeps_existing_output();
  void interrupted_render_ends_whatever_the_pipes_do_data();
  void interrupted_render_ends_whatever_the_pipes_do();
  void later_rename_failure_says_what_was_replaced_data();
  void later_rename_failure_says_what_was_replaced();
  void files_are_synced_around_their_rename_data();
  void files_are_synced_around_their_rename();
  void read_only_folder_refuses_before_reading_data();
  void read_only_folder_refuses_before_reading();
  void default_sample_format_follows_the_input_data();
  void default_sample_format_follows_the_input();
  void compression_level_reaches_the_encoder_data();
  void compression_level_reaches_the_encoder();
  void reads_standard_input_to_its_end_data();
  void reads_standard_input_to_its_end();
  void writes_standard_output_data();
  void writes_standard_output();
  void closed_standard_output_keeps_the_coefficients_file();
  void warns_of_a_band_the_taps_cannot_make_data();
  void warns_of_a_band_the_taps_cannot_make();
  void warns_of_cut_offs_the_taps_cannot_make_data();
  void warns_of_cut_offs_the_taps_cannot_make();
  void warns_alike_at_any_phase_data();
  void warns_alike_at_any_phase();
  void batch_gives_what_one_file_renders_give_data();
  void batch_gives_what_one_file_renders_give();
  void batch_names_failures_and_renders_the_rest();
  void batch_names_the_file_of_each_refusal();
  void batch_makes_its_output_folder_data();
  void batch_makes_its_output_folder();
  void batch_refuses_two_inputs_of_one_name();
  void interrupted_batch_leaves_every_file_whole();
  void pipe_formats_are_those_libsndfile_writes_to_a_pipe();
  void settings_file_supplies_the_values_data();
  void settings_file_supplies_the_values();
  void same_file_is_refused_data();
  void same_file_is_refused();
  void option_forms_reach_the_readers_data();
  void option_forms_reach_the_readers();
  void coeffs_file_holds_17_significant_digits();
  void coeffs_wav_is_the_impulse_response_data();
  void coeffs_wav_is_the_impulse_response();
  void a_click_comes_out_as_the_written_taps_data();
  void a_click_comes_out_as_the_written_taps();
  void same_render_gives_the_same_bytes();
  void help_and_version();
  void progress_bar_only_on_a_terminal_data();
  void progress_bar_only_on_a_terminal();
  void batch_draws_one_progress_line_on_a_terminal();
  void matches_sox_fir_data();
  void matches_sox_fir();
  void writes_the_format_its_extension_names_data();
  void writes_the_format_its_extension_names();
  void refuses_what_the_format_cannot_hold_data();
  void refuses_what_the_format_cannot_hold();
  void integer_output_is_dithered_and_clipped_data();
  void integer_output_is_dithered_and_clipped();
  void short_input_is_rendered_as_far_as_it_goes();

 private:
  // Gives the full name for this process, which does not work in that folder. The child does, so
  // its arguments use the bare names, and those are what its messages quote.
  QString path(const QString& name) const { return dir_->filePath(name); }
  // child_setup runs in the child after the fork and before the program starts; standard_input is
  // given to it through a pipe that is then closed. The defaults change nothing in the child and
  // give it an input that ends at once.
  RunResult run(const QStringList& args, const std::function<void()>& child_setup = {},
                const QByteArray& standard_input = {}) const;
  void write_input(const QString& name, const Sound& sound) const;
  // run() with standard error on a terminal, whose output comes in drawn.
  RunResult run_on_a_terminal(const QStringList& args, QByteArray& drawn) const;

  // Held by pointer so that init() can make a new folder for each row and cleanup() can drop it;
  // QTemporaryDir removes the folder with its contents when it is destroyed.
  std::unique_ptr<QTemporaryDir> dir_;
};

void TestOstrelRender::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  // Without a folder the file names would lead nowhere, so the row ends here instead of failing
  // later in a confusing place.
  QVERIFY(dir_->isValid());
}

void TestOstrelRender::cleanup() { dir_.reset(); }

RunResult TestOstrelRender::run(const QStringList& args, const std::function<void()>& child_setup,
                                const QByteArray& standard_input) const {
  QProcess process;
  // The program works inside the test folder, so a stray file it makes beside INPUT or OUTPUT
  // appears in listing(), and its messages hold short names that can be compared as whole texts.
  process.setWorkingDirectory(dir_->path());
  if (child_setup) {
    // The function runs in a freshly forked copy of this process, where other threads no longer
    // exist. It should keep to plain system calls, as the ones passed in this program do: setting
    // limits, signals and descriptors.
    process.setChildProcessModifier(child_setup);
  }
  process.start(QStringLiteral(OSTREL_RENDER_EXE), args);
  // Written while waiting for the end; the stream then ends, as a pipe from
  // another program does.
  if (process.waitForStarted()) {
    // With no input given this writes nothing, and the close that follows lets a program that
    // reads standard input see its end at once instead of waiting for the timeout.
    process.write(standard_input);
    process.closeWriteChannel();
  }
  RunResult result;
  // Two minutes is a guard against a program that hangs, not a measure of speed. On a timeout the
  // child is killed and waited for, and the result keeps its failing defaults with a note in err.
  if (!process.waitForFinished(120000)) {
    process.kill();
    process.waitForFinished();
    result.err = QStringLiteral("<did not finish>");
    return result;
  }
  result.exit_code = process.exitCode();
  result.exit_status = process.exitStatus();
  // Reading empties QProcess's buffer, so the bytes are kept first and the text is decoded from
  // them. Sound written to standard output must be taken from out_bytes, because decoding as text
  // would change it.
  result.out_bytes = process.readAllStandardOutput();
  result.out = QString::fromLocal8Bit(result.out_bytes);
  result.err = QString::fromLocal8Bit(process.readAllStandardError());
  return result;
}

void TestOstrelRender::write_input(const QString& name, const Sound& sound) const {
  // A failed QVERIFY2 returns from this helper alone. The test is marked as failed, but its
  // remaining lines still run, so later failures in the same row may only follow from this one.
  QVERIFY2(write_sound(path(name), sound), qPrintable(name));
}

void TestOstrelRender::filters_like_the_reference_data() {
  QTest::addColumn<int>("channels");
  QTest::addColumn<int>("sample_rate");
  QTest::addColumn<int>("frames");
  QTest::addColumn<int>("format");
  QTest::addColumn<QString>("low");
  QTest::addColumn<QString>("high");
  QTest::addColumn<QString>("taps");
  // With it the output keeps the filter's delay and begins as the live filter does; without it the
  // delay is taken out. Rows come in pairs that differ in this column alone.
  QTest::addColumn<bool>("as_live");

  const int float_wav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  // If a block is the 2048 frames of the rows named "exactly one block", 70001 frames make 34
  // whole blocks and a last one of 369, so the handling of an incomplete end is covered too.
  QTest::newRow("offline, stereo, 201 taps, several chunks and a short last block")
      << 2 << 48000 << 70001 << float_wav << "200" << "2000" << "201" << false;
  QTest::newRow("as live, stereo, 201 taps, several chunks and a short last block")
      << 2 << 48000 << 70001 << float_wav << "200" << "2000" << "201" << true;
  QTest::newRow("offline, mono, 1001 taps, 44.1 kHz") << 1 << 44100 << 50000 << float_wav << "300" << "3000"
                                              << "1001" << false;
  QTest::newRow("as live, mono, 1001 taps, 44.1 kHz") << 1 << 44100 << 50000 << float_wav << "300" << "3000"
                                              << "1001" << true;
  // The filter is far longer than such a block, so its response to one block reaches over several
  // later ones.
  QTest::newRow("offline, stereo, 10001 taps") << 2 << 48000 << 40000 << float_wav << "200" << "2000" << "10001" << false;
  QTest::newRow("as live, stereo, 10001 taps") << 2 << 48000 << 40000 << float_wav << "200" << "2000" << "10001" << true;
  // Here the filter has more taps than the file has frames, so no output sample ever sees the
  // whole filter filled with input. The output must still have 3000 frames.
  QTest::newRow("offline, mono, 10001 taps, shorter than the filter")
      << 1 << 48000 << 3000 << float_wav << "200" << "2000" << "10001" << false;
  QTest::newRow("as live, mono, 10001 taps, shorter than the filter")
      << 1 << 48000 << 3000 << float_wav << "200" << "2000" << "10001" << true;
  QTest::newRow("offline, stereo 16-bit PCM") << 2 << 48000 << 9000 << (SF_FORMAT_WAV | SF_FORMAT_PCM_16) << "200"
                                     << "2000" << "201" << false;
  QTest::newRow("as live, stereo 16-bit PCM") << 2 << 48000 << 9000 << (SF_FORMAT_WAV | SF_FORMAT_PCM_16) << "200"
                                     << "2000" << "201" << true;
  QTest::newRow("offline, mono FLAC") << 1 << 22050 << 12000 << (SF_FORMAT_FLAC | SF_FORMAT_PCM_24) << "500"
                             << "5000" << "255" << false;
  QTest::newRow("as live, mono FLAC") << 1 << 22050 << 12000 << (SF_FORMAT_FLAC | SF_FORMAT_PCM_24) << "500"
                             << "5000" << "255" << true;
  // An even tap count is raised to the next odd one: the 200 typed here is designed as 201, and
  // design() does the same for the reference.
  QTest::newRow("offline, stereo AIFF, even taps raised") << 2 << 32000 << 5000 << (SF_FORMAT_AIFF | SF_FORMAT_FLOAT)
                                                 << "100" << "1500" << "200" << false;
  QTest::newRow("as live, stereo AIFF, even taps raised") << 2 << 32000 << 5000 << (SF_FORMAT_AIFF | SF_FORMAT_FLOAT)
                                                 << "100" << "1500" << "200" << true;
  // "0" is designed as a single tap, which is a plain gain with no delay; offline and live
  // rendering then meet the smallest filter there is.
  QTest::newRow("offline, single tap") << 2 << 48000 << 5000 << float_wav << "200" << "2000" << "0" << false;
  QTest::newRow("as live, single tap") << 2 << 48000 << 5000 << float_wav << "200" << "2000" << "0" << true;
  QTest::newRow("offline, less than one block") << 2 << 48000 << 100 << float_wav << "200" << "2000" << "201" << false;
  QTest::newRow("as live, less than one block") << 2 << 48000 << 100 << float_wav << "200" << "2000" << "201" << true;
  QTest::newRow("offline, exactly one block") << 1 << 48000 << 2048 << float_wav << "200" << "2000" << "201" << false;
  QTest::newRow("as live, exactly one block") << 1 << 48000 << 2048 << float_wav << "200" << "2000" << "201" << true;
  // An input with a header and no samples must give a readable output of the same kind, not a
  // refusal or a missing file.
  QTest::newRow("offline, no frames") << 2 << 48000 << 0 << float_wav << "200" << "2000" << "201" << false;
  QTest::newRow("as live, no frames") << 2 << 48000 << 0 << float_wav << "200" << "2000" << "201" << true;
}

void TestOstrelRender::filters_like_the_reference() {
  QFETCH(int, channels);
  QFETCH(int, sample_rate);
  QFETCH(int, frames);
  QFETCH(int, format);
  QFETCH(QString, low);
  QFETCH(QString, high);
  QFETCH(QString, taps);
  QFETCH(bool, as_live);

  Sound written = test_sound(channels, sample_rate, frames, 1234);
  written.format = format;
  // The name's extension says nothing about the format, so the program has to recognise WAV, FLAC
  // and AIFF by their contents.
  write_input("in.snd", written);
  // What the renderer sees: the file as libsndfile reads it back.
  const std::optional<Sound> input = read_sound(path("in.snd"));
  QVERIFY(input);
  // Guards the rest of the test: had the input been shortened on its way through the file, output
  // and reference would agree on the wrong length.
  QCOMPARE(input->frames(), std::int64_t{frames});

  // Float output, whatever the input's samples: the filter is compared, not a format.
  QStringList args{"--bits=float", "--low", low, "--high", high, "--taps", taps, "in.snd", "out.wav"};
  if (as_live) {
    args.prepend("--as-live");
  }
  const RunResult result = run(args);
  QVERIFY2(result.exit_status == QProcess::NormalExit && result.exit_code == 0, qPrintable(describe(result)));
  // A single tap or a short filter for a narrow band is rendered with a warning.
  const QString warning = band_warning_start(low, high, taps, sample_rate);
  // Two cases in one check: where no warning is due, standard error must be empty; where one is
  // due, it must be a single line with the expected start. Standard output stays empty in both,
  // since the sound goes to a file.
  QVERIFY2(result.out.isEmpty() && (warning.isEmpty() ? result.err.isEmpty()
                                                      : result.err.startsWith(warning) && result.err.count('\n') == 1),
           qPrintable(describe(result) + ", expected a warning starting '" + warning + "'"));

  const std::optional<Sound> output = read_sound(path("out.wav"));
  QVERIFY(output);
  QCOMPARE(output->format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  QCOMPARE(output->channels, channels);
  QCOMPARE(output->sample_rate, sample_rate);
  // The output is as long as the input whether or not the delay is taken out. Checking it here
  // also matters for deviation(), which would silently stop at the shorter of the two.
  QCOMPARE(output->frames(), std::int64_t{frames});

  const std::vector<double> coeffs = design(low, high, taps, sample_rate);
  QVERIFY(!coeffs.empty());
  // Offline: from silence, in line with the input. As live: the window's live
  // start, the output lagging by the filter's delay.
  const std::vector<double> reference = as_live
                                            ? reference_filter(coeffs, input->samples, channels, ReferenceStart::live)
                                            : offline_reference(coeffs, input->samples, channels);
  const Deviation found = deviation(output->samples, reference);
  if (!(found.largest <= 1e-6)) {
    // Samples are interleaved, so the flat index is split for the message: index 7 in a stereo
    // file is frame 3, channel 1.
    QFAIL(qPrintable(QStringLiteral("frame %1 channel %2: output %3, reference %4, difference %5")
                         .arg(found.index / static_cast<std::size_t>(channels))
                         .arg(found.index % static_cast<std::size_t>(channels))
                         .arg(static_cast<double>(output->samples[found.index]), 0, 'g', 9)
                         .arg(reference[found.index], 0, 'g', 9)
                         .arg(found.largest, 0, 'g', 3)));
  }
  // Any temporary file left behind by a successful render would show as a third name here.
  QCOMPARE(listing(dir_->path()), (QStringList{"in.snd", "out.wav"}));
}

void TestOstrelRender::no_filter_copies_bit_exactly_data() {
  QTest::addColumn<int>("channels");
  QTest::addColumn<int>("format");
  QTest::addColumn<QStringList>("extra_args");

  QTest::newRow("stereo float") << 2 << (SF_FORMAT_WAV | SF_FORMAT_FLOAT) << QStringList{};
  QTest::newRow("mono 16-bit PCM") << 1 << (SF_FORMAT_WAV | SF_FORMAT_PCM_16) << QStringList{};
  // Both extra arguments would be errors for a filtering run: "abc" is no frequency and the
  // settings file does not exist. A success shows that --no-filter leaves them unread.
  QTest::newRow("filter values are not read")
      << 2 << (SF_FORMAT_WAV | SF_FORMAT_FLOAT) << QStringList{"--low=abc", "--settings=missing.ini"};
}

void TestOstrelRender::no_filter_copies_bit_exactly() {
  QFETCH(int, channels);
  QFETCH(int, format);
  QFETCH(QStringList, extra_args);

  Sound written = test_sound(channels, 48000, 20000, 99);
  // Beyond full scale too: the copy has no limiter.
  written.samples[5] = 3.5f;
  // One value above and one below full scale, so that a limiter acting on either side would change
  // the copy. A 16-bit file cannot hold them, and there the test goes by what reads back from the
  // file.
  written.samples[6] = -1.25f;
  written.format = format;
  write_input("in.wav", written);
  const std::optional<Sound> input = read_sound(path("in.wav"));
  QVERIFY(input);

  const RunResult result = run(QStringList{"--no-filter"} + extra_args + QStringList{"in.wav", "out.wav"});
  // Float input beyond full scale is copied as it is, with a word about it.
  const QString expected_err =
      (format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT
          ? QStringLiteral("ostrel-render: warning: output 'out.wav' peaks at 3.500 (+10.88 dBFS), above full "
                           "scale; written as it is\n")
          : QString();
  QVERIFY2(result.exit_code == 0 && result.err == expected_err, qPrintable(describe(result)));
  const std::optional<Sound> output = read_sound(path("out.wav"));
  QVERIFY(output);
  // The input's own samples, undithered: a 16-bit copy is the 16-bit input.
  QCOMPARE(QString::number(output->format, 16), QString::number(format, 16));
  QCOMPARE(output->channels, channels);
  QCOMPARE(output->frames(), input->frames());
  for (std::size_t i = 0; i < input->samples.size(); ++i) {
    // The bytes are compared rather than the values, so that 0.0 and -0.0 count as different and a
    // NaN would equal itself.
    if (std::memcmp(&input->samples[i], &output->samples[i], sizeof(float)) != 0) {
      QFAIL(qPrintable(QStringLiteral("sample %1: output %2, input %3")
                           .arg(i)
                           .arg(static_cast<double>(output->samples[i]), 0, 'g', 9)
                           .arg(static_cast<double>(input->samples[i]), 0, 'g', 9)));
    }
  }
}

void TestOstrelRender::no_filter_copies_every_sample_format_data() {
  QTest::addColumn<QString>("input");
  QTest::addColumn<int>("format");
  // Sets both how the input is generated and how the copies are compared: a positive width uses
  // left-aligned ints, 0 uses doubles.
  QTest::addColumn<int>("bits");  // of the integers; 0 for float
  QTest::addColumn<QString>("output");
  QTest::addColumn<int>("output_format");  // as read back

  const int wav = SF_FORMAT_WAV;
  QTest::newRow("8-bit unsigned WAV") << "in.wav" << (wav | SF_FORMAT_PCM_U8) << 8 << "out.wav"
                                      << (wav | SF_FORMAT_PCM_U8);
  QTest::newRow("8-bit signed AIFF") << "in.aiff" << (SF_FORMAT_AIFF | SF_FORMAT_PCM_S8) << 8 << "out.aiff"
                                     << (SF_FORMAT_AIFF | SF_FORMAT_PCM_S8);
  QTest::newRow("16-bit WAV") << "in.wav" << (wav | SF_FORMAT_PCM_16) << 16 << "out.wav"
                              << (wav | SF_FORMAT_PCM_16);
  QTest::newRow("24-bit WAV") << "in.wav" << (wav | SF_FORMAT_PCM_24) << 24 << "out.wav"
                              << (wav | SF_FORMAT_PCM_24);
  QTest::newRow("32-bit WAV") << "in.wav" << (wav | SF_FORMAT_PCM_32) << 32 << "out.wav"
                              << (wav | SF_FORMAT_PCM_32);
  QTest::newRow("24-bit FLAC") << "in.flac" << (SF_FORMAT_FLAC | SF_FORMAT_PCM_24) << 24 << "out.flac"
                               << (SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
  QTest::newRow("16-bit WAV into AIFF")
      << "in.wav" << (wav | SF_FORMAT_PCM_16) << 16 << "out.aiff" << (SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
  // The one row where the sample format changes: mu-law decodes to values that fit in 16 bits, so
  // the copy stores them as 16-bit PCM. The 16 in the width column makes the generator produce
  // 16-bit values to encode.
  QTest::newRow("mu-law WAV into 16-bit WAV") << "in.wav" << (wav | SF_FORMAT_ULAW) << 16 << "out.wav"
                                              << (wav | SF_FORMAT_PCM_16);
  QTest::newRow("32-bit float WAV") << "in.wav" << (wav | SF_FORMAT_FLOAT) << 0 << "out.wav"
                                    << (wav | SF_FORMAT_FLOAT);
  QTest::newRow("64-bit float WAV") << "in.wav" << (wav | SF_FORMAT_DOUBLE) << 0 << "out.wav"
                                    << (wav | SF_FORMAT_DOUBLE);
  QTest::newRow("64-bit float AU") << "in.au" << (SF_FORMAT_AU | SF_FORMAT_DOUBLE) << 0 << "out.au"
                                   << (SF_FORMAT_AU | SF_FORMAT_DOUBLE);
}

// Every sample of every width, the extremes included (0x7FFFFFC0 is where a
// trip through float rounds up to full scale and reports a clip), comes out as
// it went in, with nothing said.
void TestOstrelRender::no_filter_copies_every_sample_format() {
  QFETCH(QString, input);
  QFETCH(int, format);
  QFETCH(int, bits);
  QFETCH(QString, output);
  QFETCH(int, output_format);

  constexpr int channels = 2;
  // 40000 frames in two channels, counted as single samples.
  constexpr std::size_t count = 2 * 40000;
  // A fixed start value makes the same samples on each run, so a failure can be repeated.
  std::uint64_t state = 12345;
  const auto next = [&state] {
    // A linear congruential generator modulo 2 to the 64th, through the overflow of the unsigned
    // type. Its low bits repeat after short periods, so the upper 32 are returned.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state >> 32);
  };
  std::vector<std::int32_t> integers;
  std::vector<double> doubles;
  if (bits > 0) {
    // Keeps the upper bits of the left-aligned int: 24 bits give 0xFFFFFF00 and 8 bits give
    // 0xFF000000. The branch on bits > 0 matters here, since a width of 0 would shift a 32-bit
    // value by 32, which the language leaves undefined.
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - bits);
    for (std::size_t i = 0; i < count; ++i) {
      integers.push_back(static_cast<std::int32_t>(next() & mask));
    }
    // The largest value the width can hold, for example 0x7FFF0000 at 16 bits.
    const std::int32_t largest = static_cast<std::int32_t>(0x7FFFFFFFU & mask);
    // Largest, smallest, a value with a recognisable pattern, one close to full scale, zero, and
    // the smallest step below zero. All are cut to the file's width first, because bits below it
    // would be lost in the input file and not in the copy.
    const std::int32_t extremes[] = {largest, INT32_MIN, static_cast<std::int32_t>(0x12345678U & mask),
                                     static_cast<std::int32_t>(0x7FFFFFC0U & mask), 0, -1 & static_cast<std::int32_t>(mask)};
    std::copy(std::begin(extremes), std::end(extremes), integers.begin() + 100);
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      // 53 bits of mantissa, within full scale.
      const double high = static_cast<double>(next()) * 0x1p-32;
      const double low = static_cast<double>(next() >> 11) * 0x1p-53;
      doubles.push_back(2.0 * (high + low * 0x1p-32) - 1.0);
    }
    // Exactly full scale in both directions: the copy must keep these and must not report them as
    // above full scale.
    doubles[100] = 1.0;
    doubles[101] = -1.0;
    // For a 32-bit float file the values are rounded to float beforehand, so the input file holds
    // exactly what this vector holds.
    if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
      for (double& value : doubles) {
        value = static_cast<float>(value);
      }
    }
  }
  QVERIFY(write_raw_sound(path(input), format, channels, bits > 0 ? &integers : nullptr,
                          bits > 0 ? nullptr : &doubles));
  // The copy is compared with the file as it reads back, not with the generated values, because a
  // lossy input format such as mu-law has already changed them.
  const std::optional<RawSound> written = read_raw_sound(path(input), bits == 0);
  QVERIFY(written);

  const RunResult result = run({"--no-filter", input, output});
  QVERIFY2(result.exit_code == 0 && result.err.isEmpty(), qPrintable(describe(result)));
  const std::optional<RawSound> copied = read_raw_sound(path(output), bits == 0);
  QVERIFY(copied);
  QCOMPARE(QString::number(copied->format, 16), QString::number(output_format, 16));
  // Equal sizes are needed before the loops below, which index both vectors with one counter.
  QCOMPARE(copied->integers.size(), written->integers.size());
  QCOMPARE(copied->doubles.size(), written->doubles.size());
  for (std::size_t i = 0; i < written->integers.size(); ++i) {
    if (copied->integers[i] != written->integers[i]) {
      QFAIL(qPrintable(QStringLiteral("sample %1: output 0x%2, input 0x%3")
                           .arg(i)
                           .arg(static_cast<std::uint32_t>(copied->integers[i]), 8, 16, QChar('0'))
                           .arg(static_cast<std::uint32_t>(written->integers[i]), 8, 16, QChar('0'))));
    }
  }
  for (std::size_t i = 0; i < written->doubles.size(); ++i) {
    if (std::memcmp(&copied->doubles[i], &written->doubles[i], sizeof(double)) != 0) {
      QFAIL(qPrintable(QStringLiteral("sample %1: output %2, input %3")
                           .arg(i)
                           .arg(copied->doubles[i], 0, 'g', 17)
                           .arg(written->doubles[i], 0, 'g', 17)));
    }
  }
}

void TestOstrelRender::refused_design_prints_the_input_error_text_data() {
  QTest::addColumn<int>("sample_rate");
  QTest::addColumn<QString>("low");
  QTest::addColumn<QString>("high");
  QTest::addColumn<QString>("taps");
  // Where the order of the cut-offs is wrong, two options are at fault and the line names both;
  // otherwise it names the first value refused.
  QTest::addColumn<QString>("source");  // the refused option and its value, as the line names them
  QTest::addColumn<QString>("text");

  QTest::newRow("empty low cut-off") << 48000 << "" << "2000" << "101" << "--low ''" << value_refusal;
  QTest::newRow("low cut-off 0") << 48000 << "0" << "2000" << "101" << "--low '0'" << value_refusal;
  QTest::newRow("comma as decimal separator")
      << 48000 << "200,5" << "2000" << "101" << "--low '200,5'" << value_refusal;
  QTest::newRow("nan") << 48000 << "200" << "nan" << "101" << "--high 'nan'" << value_refusal;
  QTest::newRow("taps 101.0") << 48000 << "200" << "2000" << "101.0" << "--taps '101.0'" << value_refusal;
  QTest::newRow("taps -3") << 48000 << "200" << "2000" << "-3" << "--taps '-3'" << value_refusal;
  QTest::newRow("taps 1e9") << 48000 << "200" << "2000" << "1e9" << "--taps '1e9'" << value_refusal;
  // Two things are wrong at once: the taps cannot be read and 3000 lies above 2000. The unreadable
  // value is reported, so reading comes before comparing.
  QTest::newRow("unreadable taps before the order")
      << 48000 << "3000" << "2000" << "many" << "--taps 'many'" << value_refusal;
  QTest::newRow("low above high") << 48000 << "2000" << "200" << "101" << "--low '2000' and --high '200'"
                                  << order_refusal;
  // Equal cut-offs leave no band between them and are refused with the same text as reversed ones.
  QTest::newRow("low equal to high") << 48000 << "2000" << "2000" << "101"
                                     << "--low '2000' and --high '2000'" << order_refusal;
  // Half the rate itself is refused, not just what lies above it: 48000 / 2 = 24000.
  QTest::newRow("high at half the rate")
      << 48000 << "200" << "24000" << "101" << "--high '24000'"
      << QStringLiteral("Frequencies must be below the Nyquist rate (24000.0 Hz).");
  QTest::newRow("half rate of a 44.1 kHz file")
      << 44100 << "200" << "22050" << "101" << "--high '22050'"
      << QStringLiteral("Frequencies must be below the Nyquist rate (22050.0 Hz).");
  // An odd rate puts the limit between two whole numbers, 11025 / 2 = 5512.5, which is why the
  // text carries one decimal.
  QTest::newRow("half rate of an 11025 Hz file")
      << 11025 << "200" << "6000" << "101" << "--high '6000'"
      << QStringLiteral("Frequencies must be below the Nyquist rate (5512.5 Hz).");
  // Digits of other scripts read as the window reads them; the values shown as
  // the settings reader quotes them, escapes and all.
  QTest::newRow("Arabic-Indic high below the low")
      << 48000 << "2000" << QString::fromUtf8("\u0662\u0660\u0660") << QString::fromUtf8("\u0661\u0660\u0661")
      << QString::fromUtf8("--low '2000' and --high '\u0662\u0660\u0660'") << order_refusal;
  // The no-break space would look like an ordinary one in a terminal, so the message shows it as
  // an escape. The backslash is doubled here for C++; the line printed contains a single one.
  QTest::newRow("no-break space and a unit")
      << 48000 << QString::fromUtf8("200\u00a0Hz") << "2000" << "101" << "--low '200\\xa0Hz'" << value_refusal;
  QTest::newRow("ideographic space") << 48000 << "200" << QString::fromUtf8("2000\u3000Hz") << "101"
                                     << "--high '2000\\u3000Hz'" << value_refusal;
  // A value that contains a single quote is shown between double quotes, and its tab as \t, so the
  // reader can see where it begins and ends.
  QTest::newRow("tab and single quote") << 48000 << "200" << "2000" << "1\t'1"
                                        << "--taps \"1\\t'1\"" << value_refusal;
}

void TestOstrelRender::refused_design_prints_the_input_error_text() {
  QFETCH(int, sample_rate);
  QFETCH(QString, low);
  QFETCH(QString, high);
  QFETCH(QString, taps);
  QFETCH(QString, source);
  QFETCH(QString, text);

  write_input("in.wav", test_sound(2, sample_rate, 3000, 5));
  // Each value is joined to its option with '=', so an empty text is still passed as a value. The
  // coefficients file is asked for as well, to see that a refusal makes neither output.
  const RunResult result =
      run({"--low=" + low, "--high=" + high, "--taps=" + taps, "--coeffs=c.txt", "in.wav", "out.wav"});
  // Code 2 is kept for filter values that were read but not accepted; the other problems end with
  // 1. Scripts can tell the two apart.
  QVERIFY2(result.exit_status == QProcess::NormalExit && result.exit_code == 2, qPrintable(describe(result)));
  QCOMPARE(result.err, "ostrel-render: " + source + ": " + text + "\n");
  QCOMPARE(result.out, QString());
  // The input alone is left: no output, no coefficients and no temporary file.
  QCOMPARE(listing(dir_->path()), QStringList{"in.wav"});
}

// A value that the settings file brought is named by its key and the file.
void TestOstrelRender::refusal_from_the_settings_file_names_key_and_file() {
  write_input("in.wav", test_sound(2, 48000, 3000, 5));
  // The cut-offs are fine and the taps are not, so the line has to name the key 'taps' together
  // with the file it came from, and not an option.
  QVERIFY(write_bytes(path("FIRcfg.ini"), "[FIR_CONFIG]\nlow_cutoff = 200\nhigh_cutoff = 2000\ntaps = 1e9\n"));
  const RunResult result = run({"--settings=FIRcfg.ini", "in.wav", "out.wav"});
  QVERIFY2(result.exit_status == QProcess::NormalExit && result.exit_code == 2, qPrintable(describe(result)));
  QCOMPARE(result.err, "ostrel-render: taps '1e9' in settings file 'FIRcfg.ini': " + value_refusal + "\n");
  // The listing sorts capitals first, hence FIRcfg.ini before in.wav.
  QCOMPARE(listing(dir_->path()), (QStringList{"FIRcfg.ini", "in.wav"}));
}

// Qt (and ICU with it) is most of what loading a program costs; a render loads
// it only through the settings module, to read --settings or to quote a
// refused value. The dynamic loader lists what it loads when LD_DEBUG asks.
void TestOstrelRender::loads_qt_only_for_settings_and_refusals_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<bool>("loads_qt");

  const QStringList files{"in.wav", "out.wav"};
  QTest::newRow("render") << QStringList{"--low=200", "--high=2000", "--taps=101"} + files << false;
  QTest::newRow("render as live") << QStringList{"--as-live", "--low=200", "--high=2000", "--taps=101"} + files
                                  << false;
  QTest::newRow("no filter") << QStringList{"--no-filter"} + files << false;
  QTest::newRow("help") << QStringList{"--help"} << false;
  QTest::newRow("settings file") << QStringList{"--settings=FIRcfg.ini"} + files << true;
  // The refused value needs Qt for the quoting in the message, so here loading it is expected
  // although no settings file is named.
  QTest::newRow("refused value") << QStringList{"--low=abc", "--high=2000", "--taps=101"} + files << true;
}

void TestOstrelRender::loads_qt_only_for_settings_and_refusals() {
  QFETCH(QStringList, args);
  QFETCH(bool, loads_qt);

  write_input("in.wav", test_sound(2, 48000, 4800, 5));
  QVERIFY(write_bytes(path("FIRcfg.ini"), "[FIR_CONFIG]\nlow_cutoff = 200\nhigh_cutoff = 2000\ntaps = 101\n"));
  // The child inherits this process's environment, so the variable is set here for one run and
  // taken away straight after; left in place it would fill the standard error of the tests that
  // follow.
  qputenv("LD_DEBUG", "files");
  const RunResult result = run(args);
  qunsetenv("LD_DEBUG");
  // The exit code is left out on purpose: the row with a refused value ends with 2 and the others
  // with 0.
  QVERIFY2(result.exit_status == QProcess::NormalExit, qPrintable(describe(result)));
  // Proves that the loader's list arrived at all. Without this check a run with no trace would
  // satisfy the rows that expect Qt to be absent.
  QVERIFY2(result.err.contains(QStringLiteral("file=libsndfile")), qPrintable(result.err.left(2000)));
  QVERIFY2(result.err.contains(QStringLiteral("libQt6Core")) == loads_qt, qPrintable(result.err.left(4000)));
}

void TestOstrelRender::problems_print_one_line_and_exit_1_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QByteArray>("settings");  // written to FIRcfg.ini when not empty
  // The rows give a piece rather than the whole line, since some messages go on with text from the
  // system or from a library.
  QTest::addColumn<QString>("detail");        // a piece of what the line must say

  const QStringList values{"--low=200", "--high=2000", "--taps=201"};
  const QStringList files{"in.wav", "out.wav"};
  QTest::newRow("missing input") << values + QStringList{"absent.wav", "out.wav"} << QByteArray()
                                 << "cannot read input 'absent.wav': No such file or directory";
  QTest::newRow("input not a sound file") << values + QStringList{"notes.txt", "out.wav"} << QByteArray()
                                          << "cannot read input 'notes.txt'";
  QTest::newRow("input a folder") << values + QStringList{"folder", "out.wav"} << QByteArray()
                                  << "cannot read input 'folder': Is a directory";
  QTest::newRow("three channels") << values + QStringList{"three.wav", "out.wav"} << QByteArray()
                                  << "input 'three.wav' has 3 channels; only 1 or 2 are supported";
  QTest::newRow("unknown option") << QStringList{"--lowcut=200"} + files << QByteArray()
                                  << "unknown option '--lowcut'";
  // The option stands last, so no argument is left to serve as its value.
  QTest::newRow("missing value") << files + QStringList{"--low=200", "--high=2000", "--taps"} << QByteArray()
                                 << "option '--taps' needs a value";
  QTest::newRow("no files") << values << QByteArray() << "missing INPUT and OUTPUT";
  QTest::newRow("no taps") << QStringList{"--low=200", "--high=2000"} + files << QByteArray()
                           << "missing --taps";
  QTest::newRow("settings file missing") << QStringList{"--settings=absent.ini"} + files << QByteArray()
                                         << "cannot read settings file 'absent.ini': No such file";
  QTest::newRow("settings file a folder") << QStringList{"--settings=folder"} + files << QByteArray()
                                          << "cannot read settings file 'folder'";
  QTest::newRow("settings without FIR_CONFIG")
      << QStringList{"--settings=FIRcfg.ini"} + files << QByteArray("[GUI_CONFIG]\nx_pos = 1\n")
      << "settings file 'FIRcfg.ini': ";
  // The file is well formed and the section is there, but one key has neither a line nor an option
  // to supply it; the message must name that key.
  QTest::newRow("settings without taps")
      << QStringList{"--settings=FIRcfg.ini"} + files
      << QByteArray("[FIR_CONFIG]\nlow_cutoff = 200\nhigh_cutoff = 2000\n") << "taps";
  // The taps come from an option, yet the broken line still refuses the file: its rules are
  // checked for the file as a whole, not just for the keys that are needed.
  QTest::newRow("settings breaking the file rules")
      << QStringList{"--settings=FIRcfg.ini", "--taps=201"} + files
      << QByteArray("[FIR_CONFIG]\nlow_cutoff 200\nhigh_cutoff = 2000\n") << "settings file 'FIRcfg.ini': ";
  // A reference of the form %(name)s is replaced by the value of that key. Here no such key
  // exists, so the value cannot be formed.
  QTest::newRow("settings with a bad reference")
      << QStringList{"--settings=FIRcfg.ini"} + files
      << QByteArray("[FIR_CONFIG]\nlow_cutoff = %(nothing)s\nhigh_cutoff = 2000\ntaps = 101\n")
      << "settings file 'FIRcfg.ini': ";
}

void TestOstrelRender::problems_print_one_line_and_exit_1() {
  QFETCH(QStringList, args);
  QFETCH(QByteArray, settings);
  QFETCH(QString, detail);

  write_input("in.wav", test_sound(2, 48000, 3000, 5));
  // Made for every row, though one row reads it; the listing is taken afterwards, so the extra
  // files do not disturb the comparison.
  write_input("three.wav", test_sound(3, 48000, 3000, 5));
  QVERIFY(write_bytes(path("notes.txt"), "not a sound\n"));
  QVERIFY(QDir(dir_->path()).mkdir("folder"));
  if (!settings.isEmpty()) {
    QVERIFY(write_bytes(path("FIRcfg.ini"), settings));
  }
  // Taken after the files are in place and before the run, so any name added or lost shows the
  // program's own doing.
  const QStringList before = listing(dir_->path());

  const RunResult result = run(args);
  QVERIFY2(result.exit_status == QProcess::NormalExit && result.exit_code == 1, qPrintable(describe(result)));
  // One problem gives one line with the program's name in front, which keeps the message usable in
  // logs and pipelines.
  QVERIFY2(result.err.startsWith("ostrel-render: ") && result.err.endsWith('\n') && result.err.count('\n') == 1,
           qPrintable(describe(result)));
  QVERIFY2(result.err.contains(detail), qPrintable(QStringLiteral("'%1' lacks '%2'").arg(result.err, detail)));
  QCOMPARE(result.out, QString());
  QCOMPARE(listing(dir_->path()), before);
}

void TestOstrelRender::failed_write_keeps_existing_output_data() {
  QTest::addColumn<QString>("output");
  QTest::addColumn<bool>("file_size_limit");  // the child may write only 64 KiB per file
  QTest::addColumn<QString>("detail");

  QTest::newRow("output is a folder") << "folder.wav" << false
                                      << "cannot write output 'folder.wav': Is a directory";
  QTest::newRow("output in a missing folder")
      << "absent/out.wav" << false << "cannot write output 'absent/out.wav': No such file or directory";
  QTest::newRow("a file where the folder should be")
      << "notes.txt/out.wav" << false << "cannot write output 'notes.txt/out.wav': Not a directory";
  // A pipe has nothing behind it that a finished file could replace as a whole, so it is refused
  // as OUTPUT by name. The next row reaches the same pipe through a link.
  QTest::newRow("output is a pipe") << "pipe.wav" << false
                                    << "cannot write output 'pipe.wav': not a regular file";
  QTest::newRow("output a link to a pipe")
      << "pipe-link.wav" << false << "cannot write output 'pipe-link.wav': not a regular file";
  QTest::newRow("write failing halfway") << "out.wav" << true << "cannot write output 'out.wav': ";
}

void TestOstrelRender::failed_write_keeps_existing_output() {
  QFETCH(QString, output);
  QFETCH(bool, file_size_limit);
  QFETCH(QString, detail);

  write_input("in.wav", test_sound(2, 48000, 48000, 5));
  QVERIFY(write_bytes(path("notes.txt"), "not a sound\n"));
  QVERIFY(write_bytes(path("out.wav"), "the earlier output\n"));
  QVERIFY(write_bytes(path("c.txt"), "the earlier coefficients\n"));
  QVERIFY(QDir(dir_->path()).mkdir("folder.wav"));
  QVERIFY(write_bytes(path("folder.wav/inside.txt"), "kept\n"));
  // Every obstacle is made for every row, so the check at the end can confirm that none of them
  // was touched, whichever one the row is about.
  QCOMPARE(::mkfifo(QFile::encodeName(path("pipe.wav")).constData(), 0644), 0);
  QVERIFY(QFile::link("pipe.wav", path("pipe-link.wav")));
  const QStringList before = listing(dir_->path());

  std::function<void()> limit_file_size;
  if (file_size_limit) {
    // Writes beyond the limit then fail with EFBIG instead of killing the child.
    limit_file_size = [] {
      // Both the soft and the hard limit are 65536 bytes. The output of 48000 stereo frames takes
      // 192000 bytes even at 16 bits, so the write stops partway through the sound and not at the
      // start.
      const rlimit limit{64 * 1024, 64 * 1024};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      ::signal(SIGXFSZ, SIG_IGN);
    };
  }
  const RunResult result =
      run({"--low=200", "--high=2000", "--taps=201", "--coeffs=c.txt", "in.wav", output}, limit_file_size);
  // A normal exit is part of the requirement: the failure must come back as an error that the
  // program reports, not as a signal that ends it.
  QVERIFY2(result.exit_status == QProcess::NormalExit && result.exit_code == 1, qPrintable(describe(result)));
  QVERIFY2(result.err.startsWith("ostrel-render: ") && result.err.count('\n') == 1, qPrintable(describe(result)));
  QVERIFY2(result.err.contains(detail), qPrintable(QStringLiteral("'%1' lacks '%2'").arg(result.err, detail)));

  QCOMPARE(listing(dir_->path()), before);
  // The earlier output and the earlier coefficients must both survive, including in the row where
  // part of the new sound had already been written.
  QCOMPARE(read_bytes(path("out.wav")), QByteArray("the earlier output\n"));
  QCOMPARE(read_bytes(path("c.txt")), QByteArray("the earlier coefficients\n"));
  QCOMPARE(listing(path("folder.wav")), QStringList{"inside.txt"});
  // The pipe must still be a pipe and the link still a link. A program that replaces by renaming
  // could otherwise put an ordinary file in the place of either.
  QVERIFY(QFileInfo(path("pipe.wav")).isFile() == false && QFileInfo(path("pipe-link.wav")).isSymLink());
}

void TestOstrelRender::output_through_a_link_replaces_the_file_it_leads_to() {
  write_input("in.wav", test_sound(1, 48000, 3000, 5));
  QVERIFY(QDir(dir_->path()).mkdir("renders"));
  QVERIFY(write_bytes(path("renders/take.wav"), "the earlier output\n"));
  // The link's target is written relative to the folder that holds the link, so following it has
  // to start from there.
  QVERIFY(QFile::link("renders/take.wav", path("take-link.wav")));

  const RunResult result = run({"--no-filter", "in.wav", "take-link.wav"});
  QVERIFY2(result.exit_code == 0 && result.err.isEmpty(), qPrintable(describe(result)));
  // The link itself must survive: renaming a new file over the name take-link.wav would have
  // turned the link into a file and left the old sound in renders.
  QCOMPARE(QFileInfo(path("take-link.wav")).symLinkTarget(), path("renders/take.wav"));
  const std::optional<Sound> output = read_sound(path("renders/take.wav"));
  QVERIFY(output);
  QCOMPARE(output->frames(), std::int64_t{3000});
  // The temporary file belongs beside the real target, because a rename works within one file
  // system; none may be left there afterwards.
  QCOMPARE(listing(path("renders")), QStringList{"take.wav"});
}

void TestOstrelRender::interrupted_render_keeps_existing_output_data() {
  QTest::addColumn<int>("signal_number");

  QTest::newRow("Ctrl+C (SIGINT)") << int{SIGINT};
  QTest::newRow("a logout (SIGTERM)") << int{SIGTERM};
}

void TestOstrelRender::interrupted_render_keeps_existing_output() {
  QFETCH(int, signal_number);

  // Long enough that the render is still running when the signal comes.
  write_input("in.wav", test_sound(2, 48000, 60 * 48000, 5));
  QVERIFY(write_bytes(path("out.wav"), "the earlier output\n"));
  QVERIFY(write_bytes(path("c.txt"), "the earlier coefficients\n"));

  QProcess process;
  process.setWorkingDirectory(dir_->path());
  // With 200001 taps and a minute of stereo sound the work takes long enough for the test to look
  // into the folder and send its signal.
  process.start(QStringLiteral(OSTREL_RENDER_EXE),
                {"--low=200", "--high=2000", "--taps=200001", "--coeffs=c.txt", "in.wav", "out.wav"});
  QVERIFY(process.waitForStarted());
  // Both temporary files beside the three files: the render is under way.
  const auto temporary_files_exist = [this] { return listing(dir_->path()).size() == 5; };
  QTRY_VERIFY_WITH_TIMEOUT(temporary_files_exist(), 30000);
  // If the program had finished already, the signal would reach nothing and the checks below would
  // say nothing about an interruption.
  QCOMPARE(process.state(), QProcess::Running);
  ::kill(static_cast<pid_t>(process.processId()), signal_number);
  QVERIFY(process.waitForFinished(30000));

  // It dies of the signal, after removing its temporary files.
  QCOMPARE(process.exitStatus(), QProcess::CrashExit);
  // Three names again, so both temporary files are gone.
  QCOMPARE(listing(dir_->path()), (QStringList{"c.txt", "in.wav", "out.wav"}));
  QCOMPARE(read_bytes(path("out.wav")), QByteArray("the earlier output\n"));
  QCOMPARE(read_bytes(path("c.txt")), QByteArray("the earlier coefficients\n"));
  QVERIFY2(process.readAllStandardError().contains("interrupted"), "no word of the interruption");
}

void TestOstrelRender::interrupted_render_ends_whatever_the_pipes_do_data() {
  QTest::addColumn<bool>("input_stalls");  // else standard output's reader stalls
  // The three amounts stop the reader at different stages: before the first byte, inside the 44
  // bytes of a plain WAV header, and amid the samples.
  QTest::addColumn<int>("input_bytes");    // what INPUT's pipe gives before it stalls
  QTest::addColumn<int>("signal_number");

  QTest::newRow("INPUT a pipe that stalls, SIGINT") << true << 60000 << int{SIGINT};
  QTest::newRow("INPUT a pipe that stalls, SIGTERM") << true << 60000 << int{SIGTERM};
  QTest::newRow("INPUT a pipe before its header, SIGINT") << true << 0 << int{SIGINT};
  QTest::newRow("INPUT a pipe within its header, SIGTERM") << true << 20 << int{SIGTERM};
  QTest::newRow("standard output nobody reads, SIGINT") << false << 0 << int{SIGINT};
  QTest::newRow("standard output nobody reads, SIGTERM") << false << 0 << int{SIGTERM};
}

// A pipe that never moves again, held open by the test at both ends: the
// render is stuck on it when the signal comes, and must end all the same.
void TestOstrelRender::interrupted_render_ends_whatever_the_pipes_do() {
  QFETCH(bool, input_stalls);
  QFETCH(int, input_bytes);
  QFETCH(int, signal_number);

  write_input("in.wav", test_sound(2, 48000, 10 * 48000, 5));
  QVERIFY(write_bytes(path("out.wav"), "the earlier output\n"));
  QVERIFY(write_bytes(path("c.txt"), "the earlier coefficients\n"));
  const QByteArray fifo_name = QFile::encodeName(path("fifo"));
  QCOMPARE(::mkfifo(fifo_name.constData(), 0600), 0);
  // On Linux a pipe opened for reading and writing does not wait for a partner, and it keeps both
  // ends alive: the child sees neither an end of input nor a broken pipe, just silence. O_CLOEXEC
  // keeps the descriptor out of the child, and O_NONBLOCK keeps this test from getting stuck
  // itself.
  const int fifo = ::open(fifo_name.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  QVERIFY(fifo >= 0);
  // The QVERIFY macros return from the function on failure, so the descriptor is closed by a guard
  // and not at the end.
  const auto close_fifo = qScopeGuard([fifo] { ::close(fifo); });
  // Asks the kernel how many bytes wait in the pipe without taking any out. A failed call gives
  // -1, which meets neither condition below.
  const auto bytes_in_fifo = [fifo] {
    int bytes = -1;
    return ::ioctl(fifo, FIONREAD, &bytes) == 0 ? bytes : -1;
  };

  QProcess process;
  process.setWorkingDirectory(dir_->path());
  QStringList args{"--low=200", "--high=2000", "--taps=201", "--coeffs=c.txt"};
  if (input_stalls) {
    // Some bytes (the header and some frames, or less), then nothing more,
    // and no end.
    const QByteArray start = read_bytes(path("in.wav")).left(input_bytes);
    // The whole start must fit in one write; 60000 bytes stay below the 65536 that a Linux pipe
    // holds by default.
    QCOMPARE(::write(fifo, start.constData(), static_cast<std::size_t>(start.size())), start.size());
    process.setStandardInputFile(path("fifo"));
    args << "-" << "out.wav";
  } else {
    process.setStandardOutputFile(path("fifo"));
    // Standard output has no name whose extension could choose a format, hence --type; AU is one
    // that can be written into a pipe.
    args << "--type=au" << "in.wav" << "-";
  }
  const QStringList before = listing(dir_->path());
  process.start(QStringLiteral(OSTREL_RENDER_EXE), args);
  QVERIFY(process.waitForStarted());
  // Stuck: everything given has been read, or the pipe is full.
  const auto stuck = [&] {
    const int temporary_files = static_cast<int>(listing(dir_->path()).size() - before.size());
    // With a stalled INPUT, both temporary files must exist and the pipe must be empty. In the row
    // that gives 0 bytes the pipe is empty from the start, so the files are the sign that the
    // program got this far. With an unread output, 60000 bytes or more mean that the pipe is
    // nearly full and the next write blocks.
    return input_stalls ? temporary_files == 2 && bytes_in_fifo() == 0 : bytes_in_fifo() >= 60000;
  };
  QTRY_VERIFY_WITH_TIMEOUT(stuck(), 30000);
  QCOMPARE(process.state(), QProcess::Running);
  ::kill(static_cast<pid_t>(process.processId()), signal_number);
  // Ten seconds is far more than an interruption needs; a program that waits on the pipe until it
  // moves would run into this limit.
  QVERIFY2(process.waitForFinished(10000), "the render did not end");

  // Dies of the signal (a shell shows 128 + its number), after one line.
  const QByteArray err = process.readAllStandardError();
  // After a crash QProcess gives the signal's number as the exit code. Checking it shows that the
  // program ended by the very signal it was sent.
  QVERIFY2(process.exitStatus() == QProcess::CrashExit && process.exitCode() == signal_number,
           qPrintable(QStringLiteral("exit status %1, code %2; stderr '%3'")
                          .arg(process.exitStatus())
                          .arg(process.exitCode())
                          .arg(QString::fromLocal8Bit(err))));
  QCOMPARE(listing(dir_->path()), before);
  QCOMPARE(read_bytes(path("out.wav")), QByteArray("the earlier output\n"));
  QCOMPARE(read_bytes(path("c.txt")), QByteArray("the earlier coefficients\n"));
  // The whole text is compared, so a second message, for instance about a failed read, would be
  // noticed. A render to standard output is named by its dash.
  QCOMPARE(err, "ostrel-render: interrupted; output '" + QByteArray(input_stalls ? "out.wav" : "-") +
                    "' not written\n");
}

void TestOstrelRender::later_rename_failure_says_what_was_replaced_data() {
  QTest::addColumn<QStringList>("files");     // --coeffs, --plot
  QTest::addColumn<QString>("made_a_folder");  // the file that turns into a folder
  QTest::addColumn<QString>("err");
  // The files that must hold new content although the program failed; the others must be
  // untouched.
  QTest::addColumn<QStringList>("replaced");

  // The files take their places in a fixed order: OUTPUT, the coefficients, the plot. A failure at
  // the second leaves the first replaced, and the message admits it.
  QTest::newRow("the coefficients file, after OUTPUT")
      << QStringList{"--coeffs=c.txt"} << "c.txt"
      << "ostrel-render: cannot write coefficients file 'c.txt': Is a directory; only output 'out.wav' "
         "was replaced\n"
      << QStringList{"out.wav"};
  QTest::newRow("the plot, after OUTPUT and the coefficients file")
      << QStringList{"--coeffs=c.txt", "--plot=p.svg"} << "p.svg"
      << "ostrel-render: cannot write plot 'p.svg': Is a directory; only output 'out.wav' and coefficients "
         "file 'c.txt' were replaced\n"
      << QStringList{"c.txt", "out.wav"};
  // When the first rename fails, nothing has been replaced yet, so the line has no second half.
  QTest::newRow("OUTPUT, first") << QStringList{"--coeffs=c.txt", "--plot=p.svg"} << "out.wav"
                                 << "ostrel-render: cannot write output 'out.wav': Is a directory\n"
                                 << QStringList{};
}

// The renames are the one step that can fail after another file has taken
// its place. Here a file turns into a folder while INPUT, a pipe, is still
// coming: everything is written and synced, then that rename fails. The
// line says which files were replaced; the others keep their old content.
void TestOstrelRender::later_rename_failure_says_what_was_replaced() {
  QFETCH(QStringList, files);
  QFETCH(QString, made_a_folder);
  QFETCH(QString, err);
  QFETCH(QStringList, replaced);

  write_input("in.wav", test_sound(2, 48000, 6000, 5));
  const QByteArray input = read_bytes(path("in.wav"));
  // Both writes below go into the pipe without waiting for the reader, so the input must fit in
  // it. 6000 stereo frames take 48000 bytes as 32-bit float, plus a header.
  QVERIFY2(input.size() < 65536, "INPUT must fit in the pipe");
  const std::map<QString, QByteArray> earlier{
      {"out.wav", "the earlier output\n"}, {"c.txt", "the earlier coefficients\n"}, {"p.svg", "<svg/>\n"}};
  for (const auto& [name, content] : earlier) {
    QVERIFY(write_bytes(path(name), content));
  }
  const QByteArray fifo_name = QFile::encodeName(path("fifo"));
  QCOMPARE(::mkfifo(fifo_name.constData(), 0600), 0);
  // Not const, unlike in the test with the stalled pipes, because this descriptor is closed midway
  // to end the input. Being open for reading and writing, it can be made before the child exists.
  int fifo = ::open(fifo_name.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  QVERIFY(fifo >= 0);
  // Captures the variable by reference, so it sees the -1 set after the early close and does not
  // close a number that may belong to something else by then.
  const auto close_fifo = qScopeGuard([&fifo] {
    if (fifo >= 0) {
      ::close(fifo);
    }
  });
  // Enough for the header and some frames, so the program can begin its work and then has to wait
  // for the rest.
  const qsizetype first_part = 20000;
  QCOMPARE(::write(fifo, input.constData(), first_part), first_part);

  QProcess process;
  process.setWorkingDirectory(dir_->path());
  process.setStandardInputFile(path("fifo"));
  // Holds the pipe and the earlier files; the swapped name keeps its place in the list when it
  // becomes a folder, which is why the same list is expected at the end.
  const QStringList before = listing(dir_->path());
  process.start(QStringLiteral(OSTREL_RENDER_EXE),
                QStringList{"--low=200", "--high=2000", "--taps=201"} + files + QStringList{"-", "out.wav"});
  QVERIFY(process.waitForStarted());
  // Every temporary file made, and the first part read: the render waits for the rest.
  const auto waiting = [&] {
    int bytes = -1;
    // One temporary file for OUTPUT and one for each of the extra files: with --coeffs and --plot
    // that is three more than before. The empty pipe shows that the first part has been taken.
    return listing(dir_->path()).size() == before.size() + files.size() + 1 &&
           ::ioctl(fifo, FIONREAD, &bytes) == 0 && bytes == 0;
  };
  QTRY_VERIFY_WITH_TIMEOUT(waiting(), 30000);
  // Done only now, after the program has accepted its targets and made its temporary files. A
  // folder in place from the start would have been refused earlier, as another test shows.
  QVERIFY(QFile::remove(path(made_a_folder)));
  QVERIFY(QDir(dir_->path()).mkdir(made_a_folder));
  // Something inside the folder shows later that it was left alone and not removed to make room.
  QVERIFY(write_bytes(path(made_a_folder + "/kept.txt"), "kept\n"));
  const qsizetype rest = input.size() - first_part;
  QCOMPARE(::write(fifo, input.constData() + first_part, static_cast<std::size_t>(rest)), rest);
  ::close(fifo);
  // Closing this end was the end of INPUT for the child, so the render can finish and reach its
  // renames; the -1 tells the guard that nothing is left to close.
  fifo = -1;
  QVERIFY2(process.waitForFinished(60000), "the render did not end");

  QCOMPARE(QString::fromLocal8Bit(process.readAllStandardError()), err);
  QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 1,
           qPrintable(QStringLiteral("exit code %1").arg(process.exitCode())));
  QCOMPARE(listing(dir_->path()), before);
  QCOMPARE(listing(path(made_a_folder)), QStringList{"kept.txt"});
  for (const auto& [name, content] : earlier) {
    // The name that became a folder cannot be read as a file and has been dealt with above.
    if (name == made_a_folder || !before.contains(name)) {
      continue;
    }
    const bool new_file = replaced.contains(name);
    // Works in both directions: a replaced file must differ from its earlier content, and a file
    // not listed as replaced must equal it.
    QVERIFY2((read_bytes(path(name)) != content) == new_file,
             qPrintable(name + (new_file ? " was not replaced" : " was replaced")));
  }
  if (replaced.contains("out.wav")) {
    const std::optional<Sound> output = read_sound(path("out.wav"));
    // The full 6000 frames prove that the part sent after the pause was rendered too, and that the
    // replaced OUTPUT is the finished file.
    QVERIFY2(output && output->frames() == 6000, "OUTPUT is not the render");
  }
}

void TestOstrelRender::files_are_synced_around_their_rename_data() {
  QTest::addColumn<QString>("name");

  QTest::newRow("OUTPUT") << "out.wav";
  QTest::newRow("--coeffs") << "c.txt";
  QTest::newRow("--plot") << "p.svg";
}

// Seen through strace: each file's data is synced before the rename that puts
// it in place, and its folder after it, so that a power cut cannot leave an
// empty file where the old one was.
void TestOstrelRender::files_are_synced_around_their_rename() {
  QFETCH(QString, name);

  const QString strace = QStandardPaths::findExecutable("strace");
  // strace is a tool of the system and not of this program, so its absence skips the row instead
  // of failing it.
  if (strace.isEmpty()) {
    QSKIP("strace is not installed (scripts/install-deps.sh test installs it)");
  }
  write_input("in.wav", test_sound(2, 48000, 4800, 3));
  QVERIFY(write_bytes(path(name), "the earlier file\n"));
  // The trace goes into a separate folder, so that writing it has no part in what happens in the
  // folder being watched.
  QTemporaryDir trace_dir;
  const QString trace = trace_dir.filePath("trace.txt");
  QProcess process;
  process.setWorkingDirectory(dir_->path());
  // -f follows further threads and processes, and -y prints the path beside each descriptor.
  // Without the paths a sync would show just a number, and it could not be matched with a file.
  process.start(strace, {"-f", "-y", "-o", trace, "-e", "trace=fsync,fdatasync,rename,renameat,renameat2",
                         QStringLiteral(OSTREL_RENDER_EXE), "--low=200", "--high=2000", "--taps=201",
                         "--coeffs=c.txt", "--plot=p.svg", "in.wav", "out.wav"});
  QVERIFY(process.waitForFinished(120000));
  QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
           process.readAllStandardError().constData());

  const QList<QByteArray> lines = read_bytes(trace).split('\n');
  // The temporary file stands in the same folder under a hidden name made from the final one: for
  // out.wav the trace contains "/.out.wav.part-" and some ending.
  const QByteArray temporary = "/." + QFile::encodeName(name) + ".part-";
  // The angle brackets are those that strace puts around a descriptor's path. With both in the
  // pattern, a file inside the folder does not pass for the folder itself. The canonical path is
  // used because the kernel reports names with links resolved.
  const QByteArray folder = "<" + QFile::encodeName(QFileInfo(dir_->path()).canonicalFilePath()) + ">";
  qsizetype rename_line = -1;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    // The temporary name picks out this file's rename among the three in the trace; its position
    // divides the trace into before and after.
    if (lines[i].contains("rename") && lines[i].contains(temporary)) {
      rename_line = i;
    }
  }
  QVERIFY2(rename_line >= 0, qPrintable("no rename of " + name + " in:\n" + read_bytes(trace)));
  bool data_synced = false;
  for (qsizetype i = 0; i < rename_line; ++i) {
    // "sync(" matches both fsync and fdatasync, either of which puts the data on the disk.
    data_synced = data_synced || (lines[i].contains("sync(") && lines[i].contains(temporary));
  }
  bool folder_synced = false;
  for (qsizetype i = rename_line + 1; i < lines.size(); ++i) {
    // The new name is an entry of the folder, so it lasts through a power cut only when the folder
    // itself has been synced. A sync before the rename would not cover it, hence the start at the
    // line after.
    folder_synced = folder_synced || (lines[i].contains("fsync(") && lines[i].contains(folder));
  }
  QVERIFY2(data_synced, qPrintable(name + "'s data is not synced before its rename:\n" + read_bytes(trace)));
  QVERIFY2(folder_synced, qPrintable("the folder is not synced after " + name + "'s rename:\n" + read_bytes(trace)));
}

void TestOstrelRender::settings_file_supplies_the_values_data() {
  QTest::addColumn<QByteArray>("settings");
  QTest::addColumn<QStringList>("options");
  QTest::addColumn<QString>("low");   // the texts that the design must have read
  QTest::addColumn<QString>("high");
  QTest::addColumn<QString>("taps");

  // Has a section and keys that the renderer does not need, as a saved file of the window does;
  // they must not disturb it.
  const QByteArray saved =
      "[GUI_CONFIG]\nx_pos = 100\ny_pos = 100\nwidth = 900\nheight = 700\n\n"
      "[FIR_CONFIG]\ninput_device_name = pulse\noutput_device_name = pulse\n"
      "low_cutoff = 300\nhigh_cutoff = 3000\ntaps = 151\n\n";
  QTest::newRow("a file as the window saves it") << saved << QStringList{} << "300" << "3000" << "151";
  QTest::newRow("an option wins") << saved << QStringList{"--taps", "251"} << "300" << "3000" << "251";
  QTest::newRow("all options win")
      << saved << QStringList{"--low=250", "--high=2500", "--taps=161"} << "250" << "2500" << "161";
  // The same file without --taps is refused in another test; the option fills the gap.
  QTest::newRow("options make a missing key harmless")
      << QByteArray("[FIR_CONFIG]\nlow_cutoff = 300\nhigh_cutoff = 3000\n") << QStringList{"--taps=141"}
      << "300" << "3000" << "141";
  // Several rules of the format at once. The section takes taps from DEFAULT, a colon separates
  // like an equals sign, and LOW_CUTOFF is found under its lower-case name. The reference then
  // puts 250 in front of a 0, which makes 2500.
  QTest::newRow("references, DEFAULT and the colon")
      << QByteArray("[DEFAULT]\ntaps = 175\n[FIR_CONFIG]\nLOW_CUTOFF: 250\nhigh_cutoff = %(low_cutoff)s0\n")
      << QStringList{} << "250" << "2500" << "175";
}

void TestOstrelRender::settings_file_supplies_the_values() {
  QFETCH(QByteArray, settings);
  QFETCH(QStringList, options);
  QFETCH(QString, low);
  QFETCH(QString, high);
  QFETCH(QString, taps);

  write_input("in.wav", test_sound(2, 48000, 10000, 8));
  QVERIFY(write_bytes(path("FIRcfg.ini"), settings));
  const RunResult result =
      run(QStringList{"--settings", "FIRcfg.ini", "--coeffs", "c.txt"} + options + QStringList{"in.wav", "out.wav"});
  QVERIFY2(result.exit_code == 0 && result.err.isEmpty(), qPrintable(describe(result)));

  const std::vector<double> expected = design(low, high, taps, 48000);
  QVERIFY(!expected.empty());
  // Compared for exact equality: the file carries enough digits to give back each double, so a
  // value read wrongly from the settings cannot hide in a tolerance.
  QVERIFY2(read_coefficients(path("c.txt")) == expected,
           qPrintable(QStringLiteral("the coefficients are not those of %1, %2, %3").arg(low, high, taps)));
  const std::optional<Sound> input = read_sound(path("in.wav"));
  const std::optional<Sound> output = read_sound(path("out.wav"));
  QVERIFY(input && output);
  // The written coefficients could be right while the sound was made with others, so the output is
  // checked against the same design.
  const Deviation found = deviation(output->samples, offline_reference(expected, input->samples, 2));
  QVERIFY2(found.largest <= 1e-6, qPrintable(QStringLiteral("sample %1 off by %2").arg(found.index).arg(found.largest)));
}

void TestOstrelRender::same_file_is_refused_data() {
  QTest::addColumn<QStringList>("files");  // the arguments after the filter values
  QTest::addColumn<QString>("detail");

  QTest::newRow("the same name") << QStringList{"in.wav", "in.wav"}
                                 << "input 'in.wav' and output 'in.wav' are the same file";
  // The two names differ as texts, and sub/.. leads back to the starting folder; a comparison of
  // the arguments alone would miss it.
  QTest::newRow("another spelling") << QStringList{"in.wav", "./sub/../in.wav"} << "are the same file";
  QTest::newRow("a symbolic link") << QStringList{"in.wav", "symbolic.wav"} << "are the same file";
  // Two names of one file with no link to follow: no resolving of paths finds this, it takes the
  // file's identity on the disk.
  QTest::newRow("a hard link") << QStringList{"hard.wav", "in.wav"} << "are the same file";
  QTest::newRow("coefficients over the input")
      << QStringList{"--coeffs=in.wav", "in.wav", "out.wav"}
      << "coefficients file 'in.wav' and input 'in.wav' are the same file";
  // Neither name exists yet, so there is no file to identify and the resolved places must be
  // compared instead.
  QTest::newRow("coefficients over the output")
      << QStringList{"--coeffs=out.wav", "in.wav", "sub/../out.wav"}
      << "coefficients file 'out.wav' and output 'sub/../out.wav' are the same file";
  QTest::newRow("coefficients over an existing output through a hard link")
      << QStringList{"--coeffs=old-link.wav", "in.wav", "old.wav"}
      << "coefficients file 'old-link.wav' and output 'old.wav' are the same file";
  QTest::newRow("coefficients over the settings file")
      << QStringList{"--settings=FIRcfg.ini", "--coeffs=FIRcfg.ini", "in.wav", "out.wav"}
      << "coefficients file 'FIRcfg.ini' and settings file 'FIRcfg.ini' are the same file";
  QTest::newRow("coefficients over the settings file through a link")
      << QStringList{"--settings=FIRcfg.ini", "--coeffs=settings-link.ini", "in.wav", "out.wav"}
      << "coefficients file 'settings-link.ini' and settings file 'FIRcfg.ini' are the same file";
  // Refused before anything is read: the input is no sound file, and the
  // settings file would refuse its taps.
  QTest::newRow("coefficients over the settings file, before anything is read")
      << QStringList{"--settings=./FIRcfg.ini", "--coeffs=FIRcfg.ini", "notes.txt", "out.wav"}
      << "coefficients file 'FIRcfg.ini' and settings file './FIRcfg.ini' are the same file";
  QTest::newRow("plot over the coefficients")
      << QStringList{"--plot=x.png", "--coeffs=x.png", "in.wav", "out.wav"}
      << "coefficients file 'x.png' and plot 'x.png' are the same file";
  // Without INPUT and OUTPUT the program just designs at the rate given, and the two files it
  // writes must still differ.
  QTest::newRow("plot over the coefficients, the design alone")
      << QStringList{"--plot=./x.svg", "--coeffs=x.svg", "--rate=48000"}
      << "coefficients file 'x.svg' and plot './x.svg' are the same file";
  QTest::newRow("plot over the input") << QStringList{"--plot=in-link.png", "in.wav", "out.wav"}
                                       << "plot 'in-link.png' and input 'in.wav' are the same file";
  QTest::newRow("plot over the output") << QStringList{"--plot=old-link.png", "in.wav", "old.wav"}
                                        << "plot 'old-link.png' and output 'old.wav' are the same file";
  QTest::newRow("plot over the settings file")
      << QStringList{"--settings=FIRcfg.ini", "--plot=settings-link.png", "in.wav", "out.wav"}
      << "plot 'settings-link.png' and settings file 'FIRcfg.ini' are the same file";
  QTest::newRow("input as the settings file") << QStringList{"--settings=in.wav", "in.wav", "out.wav"}
                                              << "input 'in.wav' and settings file 'in.wav' are the same file";
  QTest::newRow("output over the settings file")
      << QStringList{"--settings=FIRcfg.ini", "in.wav", "./FIRcfg.ini"}
      << "output './FIRcfg.ini' and settings file 'FIRcfg.ini' are the same file";
  // The link leads to a file not made yet: writing OUTPUT through it makes
  // that file, which the coefficients would then replace.
  QTest::newRow("output a link to the coefficients file, not made yet")
      << QStringList{"--coeffs=target.wav", "in.wav", "link-to-target.wav"}
      << "coefficients file 'target.wav' and output 'link-to-target.wav' are the same file";
  // The link's target does not exist yet and lies in another folder, so the check has to follow a
  // link that leads nowhere so far.
  QTest::newRow("plot a link into another folder, to the coefficients file not made yet")
      << QStringList{"--coeffs=sub/taps.txt", "--plot=to-taps.png", "in.wav", "out.wav"}
      << "coefficients file 'sub/taps.txt' and plot 'to-taps.png' are the same file";
}

void TestOstrelRender::same_file_is_refused() {
  QFETCH(QStringList, files);
  QFETCH(QString, detail);

  write_input("in.wav", test_sound(2, 48000, 5000, 3));
  // Must exist, because the system resolves sub/../in.wav by way of it.
  QVERIFY(QDir(dir_->path()).mkdir("sub"));
  QVERIFY(QFile::link(path("in.wav"), path("symbolic.wav")));
  QCOMPARE(::link(QFile::encodeName(path("in.wav")).constData(), QFile::encodeName(path("hard.wav")).constData()),
           0);
  QVERIFY(write_bytes(path("old.wav"), "the earlier output\n"));
  QCOMPARE(::link(QFile::encodeName(path("old.wav")).constData(), QFile::encodeName(path("old-link.wav")).constData()),
           0);
  const QByteArray settings = "[FIR_CONFIG]\nlow_cutoff = 200\nhigh_cutoff = 2000\ntaps = 1e9\n";
  QVERIFY(write_bytes(path("FIRcfg.ini"), settings));
  QVERIFY(QFile::link("FIRcfg.ini", path("settings-link.ini")));
  QVERIFY(QFile::link("FIRcfg.ini", path("settings-link.png")));
  QCOMPARE(::link(QFile::encodeName(path("in.wav")).constData(), QFile::encodeName(path("in-link.png")).constData()),
           0);
  QCOMPARE(::link(QFile::encodeName(path("old.wav")).constData(), QFile::encodeName(path("old-link.png")).constData()),
           0);
  QVERIFY(write_bytes(path("notes.txt"), "not a sound\n"));
  // A link to a file that is not there. Qt makes it without complaint, and listing() shows it
  // because system entries are included.
  QVERIFY(QFile::link("target.wav", path("link-to-target.wav")));
  QVERIFY(QFile::link("sub/taps.txt", path("to-taps.png")));
  const QByteArray original = read_bytes(path("in.wav"));
  const QStringList before = listing(dir_->path());

  const RunResult result = run(QStringList{"--low=200", "--high=2000", "--taps=201"} + files);
  // Code 1 and a single line, as for the other problems with arguments and files.
  QVERIFY2(result.exit_code == 1 && result.err.count('\n') == 1, qPrintable(describe(result)));
  QVERIFY2(result.err.contains(detail), qPrintable(QStringLiteral("'%1' lacks '%2'").arg(result.err, detail)));
  QCOMPARE(listing(dir_->path()), before);
  // The protected files are compared by content and not just by name, since an overwritten input
  // would keep its place in the listing.
  QVERIFY2(read_bytes(path("in.wav")) == original, "the input changed");
  QVERIFY2(read_bytes(path("FIRcfg.ini")) == settings, "the settings file changed");
  QCOMPARE(read_bytes(path("old.wav")), QByteArray("the earlier output\n"));
}

void TestOstrelRender::option_forms_reach_the_readers_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<int>("exit_code");
  QTest::addColumn<QString>("err");
  // 0 in the rows that are refused, where no file is read.
  QTest::addColumn<int>("coefficients");  // for a render that succeeds

  const QStringList files{"--coeffs=c.txt", "in.wav", "out.wav"};
  QTest::newRow("--low=-inf") << QStringList{"--low=-inf", "--high=2000", "--taps=201"} + files << 2
                              << "ostrel-render: --low '-inf': " + value_refusal + "\n" << 0;
  // The value begins with a dash but belongs to the option before it; taken as an option of its
  // own it would give code 1 and another text.
  QTest::newRow("--low -inf") << QStringList{"--low", "-inf", "--high", "2000", "--taps", "101"} + files << 2
                              << "ostrel-render: --low '-inf': " + value_refusal + "\n" << 0;
  // Positive infinity is read as a number, unlike "nan" or "-inf", and fails one step later,
  // because it is not below 2000.
  QTest::newRow("--low=inf") << QStringList{"--low=inf", "--high=2000", "--taps=201"} + files << 2
                             << "ostrel-render: --low 'inf' and --high '2000': " + order_refusal + "\n" << 0;
  QTest::newRow("--taps -2") << QStringList{"--low=200", "--high=2000", "--taps", "-2"} + files << 2
                             << "ostrel-render: --taps '-2': " + value_refusal + "\n" << 0;
  QTest::newRow("--taps= 201 ") << QStringList{"--low=200", "--high=2000", "--taps= 201 "} + files << 0
                                << QString() << 201;
  // Blanks around a value are dropped and an underscore between digits is allowed, so "2_0_1" is
  // 201.
  QTest::newRow("separate value with blanks")
      << QStringList{"--low", " 200 ", "--high", "\t2000", "--taps", "2_0_1"} + files << 0 << QString() << 201;
  // A plus sign and an exponent are accepted for the cut-offs, and the even 200 taps become 201,
  // as the expected count shows.
  QTest::newRow("--high=2e3 and --taps=200")
      << QStringList{"--low=+200", "--high=2e3", "--taps=200"} + files << 0 << QString() << 201;
  // A single tap is the plain gain 2000 / 24000 - 200 / 24000 = 0.075, and 20 * log10(0.075) is
  // the -22.5 dB in the text. The message uses the singular for it.
  QTest::newRow("--taps=0") << QStringList{"--low=200", "--high=2000", "--taps=0"} + files << 0
                            << "ostrel-render: warning: 1 tap cannot make the band 200-2000 Hz at 48000 Hz: the "
                               "window method's gain in it peaks at -22.5 dB before the design scales it to 0 dB; "
                               "61 taps reach it within 1 dB\n"
                            << 1;
  QTest::newRow("files first, then options")
      << QStringList{"in.wav", "out.wav", "--coeffs", "c.txt", "--low=200", "--high=2000", "--taps=161"} << 0
      << QString() << 161;
}

void TestOstrelRender::option_forms_reach_the_readers() {
  QFETCH(QStringList, args);
  QFETCH(int, exit_code);
  QFETCH(QString, err);
  QFETCH(int, coefficients);

  write_input("in.wav", test_sound(1, 48000, 4000, 4));
  const RunResult result = run(args);
  QVERIFY2(result.exit_status == QProcess::NormalExit && result.exit_code == exit_code,
           qPrintable(describe(result)));
  QCOMPARE(result.err, err);
  // A render that succeeds is judged by how many coefficients it used; a refused one by having
  // left the folder as it was.
  if (exit_code == 0) {
    QCOMPARE(read_coefficients(path("c.txt")).size(), static_cast<std::size_t>(coefficients));
    QVERIFY(QFile::exists(path("out.wav")));
  } else {
    QCOMPARE(listing(dir_->path()), QStringList{"in.wav"});
  }
}

void TestOstrelRender::coeffs_file_holds_17_significant_digits() {
  write_input("in.wav", test_sound(2, 44100, 3000, 6));
  const RunResult result = run({"--low=200", "--high=2000", "--taps=201", "--coeffs", "c.txt", "in.wav", "out.wav"});
  QVERIFY2(result.exit_code == 0, qPrintable(describe(result)));

  const std::vector<double> coeffs = design("200", "2000", "201", 44100);
  // printf's own %.17g, with the full stop whatever the user's locale.
  std::setlocale(LC_NUMERIC, "C");
  // Builds the expected file independently and compares it as bytes, so line ends and the newline
  // after the last value are settled too.
  QByteArray expected;
  for (const double value : coeffs) {
    char line[64];
    std::snprintf(line, sizeof line, "%.17g\n", value);
    expected += line;
  }
  QCOMPARE(read_bytes(path("c.txt")), expected);
  // 17 significant digits give every double back exactly.
  QVERIFY(read_coefficients(path("c.txt")) == coeffs);
}

void TestOstrelRender::coeffs_wav_is_the_impulse_response_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QString>("coeffs");
  QTest::addColumn<int>("sample_rate");  // the design's
  QTest::addColumn<bool>("wav");

  QTest::newRow("a render at 44100 Hz") << QStringList{"in.wav", "out.wav"} << "band.wav" << 44100 << true;
  // The extension counts without regard to case, just as it does for OUTPUT.
  QTest::newRow("in any letter case") << QStringList{"in.wav", "out.wav"} << "band.WAV" << 48000 << true;
  // No INPUT is named, so the design's rate must come from --rate, and the WAV file must carry
  // that same rate.
  QTest::newRow("the design alone at --rate")
      << QStringList{"--plot=p.svg", "--rate=96000"} << "band.wav" << 96000 << true;
  QTest::newRow("the taps alone at --rate") << QStringList{"--rate=96000"} << "band.wav" << 96000 << true;
  QTest::newRow("the taps alone as text") << QStringList{"--rate=8000"} << "band.txt" << 8000 << false;
  // What follows the last dot decides, so "wav" in the middle of a name has no effect.
  QTest::newRow("any other name stays text") << QStringList{"in.wav", "out.wav"} << "band.wav.txt" << 48000
                                             << false;
}

// The taps as convolution engines load an impulse response: mono 32-bit float
// WAV at the design's rate, each tap the design's rounded to float, nothing more.
void TestOstrelRender::coeffs_wav_is_the_impulse_response() {
  QFETCH(QStringList, args);
  QFETCH(QString, coeffs);
  QFETCH(int, sample_rate);
  QFETCH(bool, wav);

  // Written for each row, also for those that take their rate from --rate and do not name it. Its
  // rate is the row's, because a render designs its filter for the rate of its INPUT.
  write_input("in.wav", test_sound(1, sample_rate, 4800, 3));
  const RunResult result = run(QStringList{"--low=200", "--high=2000", "--taps=1001", "--coeffs", coeffs} + args);
  QVERIFY2(result.exit_code == 0 && result.err.isEmpty(), qPrintable(describe(result)));
  const std::vector<double> expected = design("200", "2000", "1001", sample_rate);
  QCOMPARE(expected.size(), std::size_t{1001});
  if (!wav) {
    // The text file keeps the full doubles, so here the comparison is exact and without rounding
    // to float.
    QVERIFY(read_coefficients(path(coeffs)) == expected);
    return;
  }
  SF_INFO info{};
  SNDFILE* file = sf_open(QFile::encodeName(path(coeffs)).constData(), SFM_READ, &info);
  QVERIFY2(file != nullptr, sf_strerror(nullptr));
  std::vector<float> taps(static_cast<std::size_t>(info.frames));
  const sf_count_t read = sf_readf_float(file, taps.data(), info.frames);
  sf_close(file);
  // The format is compared in hexadecimal, as libsndfile's constants are written, so a failure
  // shows which part differs.
  QCOMPARE(QString::number(info.format, 16), QString::number(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 16));
  QCOMPARE(info.channels, 1);
  QCOMPARE(info.samplerate, sample_rate);
  QCOMPARE(read, sf_count_t{1001});
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Exact equality is right here, since rounding a double to float has one result. A rescaled or
    // dithered tap would fail.
    if (taps[i] != static_cast<float>(expected[i])) {
      QFAIL(qPrintable(QStringLiteral("tap %1: %2, designed %3").arg(i).arg(taps[i], 0, 'g', 9).arg(expected[i], 0, 'g', 17)));
    }
  }
  // No PEAK chunk, whose time stamp would make each file differ.
  QVERIFY2(!read_bytes(path(coeffs)).contains("PEAK"), "a PEAK chunk");
}

void TestOstrelRender::a_click_comes_out_as_the_written_taps_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QString>("coeffs");
  QTest::addColumn<int>("taps");
  QTest::addColumn<int>("click");  // the frame of the click in 24000 frames
  // -1 where the row does not fix the position; the test then takes the position found in the
  // written taps.
  QTest::addColumn<int>("peak");   // where the response peaks: the frames taken out

  // With its peak at tap 41 the response begins at frame 12000 - 41 = 11959, so the largest value
  // falls on the click itself.
  QTest::newRow("minimum phase: 41 frames taken out")
      << QStringList{"--phase", "minimum"} << "taps.txt" << 1001 << 12000 << 41;
  QTest::newRow("minimum phase, the impulse response as WAV")
      << QStringList{"--phase=0"} << "band.wav" << 1001 << 12000 << 41;
  // The response would have to start at frame 20 - 46 = -26, so its first 26 taps lie before the
  // file and are lost.
  QTest::newRow("minimum phase, 10001 taps, a click before its peak's delay: the rise cut")
      << QStringList{"--phase=minimum"} << "taps.txt" << 10001 << 20 << 46;
  // The last frame is 23999, which corresponds to tap 23999 - 23800 + 41 = 240. The taps after it
  // fall beyond the end, because the output is not made longer than the input.
  QTest::newRow("minimum phase, a click near the end: the tail cut where the file ends")
      << QStringList{"--phase=minimum"} << "taps.txt" << 1001 << 23800 << 41;
  QTest::newRow("SoX's intermediate phase: longer, its peak later")
      << QStringList{"--phase=25"} << "taps.txt" << 1001 << 12000 << -1;
  // A linear-phase filter peaks at its middle tap, (1001 - 1) / 2 = 500, so the frames taken out
  // equal its constant delay.
  QTest::newRow("linear phase, as before: (taps - 1) / 2") << QStringList{} << "taps.txt" << 1001 << 12000 << 500;
}

// The frames up to the response's peak are taken out, as SoX's sinc -M does: the
// click's response is the written taps with their largest where the click was,
// cut where the file begins and ends, and the output as long as the input.
void TestOstrelRender::a_click_comes_out_as_the_written_taps() {
  QFETCH(QStringList, args);
  QFETCH(QString, coeffs);
  QFETCH(int, taps);
  QFETCH(int, click);
  QFETCH(int, peak);

  Sound clicked{1, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT, std::vector<float>(24000, 0.0F)};
  // A single sample of 1 in silence: what comes out is the filter's response itself, tap by tap,
  // with no scaling to undo.
  clicked.samples[static_cast<std::size_t>(click)] = 1.0F;
  write_input("in.wav", clicked);
  const RunResult result = run(QStringList{"--low=200", "--high=2000", "--taps=" + QString::number(taps),
                                           "--coeffs", coeffs, "in.wav", "out.wav"} +
                               args);
  QVERIFY2(result.exit_code == 0 && result.err.isEmpty(), qPrintable(describe(result)));

  std::vector<double> written;
  // The taps come either as a sound file or as text; both are brought into one vector of doubles,
  // so the rest of the test need not know which.
  if (coeffs.endsWith(QLatin1String(".wav"))) {
    const std::optional<Sound> response = read_sound(path(coeffs));
    QVERIFY(response && response->channels == 1);
    written.assign(response->samples.begin(), response->samples.end());
  } else {
    written = read_coefficients(path(coeffs));
  }
  const std::vector<double> linear = design("200", "2000", QString::number(taps), 48000);
  // At the phases with a fixed peak the filter keeps the length of the linear design, while the
  // intermediate one is expected to be longer.
  QVERIFY2(peak < 0 ? written.size() > linear.size() : written.size() == linear.size(),
           qPrintable(QStringLiteral("%1 taps written").arg(written.size())));
  // Compares magnitudes, since the strongest tap may be negative. Of several equal ones,
  // max_element gives the first.
  const auto largest = static_cast<int>(
      std::max_element(written.begin(), written.end(), [](double a, double b) { return std::abs(a) < std::abs(b); }) -
      written.begin());
  if (peak >= 0) {
    QCOMPARE(largest, peak);
  }

  const std::optional<Sound> output = read_sound(path("out.wav"));
  QVERIFY(output);
  QCOMPARE(output->frames(), clicked.frames());
  for (int i = 0; i < static_cast<int>(output->samples.size()); ++i) {
    // Moves from a frame to the tap that shapes it: at the click itself, i - click is 0 and the
    // tap is the largest. With the click at 12000 and the peak at 41, frame 11959 belongs to tap
    // 0.
    const int tap = i - click + largest;
    // Outside the written taps the output must be silent, so 0 is expected there instead of
    // skipping those frames.
    const double expected = tap >= 0 && tap < static_cast<int>(written.size()) ? written[static_cast<std::size_t>(tap)] : 0.0;
    if (std::abs(static_cast<double>(output->samples[static_cast<std::size_t>(i)]) - expected) > 1e-6) {
      QFAIL(qPrintable(QStringLiteral("frame %1: %2, tap %3 is %4")
                           .arg(i)
                           .arg(output->samples[static_cast<std::size_t>(i)], 0, 'g', 9)
                           .arg(tap)
                           .arg(expected, 0, 'g', 9)));
    }
  }
}

void TestOstrelRender::same_render_gives_the_same_bytes() {
  write_input("in.wav", test_sound(2, 48000, 30000, 9));
  const QStringList values{"--low=200", "--high=2000", "--taps=1001"};
  const RunResult first = run(values + QStringList{"in.wav", "first.wav"});
  QVERIFY2(first.exit_code == 0, qPrintable(describe(first)));
  // Past any second boundary, so that a time stamp in the file would show.
  QTest::qWait(1100);
  // A different output name with the same options; the name must leave no mark in the file either.
  const RunResult second = run(values + QStringList{"in.wav", "second.wav"});
  QVERIFY2(second.exit_code == 0, qPrintable(describe(second)));
  QVERIFY2(read_bytes(path("first.wav")) == read_bytes(path("second.wav")), "the two renders differ");
}

void TestOstrelRender::help_and_version() {
  const RunResult help = run({"--help"});
  QVERIFY2(help.exit_code == 0 && help.err.isEmpty(), qPrintable(describe(help)));
  QVERIFY2(help.out.startsWith("Usage: ostrel-render [options] INPUT OUTPUT\n"), qPrintable(help.out));
  // A list kept by hand: an option added to the program is checked for a help text only once it is
  // added here.
  for (const char* option : {"--low", "--high", "--taps", "--settings", "--coeffs", "--as-live", "--no-filter",
                             "--bits", "--no-dither", "--compression", "--type", "--version"}) {
    QVERIFY2(help.out.contains(QLatin1String(option)), option);
  }
  QVERIFY2(help.out.contains("delay"), "the help does not mention the delay compensation");
  // Help is asked for after an INPUT and without an OUTPUT. It must win over the complaint about
  // the missing argument, and print the same text.
  const RunResult short_help = run({"in.wav", "-h"});
  QVERIFY2(short_help.exit_code == 0 && short_help.err.isEmpty(), qPrintable(describe(short_help)));
  QCOMPARE(short_help.out, help.out);

  const RunResult version = run({"--version"});
  QVERIFY2(version.exit_code == 0 && version.err.isEmpty(), qPrintable(describe(version)));
  // The version comes from the build as a string literal, so the line follows the project's number
  // without an edit here.
  QCOMPARE(version.out, QStringLiteral("ostrel-render " OSTREL_PROJECT_VERSION "\n"));
}

void TestOstrelRender::progress_bar_only_on_a_terminal_data() {
  QTest::addColumn<int>("seconds");
  QTest::addColumn<bool>("bar");

  // The two rows differ in nothing but the length of the sound: the longer render draws a bar, the
  // short one leaves the terminal empty.
  QTest::newRow("ten seconds") << 10 << true;
  QTest::newRow("two seconds") << 2 << false;
}

void TestOstrelRender::progress_bar_only_on_a_terminal() {
  QFETCH(int, seconds);
  QFETCH(bool, bar);

  // A low sample rate keeps the file small while its length in seconds is what the row asks for.
  write_input("in.wav", test_sound(2, 8000, seconds * 8000, 7));
  QByteArray drawn;
  const RunResult result = run_on_a_terminal({"--low=200", "--high=2000", "--taps=201", "in.wav", "out.wav"}, drawn);

  QVERIFY2(result.exit_code == 0, qPrintable(describe(result)));
  if (bar) {
    // The carriage return at the start puts each new drawing over the one before, so the captured
    // bytes contain the whole history, from 0% to 100%.
    QVERIFY2(drawn.startsWith("\rostrel-render: [") && drawn.contains("]   0%") && drawn.contains("] 100%"),
             drawn.constData());
    // The program writes a plain newline at the end; the terminal turns it into carriage return
    // and newline, which is why both are expected.
    QVERIFY2(drawn.endsWith("100%\r\n"), drawn.constData());
  } else {
    QCOMPARE(drawn, QByteArray());
  }
}

// A batch on a terminal: one line, redrawn as files are done, that ends with
// all of them and the seconds of sound.
void TestOstrelRender::batch_draws_one_progress_line_on_a_terminal() {
  QVERIFY(QDir(dir_->path()).mkpath("out"));
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
    write_input(name, test_sound(2, 8000, 8000, 7));
  }
  QByteArray drawn;
  // With two workers the order in which the files finish is open, but the count on the line still
  // goes up one by one.
  const RunResult result = run_on_a_terminal(
      {"--low=200", "--high=2000", "--taps=201", "--jobs=2", "--output-dir=out", "a.wav", "b.wav", "c.wav"}, drawn);
  QVERIFY2(result.exit_code == 0, qPrintable(describe(result)));
  // 8000 frames at 8000 Hz are 1.0 s for each file, so the totals are 1.0, 2.0 and 3.0. The last
  // line has no estimate and is shorter than those before it; the escape sequence ESC [ K clears
  // what would be left of them.
  QVERIFY2(drawn.startsWith("\rostrel-render: 1 of 3 files, 1.0 s of sound, about ") &&
               drawn.contains("\rostrel-render: 2 of 3 files, 2.0 s of sound, about ") &&
               drawn.endsWith("\rostrel-render: 3 of 3 files, 3.0 s of sound\033[K\r\n"),
           drawn.constData());
}

RunResult TestOstrelRender::run_on_a_terminal(const QStringList& args, QByteArray& drawn) const {
  int controller = -1;
  int terminal = -1;
  if (::openpty(&controller, &terminal, nullptr, nullptr, nullptr) != 0) {
    // The default result has code -1, so the caller's check of the exit code reports the failure.
    return RunResult{};
  }
  // The terminal side becomes the child's standard error; this thread reads the
  // other side until the last holder of the terminal side has closed it.
  std::thread reader([controller, &drawn] {
    // Reading has to go on while run() waits for the child. A terminal's buffer is small, and a
    // program that fills it would block on its next drawing until the timeout.
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(controller, buffer, sizeof buffer);
      if (n > 0) {
        drawn.append(buffer, n);
      } else if (n < 0 && errno == EINTR) {
        // A read broken off by a signal has lost nothing and is simply repeated.
        continue;
      } else {
        // Reached at the end of the drawing: on Linux the read fails with EIO once the terminal
        // side has no holder left. An end of file would stop the loop as well.
        break;
      }
    }
  });
  // The modifier runs after QProcess has set up its own pipes, so the terminal takes the place of
  // standard error. The err field of this result therefore stays empty, and the messages are to be
  // found in drawn.
  RunResult result = run(args, [terminal] { ::dup2(terminal, STDERR_FILENO); });
  ::close(terminal);
  // The terminal side held by this process has to be closed before this wait, or the reader would
  // never see the last holder go. After the join, drawn is complete and no other thread touches
  // it.
  reader.join();
  ::close(controller);
  return result;
}

void TestOstrelRender::matches_sox_fir_data() {
  QTest::addColumn<int>("channels");
  QTest::addColumn<int>("sample_rate");
  QTest::addColumn<int>("frames");
  QTest::addColumn<QString>("taps");

  QTest::newRow("stereo, 201 taps") << 2 << 48000 << 48000 << "201";
  QTest::newRow("mono, 1001 taps, 44.1 kHz") << 1 << 44100 << 30000 << "1001";
  QTest::newRow("stereo, 10001 taps") << 2 << 48000 << 70000 << "10001";
  QTest::newRow("stereo, 10001 taps, shorter than the filter") << 2 << 48000 << 4000 << "10001";
}

// SoX's fir effect with the very same coefficients is what users of offline
// tools compare with: it starts from silence, takes out the delay and keeps the
// tail.
void TestOstrelRender::matches_sox_fir() {
  QFETCH(int, channels);
  QFETCH(int, sample_rate);
  QFETCH(int, frames);
  QFETCH(QString, taps);

  const QString sox = QStandardPaths::findExecutable(QStringLiteral("sox"));
  QVERIFY2(!sox.isEmpty(), "sox is not installed (make test installs it)");
  write_input("in.wav", test_sound(channels, sample_rate, frames, 77));

  // The renderer goes first, because the coefficients file it writes is the one SoX filters with.
  // Differences in the design of the filter are thus out of the picture.
  const RunResult ours = run({"--low=200", "--high=2000", "--taps=" + taps, "--coeffs=c.txt", "in.wav", "ours.wav"});
  QVERIFY2(ours.exit_code == 0 && ours.err.isEmpty(), qPrintable(describe(ours)));
  QProcess process;
  process.setWorkingDirectory(dir_->path());
  // Float output keeps SoX from rounding its result to the steps of an integer format, which would
  // be larger than the deviation allowed.
  process.start(sox, {"in.wav", "-e", "floating-point", "sox.wav", "fir", "c.txt"});
  QVERIFY(process.waitForFinished(120000));
  QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
           process.readAllStandardError().constData());

  const std::optional<Sound> mine = read_sound(path("ours.wav"));
  const std::optional<Sound> theirs = read_sound(path("sox.wav"));
  QVERIFY(mine && theirs);
  // Channels and lengths are compared before the samples, since deviation() goes by flat index and
  // stops at the shorter file.
  QCOMPARE(mine->channels, theirs->channels);
  QCOMPARE(mine->frames(), std::int64_t{frames});
  QCOMPARE(theirs->frames(), std::int64_t{frames});
  std::vector<double> expected(theirs->samples.begin(), theirs->samples.end());
  const Deviation found = deviation(mine->samples, expected);
  // Two programs with arithmetic of their own are compared here, so the limit is ten times wider
  // than the 1e-6 used against the reference filter.
  QVERIFY2(found.largest <= 1e-5, qPrintable(QStringLiteral("frame %1: ours %2, SoX %3")
                                                 .arg(found.index / static_cast<std::size_t>(channels))
                                                 .arg(static_cast<double>(mine->samples[found.index]))
                                                 .arg(expected[found.index])));
}

void TestOstrelRender::writes_the_format_its_extension_names_data() {
  QTest::addColumn<QString>("output");
  QTest::addColumn<QStringList>("options");
  QTest::addColumn<int>("format");  // libsndfile's major format | subtype, as read back
  QTest::addColumn<double>("tolerance");  // against the reference; negative for lossy encoders

  const double float_step = 1e-6;
  // Two steps of the format, about 0.00006 of full scale at 16 bits: rounding moves a sample by up
  // to half a step, and dither by up to one more.
  const double step16 = 2.0 / 32768.0;     // rounding and dither
  const double step24 = 2.0 / 8388608.0;
  QTest::newRow("wav") << "out.wav" << QStringList{} << (SF_FORMAT_WAV | SF_FORMAT_FLOAT) << float_step;
  QTest::newRow("WAV in capitals") << "OUT.WAV" << QStringList{} << (SF_FORMAT_WAV | SF_FORMAT_FLOAT)
                                   << float_step;
  QTest::newRow("wav, 16 bits") << "out.wav" << QStringList{"--bits=16"} << (SF_FORMAT_WAV | SF_FORMAT_PCM_16)
                                << step16;
  QTest::newRow("wav, 24 bits") << "out.wav" << QStringList{"--bits", "24"}
                                << (SF_FORMAT_WAV | SF_FORMAT_PCM_24) << step24;
  // At 32 bits the steps are far finer than the precision of the float samples being compared, so
  // the float limit applies.
  QTest::newRow("wav, 32 bits") << "out.wav" << QStringList{"--bits=32"} << (SF_FORMAT_WAV | SF_FORMAT_PCM_32)
                                << float_step;
  // FLAC holds no float samples, so without --bits the output takes 24 bits.
  QTest::newRow("flac") << "out.flac" << QStringList{} << (SF_FORMAT_FLAC | SF_FORMAT_PCM_24) << step24;
  QTest::newRow("flac, 16 bits") << "out.flac" << QStringList{"--bits=16"}
                                 << (SF_FORMAT_FLAC | SF_FORMAT_PCM_16) << step16;
  QTest::newRow("aiff") << "out.aiff" << QStringList{} << (SF_FORMAT_AIFF | SF_FORMAT_FLOAT) << float_step;
  QTest::newRow("aif, 16 bits") << "out.aif" << QStringList{"--bits=16"} << (SF_FORMAT_AIFF | SF_FORMAT_PCM_16)
                                << step16;
  QTest::newRow("caf") << "out.caf" << QStringList{} << (SF_FORMAT_CAF | SF_FORMAT_FLOAT) << float_step;
  QTest::newRow("w64") << "out.w64" << QStringList{} << (SF_FORMAT_W64 | SF_FORMAT_FLOAT) << float_step;
  QTest::newRow("rf64") << "out.rf64" << QStringList{} << (SF_FORMAT_RF64 | SF_FORMAT_FLOAT) << float_step;
  // The negative tolerance leaves out the comparison of samples, because a lossy encoder changes
  // them by design. Length, rate, channels and format still have to be right.
  QTest::newRow("ogg") << "out.ogg" << QStringList{} << (SF_FORMAT_OGG | SF_FORMAT_VORBIS) << -1.0;
  QTest::newRow("opus") << "out.opus" << QStringList{} << (SF_FORMAT_OGG | SF_FORMAT_OPUS) << -1.0;
  QTest::newRow("mp3") << "out.mp3" << QStringList{} << (SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III) << -1.0;
}

// Each format read back through libsndfile: its length, rate, channels and
// sample format, the samples against the reference within what the format keeps,
// and the same bytes from a second render.
void TestOstrelRender::writes_the_format_its_extension_names() {
  QFETCH(QString, output);
  QFETCH(QStringList, options);
  QFETCH(int, format);
  QFETCH(double, tolerance);

  write_input("in.wav", test_sound(2, 48000, 24000, 31));
  const QStringList args = QStringList{"--low=200", "--high=2000", "--taps=201"} + options;
  const RunResult result = run(args + QStringList{"in.wav", output});
  QVERIFY2(result.exit_code == 0 && result.err.isEmpty(), qPrintable(describe(result)));

  const std::optional<Sound> input = read_sound(path("in.wav"));
  const std::optional<Sound> written = read_sound(path(output));
  QVERIFY(input && written);
  QCOMPARE(QString::number(written->format, 16), QString::number(format, 16));
  QCOMPARE(written->channels, 2);
  QCOMPARE(written->sample_rate, 48000);
  QCOMPARE(written->frames(), std::int64_t{24000});
  // The reference is worked out from the input as it reads back, so rounding done while writing
  // the input cannot count against the output.
  if (tolerance > 0) {
    const Deviation found = deviation(written->samples, offline_reference(design("200", "2000", "201", 48000),
                                                                          input->samples, 2));
    QVERIFY2(found.largest <= tolerance,
             qPrintable(QStringLiteral("sample %1 off by %2").arg(found.index).arg(found.largest)));
  }

  // In another second than the first render, so that a time stamp in the file would show.
  const qint64 second = QDateTime::currentSecsSinceEpoch();
  // Waits for the clock to pass to the next second, which takes a second at most.
  QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentSecsSinceEpoch() != second, 3000);
  // The prefix goes in front so that the extension, which selects the format, stays at the end of
  // the name.
  const RunResult again = run(args + QStringList{"in.wav", "again-" + output});
  QVERIFY2(again.exit_code == 0, qPrintable(describe(again)));
  // For the Ogg formats this covers the serial number in each page as well: if it were chosen at
  // random, two equal renders would differ.
  QVERIFY2(read_bytes(path(output)) == read_bytes(path("again-" + output)), "a second render differs");
}

void TestOstrelRender::refuses_what_the_format_cannot_hold_data() {
  QTest::addColumn<QString>("output");
  QTest::addColumn<QStringList>("options");
  QTest::addColumn<QString>("err");

  // The list of extensions is taken from the render module and reshaped for the sentence: each
  // gets a dot, and the last "and" becomes "or". For "a, b and c" the line has ".a, .b or .c".
  QTest::newRow("unknown extension")
      << "out.xyz" << QStringList{}
      << "ostrel-render: cannot write output 'out.xyz': libsndfile writes no .xyz files; OUTPUT may end in "
         "." + QString::fromStdString(ostrel::render::writable_extensions_text()).replace(", ", ", .").replace(" and ", " or .") +
             " (in any letter case)\n";
  // The text ends before the line does, since the comparison goes by the start alone; rows whose
  // text ends in a newline fix the whole line.
  QTest::newRow("no extension") << "out" << QStringList{}
                                << "ostrel-render: cannot write output 'out': a name without an extension";
  QTest::newRow("float in FLAC") << "out.flac" << QStringList{"--bits=float"}
                                 << "ostrel-render: --bits float: .flac output takes --bits 16 or 24\n";
  // Vorbis does not store samples of a fixed width, so any --bits is refused for it, while FLAC
  // refuses only the widths it cannot hold.
  QTest::newRow("bits for Vorbis")
      << "out.ogg" << QStringList{"--bits=24"}
      << "ostrel-render: --bits 24: .ogg output takes no --bits; its encoder decides how the samples are stored\n";
  QTest::newRow("unknown bits") << "out.wav" << QStringList{"--bits=12"}
                                << "ostrel-render: option '--bits' takes 16, 24, 32 or float, not '12'";
  QTest::newRow("compression for WAV")
      << "out.wav" << QStringList{"--compression=0.5"}
      << "ostrel-render: --compression 0.5: .wav output has no compression level; FLAC, Ogg Vorbis, Opus and "
         "MP3 have one\n";
  QTest::newRow("compression for 16-bit AIFF")
      << "out.aiff" << QStringList{"--bits=16", "--compression=1"}
      << "ostrel-render: --compression 1: .aiff output has no compression level";
}

void TestOstrelRender::refuses_what_the_format_cannot_hold() {
  QFETCH(QString, output);
  QFETCH(QStringList, options);
  QFETCH(QString, err);

  write_input("in.wav", test_sound(2, 48000, 3000, 2));
  // The output name and the options go together in each row; the filter values are valid, so the
  // refusal cannot come from them.
  const RunResult result = run(QStringList{"--low=200", "--high=2000", "--taps=201"} + options +
                               QStringList{"in.wav", output});
  QVERIFY2(result.exit_status == QProcess::NormalExit && result.exit_code == 1, qPrintable(describe(result)));
  QVERIFY2(result.err.startsWith(err) && result.err.count('\n') == 1, qPrintable(describe(result)));
  // The refusal comes before any file is made, so not even an empty OUTPUT is left.
  QCOMPARE(listing(dir_->path()), QStringList{"in.wav"});
}

void TestOstrelRender::integer_output_is_dithered_and_clipped_data() {
  QTest::addColumn<QStringList>("options");
  QTest::addColumn<int>("bits");
  QTest::addColumn<bool>("dither");

  QTest::newRow("16 bits, dithered") << QStringList{"--bits=16"} << 16 << true;
  QTest::newRow("16 bits, no dither") << QStringList{"--bits=16", "--no-dither"} << 16 << false;
  // The FLAC row passes no options: a float input gives 24 bits there, and dither is on without
  // being asked for.
  QTest::newRow("24-bit FLAC, dithered") << QStringList{} << 24 << true;
}

// A loud input, copied: every other sample far beyond full scale (clipped,
// never wrapped, and counted on one line), the rest a level between two steps
// (dithered: spread over neighbouring steps with the level as their mean;
// without dither: always the nearest step).
void TestOstrelRender::integer_output_is_dithered_and_clipped() {
  QFETCH(QStringList, options);
  QFETCH(int, bits);
  QFETCH(bool, dither);

  // The distance between neighbouring values with full scale at 1: for 16 bits it is 2 to the
  // power -15, or 1 / 32768.
  const double step = std::ldexp(1.0, 1 - bits);
  // At 16 bits, 0.25 is exactly 8192 steps, so the level lies at 8192.3, clearly nearer to one
  // step than to the next.
  const double level = 0.25 + 0.3 * step;
  Sound loud;
  loud.channels = 2;
  loud.sample_rate = 48000;
  loud.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  const std::size_t frames = 20000;
  std::size_t beyond = 0;
  for (std::size_t i = 0; i < frames * 2; ++i) {
    // Even indices are the first channel and odd ones the second. The first channel alternates
    // between 1.5 and -2.0, so both ends of the range are clipped, and the second holds the steady
    // level.
    if (i % 2 == 0) {
      loud.samples.push_back(i % 4 == 0 ? 1.5F : -2.0F);
      // Each of the 20000 frames has one loud sample, and this count is what the warning must
      // name.
      ++beyond;
    } else {
      loud.samples.push_back(static_cast<float>(level));
    }
  }
  write_input("in.wav", loud);
  const QString output = bits == 24 ? QStringLiteral("out.flac") : QStringLiteral("out.wav");
  const RunResult result = run(QStringList{"--no-filter"} + options + QStringList{"in.wav", output});
  QVERIFY2(result.exit_code == 0, qPrintable(describe(result)));
  QCOMPARE(result.err, QStringLiteral("ostrel-render: warning: %1 samples clipped at full scale in %2-bit output '%3'\n")
                           .arg(beyond)
                           .arg(bits)
                           .arg(output));

  const std::optional<Sound> written = read_sound(path(output));
  QVERIFY(written);
  QCOMPARE(written->frames(), std::int64_t{20000});
  double sum = 0.0;
  std::size_t off_nearest = 0;
  for (std::size_t i = 0; i < written->samples.size(); ++i) {
    const double value = written->samples[i];
    if (i % 2 == 0) {
      // The range is not symmetric: the largest value is one step below 1, at 16 bits 32767 /
      // 32768, while -1 itself can be stored. A wrapped sample would show up with the wrong sign.
      QCOMPARE(value, i % 4 == 0 ? 1.0 - step : -1.0);
    } else {
      // The noise moves a sample by less than one step and the rounding by half a step more, which
      // together give 1.5.
      QVERIFY2(std::abs(value - level) <= 1.5 * step, qPrintable(QStringLiteral("sample %1: %2").arg(i).arg(value)));
      sum += value;
      // Counts the samples that did not go to the step nearest the level; the nearest one is at
      // most half a step away by definition.
      off_nearest += std::abs(value - level) > 0.5 * step ? 1U : 0U;
    }
  }
  // Expressed in steps, so that one limit serves 16 and 24 bits alike.
  const double mean_error = (sum / static_cast<double>(frames) - level) / step;
  if (dither) {
    // TPDF noise of +-1 step: a fifth or so of the samples land a step away, and
    // the mean keeps the level to a small fraction of a step.
    QVERIFY2(off_nearest > frames / 10, qPrintable(QString::number(off_nearest)));
    QVERIFY2(std::abs(mean_error) < 0.05, qPrintable(QString::number(mean_error)));
  } else {
    // Plain rounding sends each sample to the same step.
    QCOMPARE(off_nearest, std::size_t{0});
    // At 16 bits that step is 8192 and the level 8192.3, so the mean lies 0.3 of a step too low.
    // Such a constant error is what dither takes away.
    QVERIFY2(std::abs(mean_error + 0.3) < 1e-6, qPrintable(QString::number(mean_error)));
  }
}

// A file shorter than its header says, as a copy cut off in transfer leaves it.
void TestOstrelRender::short_input_is_rendered_as_far_as_it_goes() {
  Sound sound = test_sound(2, 48000, 10000, 12);
  sound.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  write_input("in.wav", sound);
  {
    QFile file(path("in.wav"));
    // Cuts 1000 frames of 2 channels with 2 bytes each, 4000 bytes, off the end. The header is not
    // touched and still announces 10000 frames.
    QVERIFY(file.resize(file.size() - 1000 * 2 * 2));
  }
  const RunResult result = run({"--low=200", "--high=2000", "--taps=201", "in.wav", "out.wav"});
  // A shortened input is worth a warning and not a failure: what is there gets rendered, and the
  // code is 0.
  QVERIFY2(result.exit_code == 0, qPrintable(describe(result)));
  QCOMPARE(result.err, QStringLiteral("ostrel-render: warning: input 'in.wav' ends after 9000 of the 10000 frames "
                                      "its header announces; those 9000 are rendered\n"));
  const std::optional<Sound> written = read_sound(path("out.wav"));
  QVERIFY(written);
  QCOMPARE(written->frames(), std::int64_t{9000});
}

void TestOstrelRender::read_only_folder_refuses_before_reading_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QString>("refused");  // the file whose folder refuses, as the line names it
  QTest::addColumn<QString>("another");  // what the line says to choose instead

  // The many taps and the minute of sound would make a render slow, so a program that found out
  // about the folder only at the end would give itself away.
  const QStringList values{"--low=200", "--high=2000", "--taps=200001"};
  QTest::newRow("a long render") << values + QStringList{"in.wav", "out.wav"} << "output 'out.wav'"
                                 << "OUTPUT";
  // With both files in the same folder the coefficients file is the one named, and the advice at
  // the end of the line changes with it.
  QTest::newRow("with --coeffs") << values + QStringList{"--coeffs=c.txt", "in.wav", "out.wav"}
                                 << "coefficients file 'c.txt'" << "--coeffs file";
  // The input does not exist, yet the message is about the folder: the targets are examined before
  // INPUT is opened.
  QTest::newRow("input missing, not read") << values + QStringList{"absent.wav", "out.wav"}
                                           << "output 'out.wav'" << "OUTPUT";
}

// An ordinary user, a folder they cannot write and an OUTPUT there that they
// can: nothing can replace OUTPUT whole, so the render refuses before it reads
// INPUT, and the old files stay as they were. Should it write OUTPUT in place
// instead, it is killed as soon as OUTPUT changes: the old file is then lost.
void TestOstrelRender::read_only_folder_refuses_before_reading() {
  QFETCH(QStringList, args);
  QFETCH(QString, refused);
  QFETCH(QString, another);

  write_input("in.wav", test_sound(2, 48000, 60 * 48000, 5));
  QVERIFY(write_bytes(path("out.wav"), "the earlier output\n"));
  QVERIFY(write_bytes(path("c.txt"), "the earlier coefficients\n"));
  const auto everyone_writes = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                               QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
  const auto everyone_reads = QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                              QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
  // OUTPUT itself may be written by anyone, so writing into it directly would work. The folder is
  // what stands in the way of making a new file beside it.
  QVERIFY(QFile::setPermissions(path("out.wav"), everyone_writes));
  QVERIFY(QFile::setPermissions(path("c.txt"), everyone_writes));
  QVERIFY(QFile::setPermissions(path("in.wav"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ReadGroup | QFileDevice::ReadOther));
  // Root writes into any folder: there the render runs as the user "nobody",
  // for whom the folder (root's) is read-only; anyone else loses the write
  // permission of their own folder.
  const bool as_nobody = ::geteuid() == 0;
  // The execute bits stay in both cases, because without them nobody could enter the folder or
  // open the files in it.
  QVERIFY(QFile::setPermissions(dir_->path(), as_nobody ? everyone_reads | QFileDevice::WriteOwner
                                                         : everyone_reads));
  const std::function<void()> become_nobody = [] {
    // The order matters: the groups and the group id can be changed only while the process is
    // still root, so the user id comes last. A failure leaves through _exit, which runs none of
    // the handlers inherited from the parent, with a code that the test does not accept.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
      ::_exit(99);
    }
  };
  // "nobody" may not reach the build tree (a clone inside a folder that only its
  // owner can enter): it runs a copy of the program from a folder of its own.
  QTemporaryDir program_dir;
  QString program = QStringLiteral(OSTREL_RENDER_EXE);
  if (as_nobody) {
    QVERIFY(program_dir.isValid());
    program = program_dir.filePath(QStringLiteral("ostrel-render"));
    QVERIFY(QFile::copy(QStringLiteral(OSTREL_RENDER_EXE), program));
    QVERIFY(QFile::setPermissions(program, everyone_reads));
    // A folder made by QTemporaryDir is open to its owner alone, so "nobody" could not reach the
    // copy without this.
    QVERIFY(QFile::setPermissions(program_dir.path(), everyone_reads | QFileDevice::WriteOwner));
  }
  const QStringList before = listing(dir_->path());

  // Driven directly and not through run(), since the files have to be watched while the program is
  // working.
  QProcess process;
  process.setWorkingDirectory(dir_->path());
  if (as_nobody) {
    process.setChildProcessModifier(become_nobody);
  }
  process.start(program, args);
  QVERIFY(process.waitForStarted());
  // Ends the wait at the first sign of trouble as well as at the end of the program, so a render
  // that does go ahead need not be sat through.
  const auto ended_or_harmed = [&] {
    return process.state() == QProcess::NotRunning || read_bytes(path("out.wav")) != "the earlier output\n" ||
           read_bytes(path("c.txt")) != "the earlier coefficients\n";
  };
  QTRY_VERIFY_WITH_TIMEOUT(ended_or_harmed(), 60000);
  if (process.state() != QProcess::NotRunning) {
    process.kill();
    QVERIFY(process.waitForFinished(30000));
  }
  // Gives the write permission back ahead of the comparisons below, which may leave the function:
  // without it cleanup() could not delete the files in the folder.
  QFile::setPermissions(dir_->path(), everyone_reads | QFileDevice::WriteOwner);

  const QString err = QString::fromLocal8Bit(process.readAllStandardError());
  QCOMPARE(read_bytes(path("out.wav")), QByteArray("the earlier output\n"));
  QCOMPARE(read_bytes(path("c.txt")), QByteArray("the earlier coefficients\n"));
  QCOMPARE(listing(dir_->path()), before);
  QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 1,
           qPrintable(QStringLiteral("exit %1, stderr '%2'").arg(process.exitCode()).arg(err)));
  // The message gives the folder by its canonical path, whereas the file keeps the name the user
  // typed.
  QCOMPARE(err, QStringLiteral("ostrel-render: cannot write %1: no new file can be made in its folder '%2' "
                               "(Permission denied) to replace it whole; choose another %3\n")
                    .arg(refused, QFileInfo(dir_->path()).canonicalFilePath(), another));
}

void TestOstrelRender::default_sample_format_follows_the_input_data() {
  QTest::addColumn<int>("input_format");
  QTest::addColumn<QString>("output");
  QTest::addColumn<QStringList>("options");
  QTest::addColumn<int>("format");  // as read back
  // Sets the tolerance for the comparison with the reference and describes the output, not the
  // input.
  QTest::addColumn<int>("bits");    // of the output's integer samples, for the tolerance; 0: float

  const int wav = SF_FORMAT_WAV;
  QTest::newRow("16-bit WAV to WAV") << (wav | SF_FORMAT_PCM_16) << "out.wav" << QStringList{}
                                     << (wav | SF_FORMAT_PCM_16) << 16;
  QTest::newRow("24-bit WAV to WAV") << (wav | SF_FORMAT_PCM_24) << "out.wav" << QStringList{}
                                     << (wav | SF_FORMAT_PCM_24) << 24;
  // With float samples on both sides there is nothing to round to, and the strict float limit
  // applies.
  QTest::newRow("float WAV to WAV") << (wav | SF_FORMAT_FLOAT) << "out.wav" << QStringList{}
                                    << (wav | SF_FORMAT_FLOAT) << 0;
  QTest::newRow("64-bit float WAV to WAV") << (wav | SF_FORMAT_DOUBLE) << "out.wav" << QStringList{}
                                           << (wav | SF_FORMAT_DOUBLE) << 0;
  QTest::newRow("64-bit float WAV to FLAC, which holds no float")
      << (wav | SF_FORMAT_DOUBLE) << "out.flac" << QStringList{} << (SF_FORMAT_FLAC | SF_FORMAT_PCM_24) << 24;
  QTest::newRow("8-bit WAV to WAV") << (wav | SF_FORMAT_PCM_U8) << "out.wav" << QStringList{}
                                    << (wav | SF_FORMAT_PCM_U8) << 8;
  // Mu-law is not used for the output although WAV could hold it: filtered samples go to 16 bits.
  QTest::newRow("mu-law WAV to WAV, as 16 bits") << (wav | SF_FORMAT_ULAW) << "out.wav" << QStringList{}
                                                 << (wav | SF_FORMAT_PCM_16) << 16;
  QTest::newRow("16-bit WAV to FLAC") << (wav | SF_FORMAT_PCM_16) << "out.flac" << QStringList{}
                                      << (SF_FORMAT_FLAC | SF_FORMAT_PCM_16) << 16;
  QTest::newRow("float WAV to FLAC, which holds no float")
      << (wav | SF_FORMAT_FLOAT) << "out.flac" << QStringList{} << (SF_FORMAT_FLAC | SF_FORMAT_PCM_24) << 24;
  // The width is lowered to what the format can take rather than refused; only an explicit --bits
  // leads to a refusal.
  QTest::newRow("32-bit WAV to FLAC, which holds 24 at most")
      << (wav | SF_FORMAT_PCM_32) << "out.flac" << QStringList{} << (SF_FORMAT_FLAC | SF_FORMAT_PCM_24) << 24;
  QTest::newRow("16-bit FLAC to AIFF") << (SF_FORMAT_FLAC | SF_FORMAT_PCM_16) << "out.aiff" << QStringList{}
                                       << (SF_FORMAT_AIFF | SF_FORMAT_PCM_16) << 16;
  // An explicit --bits wins over the input's own format, here upwards and in the next row
  // downwards.
  QTest::newRow("16-bit WAV, --bits float") << (wav | SF_FORMAT_PCM_16) << "out.wav" << QStringList{"--bits=float"}
                                            << (wav | SF_FORMAT_FLOAT) << 0;
  QTest::newRow("float WAV, --bits 16") << (wav | SF_FORMAT_FLOAT) << "out.wav" << QStringList{"--bits=16"}
                                        << (wav | SF_FORMAT_PCM_16) << 16;
}

// Filtered, as SoX does: the input's samples where the output's format holds
// them, dithered to within a step or so of the reference filter.
void TestOstrelRender::default_sample_format_follows_the_input() {
  QFETCH(int, input_format);
  QFETCH(QString, output);
  QFETCH(QStringList, options);
  QFETCH(int, format);
  QFETCH(int, bits);

  Sound sound = test_sound(2, 48000, 20000, 41);
  sound.format = input_format;
  // The neutral extension makes sure that the format is found from the file's contents.
  write_input("in.snd", sound);
  const std::optional<Sound> input = read_sound(path("in.snd"));
  QVERIFY(input);
  const RunResult result =
      run(QStringList{"--low=200", "--high=2000", "--taps=201"} + options + QStringList{"in.snd", output});
  QVERIFY2(result.exit_code == 0 && result.err.isEmpty(), qPrintable(describe(result)));
  const std::optional<Sound> written = read_sound(path(output));
  QVERIFY(written);
  QCOMPARE(QString::number(written->format, 16), QString::number(format, 16));
  QCOMPARE(written->frames(), std::int64_t{20000});
  // Two steps of the output's width: 2 / 32768 at 16 bits and 2 / 128 = 0.0156 at 8 bits. The wide
  // limit of the 8-bit row is the coarseness of the format, not of the filter.
  const double tolerance = bits == 0 ? 1e-6 : 2.0 * std::ldexp(1.0, 1 - bits);
  const Deviation found =
      deviation(written->samples, offline_reference(design("200", "2000", "201", 48000), input->samples, 2));
  QVERIFY2(found.largest <= tolerance, qPrintable(QStringLiteral("sample %1 off by %2, more than %3")
                                                      .arg(found.index)
                                                      .arg(found.largest)
                                                      .arg(tolerance)));
}

void TestOstrelRender::compression_level_reaches_the_encoder_data() {
  QTest::addColumn<QString>("output");

  QTest::newRow("FLAC") << "out.flac";
  QTest::newRow("Ogg Vorbis") << "out.ogg";
  QTest::newRow("Opus") << "out.opus";
  QTest::newRow("MP3") << "out.mp3";
}

// The most compression gives a smaller file than the least, and both decode to
// the same length (FLAC, being lossless, to the same samples).
void TestOstrelRender::compression_level_reaches_the_encoder() {
  QFETCH(QString, output);

  // Two seconds of sound, so that the samples outweigh the headers when the file sizes are
  // compared.
  Sound sound = test_sound(2, 48000, 96000, 17);
  sound.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  write_input("in.wav", sound);
  // The level is given once with '=' and once as a separate argument, which covers both ways of
  // writing the option.
  const RunResult least = run({"--no-filter", "--compression=0", "in.wav", "least-" + output});
  QVERIFY2(least.exit_code == 0 && least.err.isEmpty(), qPrintable(describe(least)));
  const RunResult most = run({"--no-filter", "--compression", "1", "in.wav", "most-" + output});
  QVERIFY2(most.exit_code == 0 && most.err.isEmpty(), qPrintable(describe(most)));

  const qint64 least_size = QFileInfo(path("least-" + output)).size();
  const qint64 most_size = QFileInfo(path("most-" + output)).size();
  QVERIFY2(most_size < least_size, qPrintable(QStringLiteral("%1 bytes at level 1, %2 bytes at level 0")
                                                  .arg(most_size)
                                                  .arg(least_size)));
  const std::optional<Sound> least_sound = read_sound(path("least-" + output));
  const std::optional<Sound> most_sound = read_sound(path("most-" + output));
  QVERIFY(least_sound && most_sound);
  // Lossy formats cannot give back the input, so the samples are compared for FLAC alone; its
  // level changes the size and nothing else.
  if (output.endsWith(".flac")) {
    const std::optional<Sound> input = read_sound(path("in.wav"));
    QVERIFY(input);
    QVERIFY2(least_sound->samples == input->samples, "FLAC at level 0 is not the input");
    QVERIFY2(most_sound->samples == input->samples, "FLAC at level 1 is not the input");
  }
}

namespace {

// The bytes of a WAV file as a program writing into a pipe leaves them: it
// cannot go back to the header, so the sizes there are placeholders.
QByteArray with_placeholder_sizes(QByteArray wav, quint32 riff_size, quint32 data_size) {
  // Writes four bytes with the lowest first, the order that WAV uses: 0x7FFFF024 becomes 24 F0 FF
  // 7F.
  const auto put = [&wav](qsizetype at, quint32 value) {
    for (int i = 0; i < 4; ++i) {
      wav[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
  };
  // The size of the whole RIFF chunk stands right after the four letters at the start of the file.
  put(4, riff_size);
  // The search starts behind the "RIFF", size and "WAVE" of the first 12 bytes and finds the data
  // chunk wherever other chunks have put it. Its size follows its four-letter name.
  const qsizetype data = wav.indexOf("data", 12);
  if (data > 0) {
    put(data + 4, data_size);
  }
  return wav;
}

}  // namespace

void TestOstrelRender::reads_standard_input_to_its_end_data() {
  QTest::addColumn<int>("format");
  QTest::addColumn<int>("placeholder");  // 1: SoX's sizes, 2: ffmpeg's, 0: the file as written
  QTest::addColumn<QString>("refusal");  // empty when the render must succeed

  // One list for both refusals, so the two messages name the same formats.
  const QString formats = QStringLiteral("WAV, AIFF, AU, Ogg (Vorbis, Opus) and MP3");
  QTest::newRow("16-bit WAV with SoX's placeholder length")
      << (SF_FORMAT_WAV | SF_FORMAT_PCM_16) << 1 << QString();
  QTest::newRow("float WAV with ffmpeg's placeholder length")
      << (SF_FORMAT_WAV | SF_FORMAT_FLOAT) << 2 << QString();
  QTest::newRow("AIFF") << (SF_FORMAT_AIFF | SF_FORMAT_PCM_24) << 0 << QString();
  QTest::newRow("AU") << (SF_FORMAT_AU | SF_FORMAT_FLOAT) << 0 << QString();
  QTest::newRow("FLAC, refused") << (SF_FORMAT_FLAC | SF_FORMAT_PCM_16) << 0
                                 << "ostrel-render: cannot read input '-': Error : flac decoder lost sync; "
                                    "from a pipe only " + formats + " can be read\n";
  QTest::newRow("CAF, refused") << (SF_FORMAT_CAF | SF_FORMAT_PCM_16) << 0
                                << "ostrel-render: cannot read input '-': CAF (Apple Core Audio File) cannot "
                                   "be read from a pipe; " + formats + " can\n";
}

// A pipe from another program: read to its end, whatever length the header
// announces; the formats that libsndfile cannot read there are refused.
void TestOstrelRender::reads_standard_input_to_its_end() {
  QFETCH(int, format);
  QFETCH(int, placeholder);
  QFETCH(QString, refusal);

  // An odd number of frames, so that the end of the stream is unlikely to fall on the border of a
  // block.
  Sound sound = test_sound(2, 48000, 30001, 23);
  sound.format = format;
  write_input("in.snd", sound);
  const std::optional<Sound> input = read_sound(path("in.snd"));
  QVERIFY(input);
  QByteArray bytes = read_bytes(path("in.snd"));
  if (placeholder == 1) {
    // The outer size is the inner one plus 36, the part of a plain 44-byte header that the RIFF
    // size counts. The data size announces 2147479552 bytes, or 536869888 frames of 16-bit stereo,
    // where 30001 follow.
    bytes = with_placeholder_sizes(bytes, 0x7FFFF024, 0x7FFFF000);
  } else if (placeholder == 2) {
    // The largest value of the field in both places, which gives no usable length at all.
    bytes = with_placeholder_sizes(bytes, 0xFFFFFFFF, 0xFFFFFFFF);
  }
  // The sound now exists only in memory, so what the program renders must have come through the
  // pipe, and after a refusal the folder has to be empty.
  QVERIFY(QFile::remove(path("in.snd")));

  const RunResult result =
      run({"--bits=float", "--low=200", "--high=2000", "--taps=201", "-", "out.wav"}, {}, bytes);
  if (!refusal.isEmpty()) {
    QVERIFY2(result.exit_status == QProcess::NormalExit && result.exit_code == 1, qPrintable(describe(result)));
    QCOMPARE(result.err, refusal);
    QCOMPARE(listing(dir_->path()), QStringList{});
    return;
  }
  QVERIFY2(result.exit_code == 0 && result.err.isEmpty(), qPrintable(describe(result)));
  const std::optional<Sound> output = read_sound(path("out.wav"));
  QVERIFY(output);
  // The length comes from the end of the stream and not from the announced size.
  QCOMPARE(output->frames(), input->frames());
  const Deviation found =
      deviation(output->samples, offline_reference(design("200", "2000", "201", 48000), input->samples, 2));
  QVERIFY2(found.largest <= 1e-6, qPrintable(QStringLiteral("sample %1 off by %2").arg(found.index).arg(found.largest)));
}

void TestOstrelRender::writes_standard_output_data() {
  QTest::addColumn<QString>("type");
  // The input is 16-bit PCM, and both formats keep that width, so the copy can be compared sample
  // for sample.
  QTest::addColumn<int>("format");  // as read back; 0 for a refusal

  QTest::newRow("au") << "au" << (SF_FORMAT_AU | SF_FORMAT_PCM_16);
  QTest::newRow("flac") << "flac" << (SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  QTest::newRow("FLAC in capitals") << "FLAC" << (SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  // The header of a WAV file holds the length, which is known only at the end, and a pipe does not
  // let the writer go back to it.
  QTest::newRow("wav, refused") << "wav" << 0;
  QTest::newRow("mp3, refused") << "mp3" << 0;
  QTest::newRow("no such format, refused") << "xyz" << 0;
}

// Standard output takes the formats that libsndfile writes into a pipe; the
// sound goes there and nothing else, the messages to standard error.
void TestOstrelRender::writes_standard_output() {
  QFETCH(QString, type);
  QFETCH(int, format);

  Sound sound = test_sound(1, 48000, 20000, 29);
  sound.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  write_input("in.wav", sound);
  const QStringList args{"--no-filter", "--type", type, "in.wav", "-"};
  // Through a pipe, as in a shell's pipeline: QProcess reads its output from one.
  const RunResult result = run(args);
  if (format == 0) {
    QVERIFY2(result.exit_status == QProcess::NormalExit && result.exit_code == 1, qPrintable(describe(result)));
    QCOMPARE(result.err, "ostrel-render: --type " + type + ": libsndfile cannot write ." + type +
                             " files to standard output; it can write " +
                             QString::fromStdString(ostrel::render::pipe_writable_extensions_text()) + "\n");
    // Not a byte may reach the next program in the pipeline when the render is refused.
    QVERIFY(result.out_bytes.isEmpty());
    return;
  }
  QVERIFY2(result.exit_code == 0 && result.err.isEmpty(),
           qPrintable(QStringLiteral("exit %1, stderr '%2'").arg(result.exit_code).arg(result.err)));
  // The bytes go into a file first, because read_sound takes a name; the extension is again one
  // that gives no hint.
  QVERIFY(write_bytes(path("out.snd"), result.out_bytes));
  const std::optional<Sound> input = read_sound(path("in.wav"));
  const std::optional<Sound> output = read_sound(path("out.snd"));
  QVERIFY(input && output);
  QCOMPARE(QString::number(output->format, 16), QString::number(format, 16));
  // Equality of the samples also shows that no message got mixed into the sound.
  QVERIFY2(output->samples == input->samples, "the copy on standard output differs from the input");
}


// A reader of standard output that has gone away: the render fails at its
// first write, and the coefficients file, put in place only after OUTPUT, stays
// as it was.
void TestOstrelRender::closed_standard_output_keeps_the_coefficients_file() {
  write_input("in.wav", test_sound(2, 48000, 48000, 13));
  QVERIFY(write_bytes(path("c.txt"), "the earlier coefficients\n"));
  const std::function<void()> reader_gone = [] {
    // Replaces the standard output that QProcess had prepared by a pipe whose reading end is
    // already closed, so the first write fails for certain and without any race.
    int ends[2];
    if (::pipe(ends) != 0 || ::close(ends[0]) != 0 || ::dup2(ends[1], STDOUT_FILENO) < 0) {
      ::_exit(99);
    }
  };
  const RunResult result = run({"--low=200", "--high=2000", "--taps=201", "--coeffs=c.txt", "--type=au", "in.wav", "-"},
                               reader_gone);
  // Writing to such a pipe raises SIGPIPE, which would end a program that leaves it at its
  // default. The normal exit with code 1 shows that the failure came back as an error instead.
  QVERIFY2(result.exit_status == QProcess::NormalExit && result.exit_code == 1, qPrintable(describe(result)));
  QVERIFY2(result.err.startsWith("ostrel-render: cannot write output '-': ") && result.err.count('\n') == 1,
           qPrintable(describe(result)));
  QCOMPARE(read_bytes(path("c.txt")), QByteArray("the earlier coefficients\n"));
  QCOMPARE(listing(dir_->path()), (QStringList{"c.txt", "in.wav"}));
}

void TestOstrelRender::warns_of_a_band_the_taps_cannot_make_data() {
  QTest::addColumn<QString>("low");
  QTest::addColumn<QString>("high");
  QTest::addColumn<QString>("taps");
  // Says whether standard error must hold the warning or be empty; the render itself succeeds in
  // both cases.
  QTest::addColumn<bool>("warning");

  QTest::newRow("1000 to 1001 Hz at 15 taps") << "1000" << "1001" << "15" << true;
  QTest::newRow("100 to 200 Hz at 101 taps") << "100" << "200" << "101" << true;
  QTest::newRow("300 to 3000 Hz at 1001 taps") << "300" << "3000" << "1001" << false;
  QTest::newRow("200 to 2000 Hz at 101 taps") << "200" << "2000" << "201" << false;
}

// The warning's numbers against the plain design: the peak it names, and a
// tap count that reaches the band within 1 dB where two fewer do not. The
// render goes on.
void TestOstrelRender::warns_of_a_band_the_taps_cannot_make() {
  QFETCH(QString, low);
  QFETCH(QString, high);
  QFETCH(QString, taps);
  QFETCH(bool, warning);

  write_input("in.wav", test_sound(1, 48000, 4800, 3));
  const RunResult result = run({"--low", low, "--high", high, "--taps", taps, "in.wav", "out.wav"});
  QVERIFY2(result.exit_status == QProcess::NormalExit && result.exit_code == 0, qPrintable(describe(result)));
  const std::optional<Sound> output = read_sound(path("out.wav"));
  QVERIFY(output);
  QCOMPARE(output->frames(), std::int64_t{4800});
  if (!warning) {
    QCOMPARE(result.err, QString());
    return;
  }

  // Captures, in this order, the taps, the two cut-offs, the peak in dB and the advised tap count.
  // The anchors at both ends mean that nothing else may be printed.
  const QRegularExpression line(
      "^ostrel-render: warning: (\\d+) taps cannot make the band (\\S+)-(\\S+) Hz at 48000 Hz: the window "
      "method's gain in it peaks at (-?[0-9.]+) dB before the design scales it to 0 dB; (\\d+) taps reach it "
      "within 1 dB\n$");
  const QRegularExpressionMatch match = line.match(result.err);
  QVERIFY2(match.hasMatch(), qPrintable(describe(result)));
  QCOMPARE(match.captured(1), taps);
  QCOMPARE(match.captured(2), low);
  QCOMPARE(match.captured(3), high);
  // Worked out from the ideal filter with a window, before the design scales it, because the
  // warning speaks of the gain at that stage.
  const double expected_peak = decibels(plain_band_peak_gain(low.toDouble(), high.toDouble(), taps.toLongLong(), 48000));
  // The printed figure has one decimal, so rounding alone can move it by 0.05; the rest is for the
  // arithmetic.
  QVERIFY2(std::abs(match.captured(4).toDouble() - expected_peak) <= 0.051,
           qPrintable(QStringLiteral("peak %1 dB, expected %2 dB").arg(match.captured(4)).arg(expected_peak)));
  const std::int64_t enough = match.captured(5).toLongLong();
  const double at_enough = decibels(plain_band_peak_gain(low.toDouble(), high.toDouble(), enough, 48000));
  // Tap counts are odd, so the next smaller one is two less. That it falls short proves the advice
  // to be the smallest count that serves, and not just a large enough one.
  const double two_fewer = decibels(plain_band_peak_gain(low.toDouble(), high.toDouble(), enough - 2, 48000));
  QVERIFY2(at_enough >= -1.0 && two_fewer < -1.0,
           qPrintable(QStringLiteral("%1 taps: %2 dB; %3 taps: %4 dB")
                          .arg(enough)
                          .arg(at_enough)
                          .arg(enough - 2)
                          .arg(two_fewer)));
}

void TestOstrelRender::warns_of_cut_offs_the_taps_cannot_make_data() {
  QTest::addColumn<QString>("low");
  QTest::addColumn<QString>("high");
  QTest::addColumn<QString>("taps");
  QTest::addColumn<int>("sample_rate");
  // An empty text stands for a design that reaches both cut-offs and must print nothing.
  QTest::addColumn<QString>("missed");  // the cut-offs named: "low", "high", "both" or ""

  QTest::newRow("200 Hz at 101 taps, 48 kHz") << "200" << "2000" << "101" << 48000 << "low";
  QTest::newRow("100 Hz at 101 taps, 32 kHz") << "100" << "3000" << "101" << 32000 << "low";
  // Close to half the rate the space above the band is just 100 Hz wide, too narrow for 101 taps
  // to fall away in.
  QTest::newRow("high cut-off near half the rate") << "3000" << "23900" << "101" << 48000 << "high";
  QTest::newRow("both, 20 to 23900 Hz at 31 taps") << "20" << "23900" << "31" << 48000 << "both";
  QTest::newRow("200 Hz made at 201 taps") << "200" << "2000" << "201" << 48000 << "";
}

void TestOstrelRender::warns_alike_at_any_phase_data() {
  QTest::addColumn<QStringList>("values");
  QTest::newRow("a band the taps cannot make") << QStringList{"--low=1000", "--high=1001", "--taps=15"};
  QTest::newRow("a cut-off the taps cannot make") << QStringList{"--low=200", "--high=2000", "--taps=101"};
}

// The filter at another phase has the design's magnitude: the same warning.
void TestOstrelRender::warns_alike_at_any_phase() {
  QFETCH(QStringList, values);
  write_input("in.wav", test_sound(1, 48000, 4800, 3));
  const RunResult linear = run(values + QStringList{"in.wav", "linear.wav"});
  // The linear render must give a message at all; otherwise the comparison below would hold
  // between two empty texts.
  QVERIFY2(linear.exit_code == 0 && linear.err.contains("ostrel-render: "), qPrintable(describe(linear)));
  // The output name is used twice, so the second phase replaces the file of the first; only the
  // messages matter here.
  for (const char* phase : {"minimum", "25"}) {
    const RunResult other = run(values + QStringList{"--phase", phase, "in.wav", "other.wav"});
    QVERIFY2(other.exit_code == 0, qPrintable(describe(other)));
    // Compared as whole texts, so the figures and the advised taps must agree as well as the
    // wording.
    QCOMPARE(other.err, linear.err);
  }
}

// The warning's claims against the designed filter's response summed plainly:
// beyond each cut-off it names, the response stays above -6 dB, as low as it
// says; the taps it advises put the cut-off within 1 dB of -6 dB with -6 dB
// reached beyond it, where two fewer do not. The render goes on.
void TestOstrelRender::warns_of_cut_offs_the_taps_cannot_make() {
  QFETCH(QString, low);
  QFETCH(QString, high);
  QFETCH(QString, taps);
  QFETCH(int, sample_rate);
  QFETCH(QString, missed);

  write_input("in.wav", test_sound(1, sample_rate, 4800, 3));
  const RunResult result = run({"--low", low, "--high", high, "--taps", taps, "in.wav", "out.wav"});
  QVERIFY2(result.exit_status == QProcess::NormalExit && result.exit_code == 0, qPrintable(describe(result)));
  QVERIFY(QFile::exists(path("out.wav")));
  if (missed.isEmpty()) {
    QCOMPARE(result.err, QString());
    return;
  }

  // One statement of the warning taken apart: which cut-off it is about, the lowest response it
  // reports beyond it, and the taps it advises. A warning about both cut-offs gives two.
  struct Claim {
    bool low_edge;
    double lowest_db;
    std::int64_t advised_taps;
  };
  std::vector<Claim> claims;
  // The values are put into the pattern unescaped, which works because the rows contain digits
  // only.
  const QString start = QStringLiteral("^ostrel-render: warning: %1 taps cannot make ").arg(taps);
  const QString rate = QStringLiteral(" at %1 Hz: ").arg(sample_rate);
  if (missed == "both") {
    const QRegularExpression line(start + "the cut-offs " + low + " and " + high + " Hz" + rate +
                                  "the response falls no lower than (-?[0-9.]+) dB below " + low +
                                  " Hz and (-?[0-9.]+) dB above " + high +
                                  " Hz, short of -6 dB; (\\d+) taps bring the low one within 1 dB of -6 dB, "
                                  "(\\d+) taps the high one\n$");
    const QRegularExpressionMatch match = line.match(result.err);
    QVERIFY2(match.hasMatch(), qPrintable(describe(result)));
    // The line names both depths first and both tap counts after them, so the low cut-off has
    // captures 1 and 3 and the high one 2 and 4.
    claims.push_back({true, match.captured(1).toDouble(), match.captured(3).toLongLong()});
    claims.push_back({false, match.captured(2).toDouble(), match.captured(4).toLongLong()});
  } else {
    const bool low_edge = missed == "low";
    const QString cutoff = low_edge ? low : high;
    const QRegularExpression line(start + "the " + missed + " cut-off " + cutoff + " Hz" + rate +
                                  (low_edge ? "below " : "above ") + cutoff +
                                  " Hz the response falls no lower than (-?[0-9.]+) dB, short of -6 dB; (\\d+) "
                                  "taps bring it within 1 dB of -6 dB there\n$");
    const QRegularExpressionMatch match = line.match(result.err);
    QVERIFY2(match.hasMatch(), qPrintable(describe(result)));
    claims.push_back({low_edge, match.captured(1).toDouble(), match.captured(2).toLongLong()});
  }

  const std::vector<double> coeffs = design(low, high, taps, sample_rate);
  for (const Claim& claim : claims) {
    const double cutoff = claim.low_edge ? low.toDouble() : high.toDouble();
    const double lowest = plain_lowest_beyond_db(coeffs, claim.low_edge, cutoff, sample_rate);
    // The response is measured here on a grid of 1000 points and the warning prints a rounded
    // figure, hence the 0.2 dB between the two.
    QVERIFY2(lowest > -6.0 && std::abs(lowest - claim.lowest_db) <= 0.2,
             qPrintable(QStringLiteral("beyond %1 Hz: lowest %2 dB, the warning says %3 dB")
                            .arg(cutoff)
                            .arg(lowest)
                            .arg(claim.lowest_db)));
    // Designs the filter anew with another tap count and asks for both things at once: the gain at
    // the cut-off lies between -7 and -5 dB, and somewhere beyond it the response gets down to -6
    // dB.
    const auto makes_edge = [&](std::int64_t count) {
      const std::vector<double> longer = design(low, high, QString::number(count), sample_rate);
      return std::abs(plain_gain_db(longer, cutoff, sample_rate) + 6.0) <= 1.0 &&
             plain_lowest_beyond_db(longer, claim.low_edge, cutoff, sample_rate) <= -6.0;
    };
    // Passing with the advised count and failing with the next smaller odd one makes it the
    // turning point for this cut-off.
    QVERIFY2(makes_edge(claim.advised_taps) && !makes_edge(claim.advised_taps - 2),
             qPrintable(QStringLiteral("%1 taps advised for %2 Hz").arg(claim.advised_taps).arg(cutoff)));
  }
}

void TestOstrelRender::batch_gives_what_one_file_renders_give_data() {
  QTest::addColumn<QStringList>("options");
  QTest::addColumn<QString>("type");  // --type of the batch, empty for the inputs' own extensions

  const QStringList filter{"--low=200", "--high=2000", "--taps=201"};
  QTest::newRow("names kept") << filter << QString();
  // A single worker must give the same files as the default number, so the result does not depend
  // on how the work is shared out.
  QTest::newRow("one worker") << filter + QStringList{"--jobs=1"} << QString();
  QTest::newRow("three workers, --type flac") << filter + QStringList{"--jobs=3"} << "flac";
  QTest::newRow("--no-filter") << QStringList{"--no-filter"} << QString();
  // Files at two rates on three workers: the design at minimum phase that the
  // workers share is made for one rate, then the other.
  QTest::newRow("minimum phase, three workers") << filter + QStringList{"--jobs=3", "--phase=minimum"} << QString();
}

// Each file of a batch, byte for byte what a render of that file alone gives.
void TestOstrelRender::batch_gives_what_one_file_renders_give() {
  QFETCH(QStringList, options);
  QFETCH(QString, type);

  QVERIFY(QDir(dir_->path()).mkpath("in") && QDir(dir_->path()).mkpath("out") &&
          QDir(dir_->path()).mkpath("alone"));
  // The three inputs differ in rate, channels and sample format, so anything carried over from one
  // file to the next would show in the bytes.
  Sound a = test_sound(2, 48000, 30000, 1);
  Sound b = test_sound(1, 44100, 20000, 2);
  b.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  Sound c = test_sound(2, 48000, 25000, 3);
  c.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
  write_input("in/a.wav", a);
  write_input("in/b.wav", b);
  write_input("in/c.flac", c);
  const QStringList inputs{"in/a.wav", "in/b.wav", "in/c.flac"};

  QStringList batch = options + QStringList{"--output-dir=out"} + inputs;
  if (!type.isEmpty()) {
    batch.prepend("--type=" + type);
  }
  const RunResult result = run(batch);
  QVERIFY2(result.exit_code == 0 && result.err.isEmpty(), qPrintable(describe(result)));
  QStringList expected_names;
  for (const QString& input : inputs) {
    const QFileInfo info(input);
    // With --type the extension is exchanged and the rest of the name kept: in/b.wav becomes
    // b.flac. Without it the whole file name stays.
    const QString name = type.isEmpty() ? info.fileName() : info.completeBaseName() + "." + type;
    expected_names << name;
    // The same options as the batch apart from --jobs, which is taken out for the render of one
    // file.
    QStringList alone = options.filter(QRegularExpression("^(?!--jobs)"));
    alone << input << "alone/" + name;
    const RunResult single = run(alone);
    QVERIFY2(single.exit_code == 0, qPrintable(describe(single)));
    // Bytes and not samples: headers, dither and encoder settings must agree as well.
    QVERIFY2(read_bytes(path("out/" + name)) == read_bytes(path("alone/" + name)),
             qPrintable("out/" + name + " differs from a render of " + input + " alone"));
  }
  // listing() gives its names sorted, so the expected ones are brought into the same order; the
  // comparison also rules out temporary files left in the folder.
  expected_names.sort();
  QCOMPARE(listing(path("out")), expected_names);
}

void TestOstrelRender::batch_names_failures_and_renders_the_rest() {
  QVERIFY(QDir(dir_->path()).mkpath("in") && QDir(dir_->path()).mkpath("out"));
  write_input("in/a.wav", test_sound(2, 48000, 10000, 1));
  write_input("in/b.wav", test_sound(1, 48000, 10000, 2));
  QVERIFY(write_bytes(path("in/notes.txt"), "not a sound\n"));

  // The two bad inputs stand between the good ones, so the last file shows that the batch went on
  // after the failures.
  const RunResult result = run({"--low=200", "--high=2000", "--taps=201", "--jobs=2", "--output-dir", "out",
                                "in/a.wav", "in/missing.wav", "in/notes.txt", "in/b.wav"});
  QVERIFY2(result.exit_status == QProcess::NormalExit && result.exit_code == 1, qPrintable(describe(result)));
  QStringList lines = result.err.split('\n', Qt::SkipEmptyParts);
  QCOMPARE(lines.size(), 3);
  // The summary comes after the other lines whatever the workers do, so it is taken off before the
  // sorting.
  QCOMPARE(lines.takeLast(), QStringLiteral("ostrel-render: 2 of 4 files rendered, 2 failed"));
  // With two workers the failures can be reported in either order. Sorting makes the two checks
  // below independent of that.
  lines.sort();
  QCOMPARE(lines[0], QStringLiteral("ostrel-render: cannot read input 'in/missing.wav': No such file or directory"));
  QVERIFY2(lines[1].startsWith("ostrel-render: cannot read input 'in/notes.txt': "), qPrintable(lines[1]));
  QCOMPARE(listing(path("out")), (QStringList{"a.wav", "b.wav"}));
}

// Refusals that depend on the file (a band above its Nyquist rate, --bits its
// format does not take) name it, each file on a line of its own, though
// two files fail for the same reason.
void TestOstrelRender::batch_names_the_file_of_each_refusal() {
  QVERIFY(QDir(dir_->path()).mkpath("in") && QDir(dir_->path()).mkpath("out"));
  write_input("in/a.wav", test_sound(2, 48000, 4800, 1));
  write_input("in/b.wav", test_sound(1, 22050, 2205, 2));
  // A second file with the same fault as b.wav, to see that equal messages are not merged into
  // one.
  write_input("in/c.wav", test_sound(2, 22050, 2205, 3));
  Sound d = test_sound(2, 48000, 4800, 4);
  d.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  write_input("in/d.flac", d);

  const RunResult result = run({"--low=300", "--high=15000", "--taps=401", "--bits=float", "--output-dir=out",
                                "in/a.wav", "in/b.wav", "in/c.wav", "in/d.flac"});
  // Two kinds of refusal meet here: alone, the band above the limit gives 2 and the unsuitable
  // --bits gives 1. The batch ends with 2.
  QVERIFY2(result.exit_status == QProcess::NormalExit && result.exit_code == 2, qPrintable(describe(result)));
  // Warnings about the one file that is rendered are left out, since this test is about the
  // refusals.
  QStringList lines = result.err.split('\n', Qt::SkipEmptyParts).filter(QRegularExpression("^(?!ostrel-render: warning: )"));
  QCOMPARE(lines.takeLast(), QStringLiteral("ostrel-render: 1 of 4 files rendered, 3 failed"));
  lines.sort();
  // Half of 22050 Hz is 11025 Hz, below the 15000 Hz asked for, while the files at 48000 Hz have
  // room up to 24000 Hz.
  const QString nyquist = QStringLiteral("--high '15000': Frequencies must be below the Nyquist rate (11025.0 Hz).");
  QCOMPARE(lines, (QStringList{"ostrel-render: input 'in/b.wav': " + nyquist, "ostrel-render: input 'in/c.wav': " + nyquist,
                               "ostrel-render: input 'in/d.flac': --bits float: .flac output takes --bits 16 or 24"}));
  QCOMPARE(listing(path("out")), QStringList{"a.wav"});
}

void TestOstrelRender::batch_makes_its_output_folder_data() {
  QTest::addColumn<QString>("folder");
  QTest::addColumn<QString>("err");  // empty: the batch is rendered

  QTest::newRow("missing, two deep") << "made/out" << QString();
  QTest::newRow("there already, named with a slash") << "in/" << QString();
  // A file stands where a folder of the path would have to be, so the folder cannot be made, and
  // the file must not be removed for it.
  QTest::newRow("a file in the way") << "notes.txt/out"
                                     << "ostrel-render: output folder 'notes.txt/out': Not a directory\n";
}

// --output-dir makes its folder, and those above it, as mkdir -p does.
void TestOstrelRender::batch_makes_its_output_folder() {
  QFETCH(QString, folder);
  QFETCH(QString, err);

  QVERIFY(QDir(dir_->path()).mkpath("in"));
  write_input("a.wav", test_sound(2, 48000, 4800, 1));
  QVERIFY(write_bytes(path("notes.txt"), "not a folder\n"));

  const RunResult result = run({"--no-filter", "--output-dir", folder, "a.wav"});
  QCOMPARE(result.err, err);
  QVERIFY2(result.exit_status == QProcess::NormalExit && result.exit_code == (err.isEmpty() ? 0 : 1),
           qPrintable(describe(result)));
  if (err.isEmpty()) {
    const std::optional<Sound> input = read_sound(path("a.wav"));
    // For the folder named "in/" this gives two slashes in a row, which the system reads as one.
    const std::optional<Sound> output = read_sound(path(folder + "/a.wav"));
    QVERIFY(input && output);
    QVERIFY2(output->samples == input->samples, "the copy differs from INPUT");
  } else {
    QCOMPARE(read_bytes(path("notes.txt")), QByteArray("not a folder\n"));
  }
}

void TestOstrelRender::batch_refuses_two_inputs_of_one_name() {
  QVERIFY(QDir(dir_->path()).mkpath("in") && QDir(dir_->path()).mkpath("other") &&
          QDir(dir_->path()).mkpath("out"));
  write_input("in/a.wav", test_sound(2, 48000, 1000, 1));
  write_input("other/a.flac", test_sound(2, 48000, 1000, 2));

  // The names differ until --type=wav gives both the same extension, so the clash has to be looked
  // for among the output names and not the inputs.
  const RunResult result =
      run({"--no-filter", "--type=wav", "--output-dir=out", "in/a.wav", "other/a.flac"});
  QVERIFY2(result.exit_code == 1, qPrintable(describe(result)));
  QCOMPARE(result.err, QStringLiteral("ostrel-render: inputs 'in/a.wav' and 'other/a.flac' would both be "
                                      "written to 'out/a.wav'\n"));
  // The clash is found before the work begins: not even the first of the two files is written.
  QCOMPARE(listing(path("out")), QStringList{});
}

// The formats offered for OUTPUT '-' come from a table; here libsndfile is
// tried: each major format it writes, opened for writing on a pipe whose far
// end is closed, in its first subtype that holds stereo at 48 kHz.
void TestOstrelRender::pipe_formats_are_those_libsndfile_writes_to_a_pipe() {
  std::set<int> opened;
  int majors = 0;
  // With no file given, sf_command answers questions about the library itself: here, how many
  // formats this build of it knows.
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &majors, sizeof majors);
  int subtypes = 0;
  sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE_COUNT, &subtypes, sizeof subtypes);
  std::map<std::string, int> major_of_extension;
  for (int i = 0; i < majors; ++i) {
    SF_FORMAT_INFO major{};
    // The field serves both ways: it goes in as the number of the entry and comes back as the
    // format's code, together with its extension.
    major.format = i;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &major, sizeof major);
    major_of_extension[major.extension] = major.format;
    if (major.format == SF_FORMAT_MPEG || major.format == SF_FORMAT_SD2) {
      continue;  // MP3's piped length is wrong; SD2 is written only by name
    }
    for (int j = 0; j < subtypes; ++j) {
      SF_FORMAT_INFO subtype{};
      subtype.format = j;
      sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE, &subtype, sizeof subtype);
      SF_INFO info{};
      // A format is the combination of a container and a way to store samples. Many pairs do not
      // exist, and the check below skips them.
      info.format = major.format | subtype.format;
      info.channels = 2;
      info.samplerate = 48000;
      if (!sf_format_check(&info)) {
        continue;
      }
      int ends[2];
      QCOMPARE(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
      // SF_FALSE leaves the descriptor with this test when the sound file is closed, so both ends
      // are closed here afterwards, whether or not the opening succeeded.
      SNDFILE* file = sf_open_fd(ends[1], SFM_WRITE, &info, SF_FALSE);
      if (file != nullptr) {
        opened.insert(major.format);
        sf_close(file);
      }
      ::close(ends[0]);
      ::close(ends[1]);
      // One subtype that the container accepts is enough, and the container is not tried again,
      // whatever came of the opening.
      break;
    }
  }
  // The program offers these extensions although the library lists the format under another one,
  // so they are translated before the look-up.
  const std::map<std::string, std::string> aliases{{"aif", "aiff"}, {"ogg", "oga"}, {"opus", "oga"}};
  std::set<int> offered;
  for (const std::string& extension : ostrel::render::pipe_writable_extensions()) {
    const auto alias = aliases.find(extension);
    // at() throws for an extension the library does not list, so an entry in the table that leads
    // nowhere cannot pass unnoticed.
    offered.insert(major_of_extension.at(alias != aliases.end() ? alias->second : extension));
  }
  // Turns a set into hexadecimal text, so that a failed comparison shows which formats are too
  // many or too few.
  const auto names = [](const std::set<int>& formats) {
    QStringList list;
    for (const int format : formats) {
      list << QString::number(format, 16);
    }
    return list.join(' ');
  };
  QCOMPARE(names(offered), names(opened));
}

// A signal in the middle of a batch: the file under way keeps its old
// content, no temporary file is left, nothing after it is begun, and the
// program dies of the signal after saying so.
void TestOstrelRender::interrupted_batch_leaves_every_file_whole() {
  QVERIFY(QDir(dir_->path()).mkpath("out"));
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
    write_input(name, test_sound(2, 48000, 30 * 48000, 5));
  }
  QVERIFY(write_bytes(path("out/a.wav"), "the earlier output\n"));

  QProcess process;
  process.setWorkingDirectory(dir_->path());
  // One worker takes the files in turn, so a.wav is the one under way when the signal comes, and
  // the other two are still waiting.
  process.start(QStringLiteral(OSTREL_RENDER_EXE), {"--low=200", "--high=2000", "--taps=200001", "--jobs=1",
                                                    "--output-dir=out", "a.wav", "b.wav", "c.wav"});
  QVERIFY(process.waitForStarted());
  // The folder holds the earlier a.wav and, once the render has begun, the temporary file beside
  // it.
  const auto temporary_file_exists = [this] { return listing(path("out")).size() == 2; };
  QTRY_VERIFY_WITH_TIMEOUT(temporary_file_exists(), 30000);
  QCOMPARE(process.state(), QProcess::Running);
  ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
  QVERIFY(process.waitForFinished(30000));

  QCOMPARE(process.exitStatus(), QProcess::CrashExit);
  // No b.wav and no c.wav: the signal ended the whole batch and not just the file it met.
  QCOMPARE(listing(path("out")), QStringList{"a.wav"});
  QCOMPARE(read_bytes(path("out/a.wav")), QByteArray("the earlier output\n"));
  const QByteArray err = process.readAllStandardError();
  // First the file that was interrupted, then the count for the batch; both lines must be out
  // before the signal ends the program.
  QVERIFY2(err == "ostrel-render: interrupted; output 'out/a.wav' not written\n"
                  "ostrel-render: 0 of 3 files rendered, the rest stopped by a signal\n",
           err.constData());
}

// Builds a main function around a QCoreApplication, which QProcess and the waiting macros work
// with, and needs no display.
QTEST_GUILESS_MAIN(TestOstrelRender)
#include "test_ostrel_render.moc"
