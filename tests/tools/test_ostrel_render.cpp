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
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <pty.h>
#include <sndfile.h>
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
#include <memory>
#include <thread>

namespace {

const QString value_refusal = QStringLiteral("Please enter valid numeric values for filter frequencies and taps.");
const QString order_refusal = QStringLiteral("Low cutoff frequency must be less than high cutoff frequency.");

struct RunResult {
  int exit_code = -1;
  QProcess::ExitStatus exit_status = QProcess::CrashExit;
  QString out;
  QString err;
};

QString describe(const RunResult& result) {
  return QStringLiteral("exit %1 (%2), stdout '%3', stderr '%4'")
      .arg(result.exit_code)
      .arg(result.exit_status == QProcess::NormalExit ? "normal" : "crashed")
      .arg(result.out, result.err);
}

bool write_bytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray read_bytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QStringList listing(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                QDir::Name);
}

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

Deviation deviation(const std::vector<float>& output, const std::vector<double>& reference) {
  Deviation found;
  for (std::size_t i = 0; i < output.size() && i < reference.size(); ++i) {
    const double difference = std::abs(static_cast<double>(output[i]) - reference[i]);
    if (!(difference <= found.largest)) {
      found.largest = difference;
      found.index = i;
    }
  }
  return found;
}

std::vector<double> read_coefficients(const QString& path) {
  std::vector<double> coeffs;
  for (const QByteArray& line : read_bytes(path).split('\n')) {
    if (!line.isEmpty()) {
      coeffs.push_back(std::strtod(line.constData(), nullptr));
    }
  }
  return coeffs;
}

}  // namespace

class TestOstrelRender : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void filters_like_the_reference_data();
  void filters_like_the_reference();
  void no_filter_copies_bit_exactly_data();
  void no_filter_copies_bit_exactly();
  void refused_design_prints_the_input_error_text_data();
  void refused_design_prints_the_input_error_text();
  void refusal_from_the_settings_file_names_key_and_file();
  void problems_print_one_line_and_exit_1_data();
  void problems_print_one_line_and_exit_1();
  void failed_write_keeps_existing_output_data();
  void failed_write_keeps_existing_output();
  void output_through_a_link_replaces_the_file_it_leads_to();
  void interrupted_render_keeps_existing_output();
  void settings_file_supplies_the_values_data();
  void settings_file_supplies_the_values();
  void same_file_is_refused_data();
  void same_file_is_refused();
  void option_forms_reach_the_readers_data();
  void option_forms_reach_the_readers();
  void coeffs_file_holds_17_significant_digits();
  void same_render_gives_the_same_bytes();
  void help_and_version();
  void progress_bar_only_on_a_terminal_data();
  void progress_bar_only_on_a_terminal();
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
  QString path(const QString& name) const { return dir_->filePath(name); }
  RunResult run(const QStringList& args, const std::function<void()>& child_setup = {}) const;
  void write_input(const QString& name, const Sound& sound) const;

  std::unique_ptr<QTemporaryDir> dir_;
};

void TestOstrelRender::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
}

void TestOstrelRender::cleanup() { dir_.reset(); }

RunResult TestOstrelRender::run(const QStringList& args, const std::function<void()>& child_setup) const {
  QProcess process;
  process.setWorkingDirectory(dir_->path());
  if (child_setup) {
    process.setChildProcessModifier(child_setup);
  }
  process.start(QStringLiteral(OSTREL_RENDER_EXE), args);
  RunResult result;
  if (!process.waitForFinished(120000)) {
    process.kill();
    process.waitForFinished();
    result.err = QStringLiteral("<did not finish>");
    return result;
  }
  result.exit_code = process.exitCode();
  result.exit_status = process.exitStatus();
  result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
  result.err = QString::fromLocal8Bit(process.readAllStandardError());
  return result;
}

void TestOstrelRender::write_input(const QString& name, const Sound& sound) const {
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
  QTest::addColumn<bool>("as_live");

  const int float_wav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  QTest::newRow("offline, stereo, 101 taps, several chunks and a short last block")
      << 2 << 48000 << 70001 << float_wav << "200" << "2000" << "101" << false;
  QTest::newRow("as live, stereo, 101 taps, several chunks and a short last block")
      << 2 << 48000 << 70001 << float_wav << "200" << "2000" << "101" << true;
  QTest::newRow("offline, mono, 1001 taps, 44.1 kHz") << 1 << 44100 << 50000 << float_wav << "300" << "3000"
                                              << "1001" << false;
  QTest::newRow("as live, mono, 1001 taps, 44.1 kHz") << 1 << 44100 << 50000 << float_wav << "300" << "3000"
                                              << "1001" << true;
  QTest::newRow("offline, stereo, 10001 taps") << 2 << 48000 << 40000 << float_wav << "200" << "2000" << "10001" << false;
  QTest::newRow("as live, stereo, 10001 taps") << 2 << 48000 << 40000 << float_wav << "200" << "2000" << "10001" << true;
  QTest::newRow("offline, mono, 10001 taps, shorter than the filter")
      << 1 << 48000 << 3000 << float_wav << "200" << "2000" << "10001" << false;
  QTest::newRow("as live, mono, 10001 taps, shorter than the filter")
      << 1 << 48000 << 3000 << float_wav << "200" << "2000" << "10001" << true;
  QTest::newRow("offline, stereo 16-bit PCM") << 2 << 48000 << 9000 << (SF_FORMAT_WAV | SF_FORMAT_PCM_16) << "200"
                                     << "2000" << "101" << false;
  QTest::newRow("as live, stereo 16-bit PCM") << 2 << 48000 << 9000 << (SF_FORMAT_WAV | SF_FORMAT_PCM_16) << "200"
                                     << "2000" << "101" << true;
  QTest::newRow("offline, mono FLAC") << 1 << 22050 << 12000 << (SF_FORMAT_FLAC | SF_FORMAT_PCM_24) << "500"
                             << "5000" << "255" << false;
  QTest::newRow("as live, mono FLAC") << 1 << 22050 << 12000 << (SF_FORMAT_FLAC | SF_FORMAT_PCM_24) << "500"
                             << "5000" << "255" << true;
  QTest::newRow("offline, stereo AIFF, even taps raised") << 2 << 32000 << 5000 << (SF_FORMAT_AIFF | SF_FORMAT_FLOAT)
                                                 << "100" << "1500" << "100" << false;
  QTest::newRow("as live, stereo AIFF, even taps raised") << 2 << 32000 << 5000 << (SF_FORMAT_AIFF | SF_FORMAT_FLOAT)
                                                 << "100" << "1500" << "100" << true;
  QTest::newRow("offline, single tap") << 2 << 48000 << 5000 << float_wav << "200" << "2000" << "0" << false;
  QTest::newRow("as live, single tap") << 2 << 48000 << 5000 << float_wav << "200" << "2000" << "0" << true;
  QTest::newRow("offline, less than one block") << 2 << 48000 << 100 << float_wav << "200" << "2000" << "101" << false;
  QTest::newRow("as live, less than one block") << 2 << 48000 << 100 << float_wav << "200" << "2000" << "101" << true;
  QTest::newRow("offline, exactly one block") << 1 << 48000 << 2048 << float_wav << "200" << "2000" << "101" << false;
  QTest::newRow("as live, exactly one block") << 1 << 48000 << 2048 << float_wav << "200" << "2000" << "101" << true;
  QTest::newRow("offline, no frames") << 2 << 48000 << 0 << float_wav << "200" << "2000" << "101" << false;
  QTest::newRow("as live, no frames") << 2 << 48000 << 0 << float_wav << "200" << "2000" << "101" << true;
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
  write_input("in.snd", written);
  // What the renderer sees: the file as libsndfile reads it back.
  const std::optional<Sound> input = read_sound(path("in.snd"));
  QVERIFY(input);
  QCOMPARE(input->frames(), std::int64_t{frames});

  QStringList args{"--low", low, "--high", high, "--taps", taps, "in.snd", "out.wav"};
  if (as_live) {
    args.prepend("--as-live");
  }
  const RunResult result = run(args);
  QVERIFY2(result.exit_status == QProcess::NormalExit && result.exit_code == 0, qPrintable(describe(result)));
  QVERIFY2(result.err.isEmpty() && result.out.isEmpty(), qPrintable(describe(result)));

  const std::optional<Sound> output = read_sound(path("out.wav"));
  QVERIFY(output);
  QCOMPARE(output->format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  QCOMPARE(output->channels, channels);
  QCOMPARE(output->sample_rate, sample_rate);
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
    QFAIL(qPrintable(QStringLiteral("frame %1 channel %2: output %3, reference %4, difference %5")
                         .arg(found.index / static_cast<std::size_t>(channels))
                         .arg(found.index % static_cast<std::size_t>(channels))
                         .arg(static_cast<double>(output->samples[found.index]), 0, 'g', 9)
                         .arg(reference[found.index], 0, 'g', 9)
                         .arg(found.largest, 0, 'g', 3)));
  }
  QCOMPARE(listing(dir_->path()), (QStringList{"in.snd", "out.wav"}));
}

void TestOstrelRender::no_filter_copies_bit_exactly_data() {
  QTest::addColumn<int>("channels");
  QTest::addColumn<int>("format");
  QTest::addColumn<QStringList>("extra_args");

  QTest::newRow("stereo float") << 2 << (SF_FORMAT_WAV | SF_FORMAT_FLOAT) << QStringList{};
  QTest::newRow("mono 16-bit PCM") << 1 << (SF_FORMAT_WAV | SF_FORMAT_PCM_16) << QStringList{};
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
  QCOMPARE(output->format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  QCOMPARE(output->channels, channels);
  QCOMPARE(output->frames(), input->frames());
  for (std::size_t i = 0; i < input->samples.size(); ++i) {
    if (std::memcmp(&input->samples[i], &output->samples[i], sizeof(float)) != 0) {
      QFAIL(qPrintable(QStringLiteral("sample %1: output %2, input %3")
                           .arg(i)
                           .arg(static_cast<double>(output->samples[i]), 0, 'g', 9)
                           .arg(static_cast<double>(input->samples[i]), 0, 'g', 9)));
    }
  }
}

void TestOstrelRender::refused_design_prints_the_input_error_text_data() {
  QTest::addColumn<int>("sample_rate");
  QTest::addColumn<QString>("low");
  QTest::addColumn<QString>("high");
  QTest::addColumn<QString>("taps");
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
  QTest::newRow("unreadable taps before the order")
      << 48000 << "3000" << "2000" << "many" << "--taps 'many'" << value_refusal;
  QTest::newRow("low above high") << 48000 << "2000" << "200" << "101" << "--low '2000' and --high '200'"
                                  << order_refusal;
  QTest::newRow("low equal to high") << 48000 << "2000" << "2000" << "101"
                                     << "--low '2000' and --high '2000'" << order_refusal;
  QTest::newRow("high at half the rate")
      << 48000 << "200" << "24000" << "101" << "--high '24000'"
      << QStringLiteral("Frequencies must be below the Nyquist rate (24000.0 Hz).");
  QTest::newRow("half rate of a 44.1 kHz file")
      << 44100 << "200" << "22050" << "101" << "--high '22050'"
      << QStringLiteral("Frequencies must be below the Nyquist rate (22050.0 Hz).");
  QTest::newRow("half rate of an 11025 Hz file")
      << 11025 << "200" << "6000" << "101" << "--high '6000'"
      << QStringLiteral("Frequencies must be below the Nyquist rate (5512.5 Hz).");
}

void TestOstrelRender::refused_design_prints_the_input_error_text() {
  QFETCH(int, sample_rate);
  QFETCH(QString, low);
  QFETCH(QString, high);
  QFETCH(QString, taps);
  QFETCH(QString, source);
  QFETCH(QString, text);

  write_input("in.wav", test_sound(2, sample_rate, 3000, 5));
  const RunResult result =
      run({"--low=" + low, "--high=" + high, "--taps=" + taps, "--coeffs=c.txt", "in.wav", "out.wav"});
  QVERIFY2(result.exit_status == QProcess::NormalExit && result.exit_code == 2, qPrintable(describe(result)));
  QCOMPARE(result.err, "ostrel-render: " + source + ": " + text + "\n");
  QCOMPARE(result.out, QString());
  QCOMPARE(listing(dir_->path()), QStringList{"in.wav"});
}

// A value that the settings file brought is named by its key and the file.
void TestOstrelRender::refusal_from_the_settings_file_names_key_and_file() {
  write_input("in.wav", test_sound(2, 48000, 3000, 5));
  QVERIFY(write_bytes(path("FIRcfg.ini"), "[FIR_CONFIG]\nlow_cutoff = 200\nhigh_cutoff = 2000\ntaps = 1e9\n"));
  const RunResult result = run({"--settings=FIRcfg.ini", "in.wav", "out.wav"});
  QVERIFY2(result.exit_status == QProcess::NormalExit && result.exit_code == 2, qPrintable(describe(result)));
  QCOMPARE(result.err, "ostrel-render: taps '1e9' in settings file 'FIRcfg.ini': " + value_refusal + "\n");
  QCOMPARE(listing(dir_->path()), (QStringList{"FIRcfg.ini", "in.wav"}));
}

void TestOstrelRender::problems_print_one_line_and_exit_1_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QByteArray>("settings");  // written to FIRcfg.ini when not empty
  QTest::addColumn<QString>("detail");        // a piece of what the line must say

  const QStringList values{"--low=200", "--high=2000", "--taps=101"};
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
  QTest::newRow("settings without taps")
      << QStringList{"--settings=FIRcfg.ini"} + files
      << QByteArray("[FIR_CONFIG]\nlow_cutoff = 200\nhigh_cutoff = 2000\n") << "taps";
  QTest::newRow("settings breaking the file rules")
      << QStringList{"--settings=FIRcfg.ini", "--taps=101"} + files
      << QByteArray("[FIR_CONFIG]\nlow_cutoff 200\nhigh_cutoff = 2000\n") << "settings file 'FIRcfg.ini': ";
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
  write_input("three.wav", test_sound(3, 48000, 3000, 5));
  QVERIFY(write_bytes(path("notes.txt"), "not a sound\n"));
  QVERIFY(QDir(dir_->path()).mkdir("folder"));
  if (!settings.isEmpty()) {
    QVERIFY(write_bytes(path("FIRcfg.ini"), settings));
  }
  const QStringList before = listing(dir_->path());

  const RunResult result = run(args);
  QVERIFY2(result.exit_status == QProcess::NormalExit && result.exit_code == 1, qPrintable(describe(result)));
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
  QVERIFY(QDir(dir_->path()).mkdir("folder.wav"));
  QVERIFY(write_bytes(path("folder.wav/inside.txt"), "kept\n"));
  QCOMPARE(::mkfifo(QFile::encodeName(path("pipe.wav")).constData(), 0644), 0);
  QVERIFY(QFile::link("pipe.wav", path("pipe-link.wav")));
  const QStringList before = listing(dir_->path());

  std::function<void()> limit_file_size;
  if (file_size_limit) {
    // Writes beyond the limit then fail with EFBIG instead of killing the child.
    limit_file_size = [] {
      const rlimit limit{64 * 1024, 64 * 1024};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      ::signal(SIGXFSZ, SIG_IGN);
    };
  }
  const RunResult result =
      run({"--low=200", "--high=2000", "--taps=101", "--coeffs=c.txt", "in.wav", output}, limit_file_size);
  QVERIFY2(result.exit_status == QProcess::NormalExit && result.exit_code == 1, qPrintable(describe(result)));
  QVERIFY2(result.err.startsWith("ostrel-render: ") && result.err.count('\n') == 1, qPrintable(describe(result)));
  QVERIFY2(result.err.contains(detail), qPrintable(QStringLiteral("'%1' lacks '%2'").arg(result.err, detail)));

  QCOMPARE(listing(dir_->path()), before);
  QCOMPARE(read_bytes(path("out.wav")), QByteArray("the earlier output\n"));
  QCOMPARE(listing(path("folder.wav")), QStringList{"inside.txt"});
  QVERIFY(QFileInfo(path("pipe.wav")).isFile() == false && QFileInfo(path("pipe-link.wav")).isSymLink());
}

void TestOstrelRender::output_through_a_link_replaces_the_file_it_leads_to() {
  write_input("in.wav", test_sound(1, 48000, 3000, 5));
  QVERIFY(QDir(dir_->path()).mkdir("renders"));
  QVERIFY(write_bytes(path("renders/take.wav"), "the earlier output\n"));
  QVERIFY(QFile::link("renders/take.wav", path("take-link.wav")));

  const RunResult result = run({"--no-filter", "in.wav", "take-link.wav"});
  QVERIFY2(result.exit_code == 0 && result.err.isEmpty(), qPrintable(describe(result)));
  QCOMPARE(QFileInfo(path("take-link.wav")).symLinkTarget(), path("renders/take.wav"));
  const std::optional<Sound> output = read_sound(path("renders/take.wav"));
  QVERIFY(output);
  QCOMPARE(output->frames(), std::int64_t{3000});
  QCOMPARE(listing(path("renders")), QStringList{"take.wav"});
}

void TestOstrelRender::interrupted_render_keeps_existing_output() {
  // Long enough that the render is still running when the signal comes.
  write_input("in.wav", test_sound(2, 48000, 60 * 48000, 5));
  QVERIFY(write_bytes(path("out.wav"), "the earlier output\n"));

  QProcess process;
  process.setWorkingDirectory(dir_->path());
  process.start(QStringLiteral(OSTREL_RENDER_EXE),
                {"--low=200", "--high=2000", "--taps=200001", "in.wav", "out.wav"});
  QVERIFY(process.waitForStarted());
  const auto temporary_file_exists = [this] { return listing(dir_->path()).size() > 2; };
  QTRY_VERIFY_WITH_TIMEOUT(temporary_file_exists(), 30000);
  QCOMPARE(process.state(), QProcess::Running);
  ::kill(static_cast<pid_t>(process.processId()), SIGINT);
  QVERIFY(process.waitForFinished(30000));

  // It dies of the signal, after removing its temporary file.
  QCOMPARE(process.exitStatus(), QProcess::CrashExit);
  QCOMPARE(listing(dir_->path()), (QStringList{"in.wav", "out.wav"}));
  QCOMPARE(read_bytes(path("out.wav")), QByteArray("the earlier output\n"));
  QVERIFY2(process.readAllStandardError().contains("interrupted"), "no word of the interruption");
}

void TestOstrelRender::settings_file_supplies_the_values_data() {
  QTest::addColumn<QByteArray>("settings");
  QTest::addColumn<QStringList>("options");
  QTest::addColumn<QString>("low");   // the texts that the design must have read
  QTest::addColumn<QString>("high");
  QTest::addColumn<QString>("taps");

  const QByteArray saved =
      "[GUI_CONFIG]\nx_pos = 100\ny_pos = 100\nwidth = 900\nheight = 700\n\n"
      "[FIR_CONFIG]\ninput_device_name = pulse\noutput_device_name = pulse\n"
      "low_cutoff = 300\nhigh_cutoff = 3000\ntaps = 151\n\n";
  QTest::newRow("a file as the window saves it") << saved << QStringList{} << "300" << "3000" << "151";
  QTest::newRow("an option wins") << saved << QStringList{"--taps", "51"} << "300" << "3000" << "51";
  QTest::newRow("all options win")
      << saved << QStringList{"--low=250", "--high=2500", "--taps=31"} << "250" << "2500" << "31";
  QTest::newRow("options make a missing key harmless")
      << QByteArray("[FIR_CONFIG]\nlow_cutoff = 300\nhigh_cutoff = 3000\n") << QStringList{"--taps=41"}
      << "300" << "3000" << "41";
  QTest::newRow("references, DEFAULT and the colon")
      << QByteArray("[DEFAULT]\ntaps = 75\n[FIR_CONFIG]\nLOW_CUTOFF: 250\nhigh_cutoff = %(low_cutoff)s0\n")
      << QStringList{} << "250" << "2500" << "75";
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
  QVERIFY2(read_coefficients(path("c.txt")) == expected,
           qPrintable(QStringLiteral("the coefficients are not those of %1, %2, %3").arg(low, high, taps)));
  const std::optional<Sound> input = read_sound(path("in.wav"));
  const std::optional<Sound> output = read_sound(path("out.wav"));
  QVERIFY(input && output);
  const Deviation found = deviation(output->samples, offline_reference(expected, input->samples, 2));
  QVERIFY2(found.largest <= 1e-6, qPrintable(QStringLiteral("sample %1 off by %2").arg(found.index).arg(found.largest)));
}

void TestOstrelRender::same_file_is_refused_data() {
  QTest::addColumn<QStringList>("files");  // the arguments after the filter values
  QTest::addColumn<QString>("detail");

  QTest::newRow("the same name") << QStringList{"in.wav", "in.wav"}
                                 << "input 'in.wav' and output 'in.wav' are the same file";
  QTest::newRow("another spelling") << QStringList{"in.wav", "./sub/../in.wav"} << "are the same file";
  QTest::newRow("a symbolic link") << QStringList{"in.wav", "symbolic.wav"} << "are the same file";
  QTest::newRow("a hard link") << QStringList{"hard.wav", "in.wav"} << "are the same file";
  QTest::newRow("coefficients over the input")
      << QStringList{"--coeffs=in.wav", "in.wav", "out.wav"}
      << "coefficients file 'in.wav' and input 'in.wav' are the same file";
  QTest::newRow("coefficients over the output")
      << QStringList{"--coeffs=out.wav", "in.wav", "sub/../out.wav"}
      << "coefficients file 'out.wav' and output 'sub/../out.wav' are the same file";
}

void TestOstrelRender::same_file_is_refused() {
  QFETCH(QStringList, files);
  QFETCH(QString, detail);

  write_input("in.wav", test_sound(2, 48000, 5000, 3));
  QVERIFY(QDir(dir_->path()).mkdir("sub"));
  QVERIFY(QFile::link(path("in.wav"), path("symbolic.wav")));
  QCOMPARE(::link(QFile::encodeName(path("in.wav")).constData(), QFile::encodeName(path("hard.wav")).constData()),
           0);
  const QByteArray original = read_bytes(path("in.wav"));
  const QStringList before = listing(dir_->path());

  const RunResult result = run(QStringList{"--low=200", "--high=2000", "--taps=101"} + files);
  QVERIFY2(result.exit_code == 1 && result.err.count('\n') == 1, qPrintable(describe(result)));
  QVERIFY2(result.err.contains(detail), qPrintable(QStringLiteral("'%1' lacks '%2'").arg(result.err, detail)));
  QCOMPARE(listing(dir_->path()), before);
  QVERIFY2(read_bytes(path("in.wav")) == original, "the input changed");
}

void TestOstrelRender::option_forms_reach_the_readers_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<int>("exit_code");
  QTest::addColumn<QString>("err");
  QTest::addColumn<int>("coefficients");  // for a render that succeeds

  const QStringList files{"--coeffs=c.txt", "in.wav", "out.wav"};
  QTest::newRow("--low=-inf") << QStringList{"--low=-inf", "--high=2000", "--taps=101"} + files << 2
                              << "ostrel-render: --low '-inf': " + value_refusal + "\n" << 0;
  QTest::newRow("--low -inf") << QStringList{"--low", "-inf", "--high", "2000", "--taps", "101"} + files << 2
                              << "ostrel-render: --low '-inf': " + value_refusal + "\n" << 0;
  QTest::newRow("--low=inf") << QStringList{"--low=inf", "--high=2000", "--taps=101"} + files << 2
                             << "ostrel-render: --low 'inf' and --high '2000': " + order_refusal + "\n" << 0;
  QTest::newRow("--taps -2") << QStringList{"--low=200", "--high=2000", "--taps", "-2"} + files << 2
                             << "ostrel-render: --taps '-2': " + value_refusal + "\n" << 0;
  QTest::newRow("--taps= 101 ") << QStringList{"--low=200", "--high=2000", "--taps= 101 "} + files << 0
                                << QString() << 101;
  QTest::newRow("separate value with blanks")
      << QStringList{"--low", " 200 ", "--high", "\t2000", "--taps", "1_0_1"} + files << 0 << QString() << 101;
  QTest::newRow("--high=2e3 and --taps=100")
      << QStringList{"--low=+200", "--high=2e3", "--taps=100"} + files << 0 << QString() << 101;
  QTest::newRow("--taps=0") << QStringList{"--low=200", "--high=2000", "--taps=0"} + files << 0 << QString()
                            << 1;
  QTest::newRow("files first, then options")
      << QStringList{"in.wav", "out.wav", "--coeffs", "c.txt", "--low=200", "--high=2000", "--taps=11"} << 0
      << QString() << 11;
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
  if (exit_code == 0) {
    QCOMPARE(read_coefficients(path("c.txt")).size(), static_cast<std::size_t>(coefficients));
    QVERIFY(QFile::exists(path("out.wav")));
  } else {
    QCOMPARE(listing(dir_->path()), QStringList{"in.wav"});
  }
}

void TestOstrelRender::coeffs_file_holds_17_significant_digits() {
  write_input("in.wav", test_sound(2, 44100, 3000, 6));
  const RunResult result = run({"--low=200", "--high=2000", "--taps=101", "--coeffs", "c.txt", "in.wav", "out.wav"});
  QVERIFY2(result.exit_code == 0, qPrintable(describe(result)));

  const std::vector<double> coeffs = design("200", "2000", "101", 44100);
  // printf's own %.17g, with the full stop whatever the user's locale.
  std::setlocale(LC_NUMERIC, "C");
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

void TestOstrelRender::same_render_gives_the_same_bytes() {
  write_input("in.wav", test_sound(2, 48000, 30000, 9));
  const QStringList values{"--low=200", "--high=2000", "--taps=1001"};
  const RunResult first = run(values + QStringList{"in.wav", "first.wav"});
  QVERIFY2(first.exit_code == 0, qPrintable(describe(first)));
  // Past any second boundary, so that a time stamp in the file would show.
  QTest::qWait(1100);
  const RunResult second = run(values + QStringList{"in.wav", "second.wav"});
  QVERIFY2(second.exit_code == 0, qPrintable(describe(second)));
  QVERIFY2(read_bytes(path("first.wav")) == read_bytes(path("second.wav")), "the two renders differ");
}

void TestOstrelRender::help_and_version() {
  const RunResult help = run({"--help"});
  QVERIFY2(help.exit_code == 0 && help.err.isEmpty(), qPrintable(describe(help)));
  QVERIFY2(help.out.startsWith("Usage: ostrel-render [options] INPUT OUTPUT\n"), qPrintable(help.out));
  for (const char* option : {"--low", "--high", "--taps", "--settings", "--coeffs", "--as-live", "--no-filter",
                             "--bits", "--no-dither", "--version"}) {
    QVERIFY2(help.out.contains(QLatin1String(option)), option);
  }
  QVERIFY2(help.out.contains("delay"), "the help does not mention the delay compensation");
  const RunResult short_help = run({"in.wav", "-h"});
  QVERIFY2(short_help.exit_code == 0 && short_help.err.isEmpty(), qPrintable(describe(short_help)));
  QCOMPARE(short_help.out, help.out);

  const RunResult version = run({"--version"});
  QVERIFY2(version.exit_code == 0 && version.err.isEmpty(), qPrintable(describe(version)));
  QCOMPARE(version.out, QStringLiteral("ostrel-render " OSTREL_PROJECT_VERSION "\n"));
}

void TestOstrelRender::progress_bar_only_on_a_terminal_data() {
  QTest::addColumn<int>("seconds");
  QTest::addColumn<bool>("bar");

  QTest::newRow("ten seconds") << 10 << true;
  QTest::newRow("two seconds") << 2 << false;
}

void TestOstrelRender::progress_bar_only_on_a_terminal() {
  QFETCH(int, seconds);
  QFETCH(bool, bar);

  write_input("in.wav", test_sound(2, 8000, seconds * 8000, 7));
  int controller = -1;
  int terminal = -1;
  QCOMPARE(::openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);

  // The terminal side becomes the child's standard error; this thread reads the
  // other side until the last holder of the terminal side has closed it.
  QByteArray drawn;
  std::thread reader([controller, &drawn] {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(controller, buffer, sizeof buffer);
      if (n > 0) {
        drawn.append(buffer, n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
  });
  const RunResult result =
      run({"--low=200", "--high=2000", "--taps=101", "in.wav", "out.wav"},
          [terminal] { ::dup2(terminal, STDERR_FILENO); });
  ::close(terminal);
  reader.join();
  ::close(controller);

  QVERIFY2(result.exit_code == 0, qPrintable(describe(result)));
  if (bar) {
    QVERIFY2(drawn.startsWith("\rostrel-render: [") && drawn.contains("]   0%") && drawn.contains("] 100%"),
             drawn.constData());
    QVERIFY2(drawn.endsWith("100%\r\n"), drawn.constData());
  } else {
    QCOMPARE(drawn, QByteArray());
  }
}

void TestOstrelRender::matches_sox_fir_data() {
  QTest::addColumn<int>("channels");
  QTest::addColumn<int>("sample_rate");
  QTest::addColumn<int>("frames");
  QTest::addColumn<QString>("taps");

  QTest::newRow("stereo, 101 taps") << 2 << 48000 << 48000 << "101";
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

  const RunResult ours = run({"--low=200", "--high=2000", "--taps=" + taps, "--coeffs=c.txt", "in.wav", "ours.wav"});
  QVERIFY2(ours.exit_code == 0 && ours.err.isEmpty(), qPrintable(describe(ours)));
  QProcess process;
  process.setWorkingDirectory(dir_->path());
  process.start(sox, {"in.wav", "-e", "floating-point", "sox.wav", "fir", "c.txt"});
  QVERIFY(process.waitForFinished(120000));
  QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
           process.readAllStandardError().constData());

  const std::optional<Sound> mine = read_sound(path("ours.wav"));
  const std::optional<Sound> theirs = read_sound(path("sox.wav"));
  QVERIFY(mine && theirs);
  QCOMPARE(mine->channels, theirs->channels);
  QCOMPARE(mine->frames(), std::int64_t{frames});
  QCOMPARE(theirs->frames(), std::int64_t{frames});
  std::vector<double> expected(theirs->samples.begin(), theirs->samples.end());
  const Deviation found = deviation(mine->samples, expected);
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
  const double step16 = 2.0 / 32768.0;     // rounding and dither
  const double step24 = 2.0 / 8388608.0;
  QTest::newRow("wav") << "out.wav" << QStringList{} << (SF_FORMAT_WAV | SF_FORMAT_FLOAT) << float_step;
  QTest::newRow("WAV in capitals") << "OUT.WAV" << QStringList{} << (SF_FORMAT_WAV | SF_FORMAT_FLOAT)
                                   << float_step;
  QTest::newRow("wav, 16 bits") << "out.wav" << QStringList{"--bits=16"} << (SF_FORMAT_WAV | SF_FORMAT_PCM_16)
                                << step16;
  QTest::newRow("wav, 24 bits") << "out.wav" << QStringList{"--bits", "24"}
                                << (SF_FORMAT_WAV | SF_FORMAT_PCM_24) << step24;
  QTest::newRow("wav, 32 bits") << "out.wav" << QStringList{"--bits=32"} << (SF_FORMAT_WAV | SF_FORMAT_PCM_32)
                                << float_step;
  QTest::newRow("flac") << "out.flac" << QStringList{} << (SF_FORMAT_FLAC | SF_FORMAT_PCM_24) << step24;
  QTest::newRow("flac, 16 bits") << "out.flac" << QStringList{"--bits=16"}
                                 << (SF_FORMAT_FLAC | SF_FORMAT_PCM_16) << step16;
  QTest::newRow("aiff") << "out.aiff" << QStringList{} << (SF_FORMAT_AIFF | SF_FORMAT_FLOAT) << float_step;
  QTest::newRow("aif, 16 bits") << "out.aif" << QStringList{"--bits=16"} << (SF_FORMAT_AIFF | SF_FORMAT_PCM_16)
                                << step16;
  QTest::newRow("caf") << "out.caf" << QStringList{} << (SF_FORMAT_CAF | SF_FORMAT_FLOAT) << float_step;
  QTest::newRow("w64") << "out.w64" << QStringList{} << (SF_FORMAT_W64 | SF_FORMAT_FLOAT) << float_step;
  QTest::newRow("rf64") << "out.rf64" << QStringList{} << (SF_FORMAT_RF64 | SF_FORMAT_FLOAT) << float_step;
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
  const QStringList args = QStringList{"--low=200", "--high=2000", "--taps=101"} + options;
  const RunResult result = run(args + QStringList{"in.wav", output});
  QVERIFY2(result.exit_code == 0 && result.err.isEmpty(), qPrintable(describe(result)));

  const std::optional<Sound> input = read_sound(path("in.wav"));
  const std::optional<Sound> written = read_sound(path(output));
  QVERIFY(input && written);
  QCOMPARE(QString::number(written->format, 16), QString::number(format, 16));
  QCOMPARE(written->channels, 2);
  QCOMPARE(written->sample_rate, 48000);
  QCOMPARE(written->frames(), std::int64_t{24000});
  if (tolerance > 0) {
    const Deviation found = deviation(written->samples, offline_reference(design("200", "2000", "101", 48000),
                                                                          input->samples, 2));
    QVERIFY2(found.largest <= tolerance,
             qPrintable(QStringLiteral("sample %1 off by %2").arg(found.index).arg(found.largest)));
  }

  // In another second than the first render, so that a time stamp in the file would show.
  const qint64 second = QDateTime::currentSecsSinceEpoch();
  QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentSecsSinceEpoch() != second, 3000);
  const RunResult again = run(args + QStringList{"in.wav", "again-" + output});
  QVERIFY2(again.exit_code == 0, qPrintable(describe(again)));
  QVERIFY2(read_bytes(path(output)) == read_bytes(path("again-" + output)), "a second render differs");
}

void TestOstrelRender::refuses_what_the_format_cannot_hold_data() {
  QTest::addColumn<QString>("output");
  QTest::addColumn<QStringList>("options");
  QTest::addColumn<QString>("err");

  QTest::newRow("unknown extension")
      << "out.xyz" << QStringList{}
      << "ostrel-render: cannot write output 'out.xyz': libsndfile writes no .xyz files; OUTPUT may end in "
         "." + QString::fromStdString(ostrel::render::writable_extensions_text()).replace(", ", ", .").replace(" and ", " or .") +
             " (in any letter case)\n";
  QTest::newRow("no extension") << "out" << QStringList{}
                                << "ostrel-render: cannot write output 'out': a name without an extension";
  QTest::newRow("float in FLAC") << "out.flac" << QStringList{"--bits=float"}
                                 << "ostrel-render: --bits float: .flac output takes --bits 16 or 24\n";
  QTest::newRow("bits for Vorbis")
      << "out.ogg" << QStringList{"--bits=24"}
      << "ostrel-render: --bits 24: .ogg output takes no --bits; its encoder decides how the samples are stored\n";
  QTest::newRow("unknown bits") << "out.wav" << QStringList{"--bits=12"}
                                << "ostrel-render: option '--bits' takes 16, 24, 32 or float, not '12'";
}

void TestOstrelRender::refuses_what_the_format_cannot_hold() {
  QFETCH(QString, output);
  QFETCH(QStringList, options);
  QFETCH(QString, err);

  write_input("in.wav", test_sound(2, 48000, 3000, 2));
  const RunResult result = run(QStringList{"--low=200", "--high=2000", "--taps=101"} + options +
                               QStringList{"in.wav", output});
  QVERIFY2(result.exit_status == QProcess::NormalExit && result.exit_code == 1, qPrintable(describe(result)));
  QVERIFY2(result.err.startsWith(err) && result.err.count('\n') == 1, qPrintable(describe(result)));
  QCOMPARE(listing(dir_->path()), QStringList{"in.wav"});
}

void TestOstrelRender::integer_output_is_dithered_and_clipped_data() {
  QTest::addColumn<QStringList>("options");
  QTest::addColumn<int>("bits");
  QTest::addColumn<bool>("dither");

  QTest::newRow("16 bits, dithered") << QStringList{"--bits=16"} << 16 << true;
  QTest::newRow("16 bits, no dither") << QStringList{"--bits=16", "--no-dither"} << 16 << false;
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

  const double step = std::ldexp(1.0, 1 - bits);
  const double level = 0.25 + 0.3 * step;
  Sound loud;
  loud.channels = 2;
  loud.sample_rate = 48000;
  loud.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  const std::size_t frames = 20000;
  std::size_t beyond = 0;
  for (std::size_t i = 0; i < frames * 2; ++i) {
    if (i % 2 == 0) {
      loud.samples.push_back(i % 4 == 0 ? 1.5F : -2.0F);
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
      QCOMPARE(value, i % 4 == 0 ? 1.0 - step : -1.0);
    } else {
      QVERIFY2(std::abs(value - level) <= 1.5 * step, qPrintable(QStringLiteral("sample %1: %2").arg(i).arg(value)));
      sum += value;
      off_nearest += std::abs(value - level) > 0.5 * step ? 1U : 0U;
    }
  }
  const double mean_error = (sum / static_cast<double>(frames) - level) / step;
  if (dither) {
    // TPDF noise of +-1 step: a fifth or so of the samples land a step away, and
    // the mean keeps the level to a small fraction of a step.
    QVERIFY2(off_nearest > frames / 10, qPrintable(QString::number(off_nearest)));
    QVERIFY2(std::abs(mean_error) < 0.05, qPrintable(QString::number(mean_error)));
  } else {
    QCOMPARE(off_nearest, std::size_t{0});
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
    QVERIFY(file.resize(file.size() - 1000 * 2 * 2));
  }
  const RunResult result = run({"--low=200", "--high=2000", "--taps=101", "in.wav", "out.wav"});
  QVERIFY2(result.exit_code == 0, qPrintable(describe(result)));
  QCOMPARE(result.err, QStringLiteral("ostrel-render: warning: input 'in.wav' ends after 9000 of the 10000 frames "
                                      "its header announces; those 9000 are rendered\n"));
  const std::optional<Sound> written = read_sound(path("out.wav"));
  QVERIFY(written);
  QCOMPARE(written->frames(), std::int64_t{9000});
}

QTEST_GUILESS_MAIN(TestOstrelRender)
#include "test_ostrel_render.moc"
