// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of ostrel-render, parsed in process: option forms, values
// that begin with "-" or hold blanks, and the usage errors.
#include "render/render_options.h"

#include <QTest>

#include <optional>

using ostrel::render::CommandKind;
using ostrel::render::parse_command_line;

// The kind column travels from addColumn to QFETCH inside a QVariant, which needs the enum known
// to Qt's meta-type system.
Q_DECLARE_METATYPE(CommandKind)

namespace {

// Builds the argument list without a program name in front, as parse_command_line takes it. Empty
// strings and blanks stay as separate, untouched elements, which the rows on empty and blank
// values rely on.
std::vector<std::string> to_args(const QStringList& list) {
  std::vector<std::string> args;
  for (const QString& arg : list) {
    // toStdString gives UTF-8 and shown() reads UTF-8 back, so a non-ASCII value can be compared
    // after the round trip.
    args.push_back(arg.toStdString());
  }
  return args;
}

// "<none>" stands for an option that was not given.
QString shown(const std::optional<std::string>& text) {
  // An option given with an empty value shows as an empty string, so it stays distinct from one
  // that was left out.
  return text ? QString::fromStdString(*text) : QStringLiteral("<none>");
}

}  // namespace

// Qt Test calls the function ending in _data first and then runs its partner once for each row.
// The tests turn a row into arguments, parse them and compare the resulting kind, error or
// options. Parsing is all that happens here: no row needs its files to exist, and the tests create
// none.
class TestRenderOptions : public QObject {
  Q_OBJECT

 private slots:
  void parses_the_command_line_data();
  void parses_the_command_line();
  void keeps_paths_and_flags_data();
  void keeps_paths_and_flags();
  void reads_compression_and_type_data();
  void reads_compression_and_type();
  void reads_the_phase_data();
  void reads_the_phase();
  void keeps_the_design_alone_and_its_rate();
  void reads_a_batch_data();
  void reads_a_batch();
};

void TestRenderOptions::parses_the_command_line_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<CommandKind>("kind");
  QTest::addColumn<QString>("low");
  QTest::addColumn<QString>("high");
  QTest::addColumn<QString>("taps");
  QTest::addColumn<QString>("error");  // a piece of the usage error, for usage_error rows

  const QString none = QStringLiteral("<none>");
  const CommandKind render = CommandKind::render;
  const CommandKind usage = CommandKind::usage_error;

  QTest::newRow("separate values")
      << QStringList{"--low", "200", "--high", "2000", "--taps", "101", "in.wav", "out.wav"} << render
      << "200" << "2000" << "101" << QString();
  QTest::newRow("attached values")
      << QStringList{"--low=200", "--high=2000", "--taps=101", "in.wav", "out.wav"} << render << "200"
      << "2000" << "101" << QString();
  // The three filter values stay text at this stage. "-inf" is therefore accepted here, and
  // whether it makes sense as a cut-off is not the parser's question.
  QTest::newRow("attached value beginning with a minus")
      << QStringList{"--low=-inf", "--high=2000", "--taps=101", "in", "out"} << render << "-inf" << "2000"
      << "101" << QString();
  // An option that needs a value takes the next argument whatever it begins with, so "-3" is the
  // value of --taps and not an unknown option.
  QTest::newRow("separate value beginning with a minus")
      << QStringList{"--low", "-200", "--high", "-inf", "--taps", "-3", "in", "out"} << render << "-200"
      << "-inf" << "-3" << QString();
  // The first "--high" is used up as the value of --low. The second one is then the first real
  // --high, so the line is not refused as giving an option twice.
  QTest::newRow("separate value that looks like an option")
      << QStringList{"--low", "--high", "--high", "2000", "--taps", "1", "in", "out"} << render
      << "--high" << "2000" << "1" << QString();
  // No trimming in either form: a blank before, after or around the number, and a tab, reach the
  // options unchanged.
  QTest::newRow("blanks kept") << QStringList{"--taps= 101 ", "--low", " 200", "--high=2000\t", "in", "out"}
                               << render << " 200" << "2000\t" << " 101 " << QString();
  // An empty value counts as given. --high takes the empty argument after it, and none of the
  // three is reported as missing.
  QTest::newRow("empty values") << QStringList{"--low=", "--high", "", "--taps=", "in", "out"} << render
                                << "" << "" << "" << QString();
  // The name ends at the first equals sign, so what remains of "--low==5" is "=5".
  QTest::newRow("value holding an equals sign")
      << QStringList{"--low==5", "--high=2000", "--taps=1", "in", "out"} << render << "=5" << "2000" << "1"
      << QString();
  QTest::newRow("non-ASCII value") << QStringList{"--low=٢٠٠", "--high=2000", "--taps=1", "in", "out"}
                                   << render << "٢٠٠" << "2000" << "1" << QString();
  QTest::newRow("files before the options")
      << QStringList{"in", "out", "--low=1", "--high=2", "--taps=3"} << render << "1" << "2" << "3"
      << QString();
  // --settings lifts the demand for the three values. They stay unset in the result, so a later
  // step can tell what the command line gave from what the settings file must supply.
  QTest::newRow("settings instead of values")
      << QStringList{"--settings", "FIRcfg.ini", "in", "out"} << render << none << none << none << QString();
  // With --settings a part of the values is enough; without it, the "no taps" row below shows that
  // a part is refused.
  QTest::newRow("settings and one value") << QStringList{"--settings=FIRcfg.ini", "--taps=51", "in", "out"}
                                          << render << none << none << "51" << QString();
  QTest::newRow("no filter needs no values")
      << QStringList{"--no-filter", "in", "out"} << render << none << none << none << QString();

  QTest::newRow("help") << QStringList{"--help"} << CommandKind::help << none << none << none << QString();
  // Help wins over what would otherwise be usage errors: this line has no OUTPUT, no --high and no
  // --taps.
  QTest::newRow("help among other options")
      << QStringList{"--low=1", "--help", "in"} << CommandKind::help << none << none << none << QString();
  QTest::newRow("-h") << QStringList{"in", "-h"} << CommandKind::help << none << none << none << QString();
  QTest::newRow("version") << QStringList{"--version"} << CommandKind::version << none << none << none
                           << QString();

  // The message names the option without its attached value, so the piece looked for closes its
  // quote right after the name.
  QTest::newRow("unknown option") << QStringList{"--lowcut=200", "in", "out"} << usage << none << none
                                  << none << "unknown option '--lowcut'";
  QTest::newRow("unknown short option") << QStringList{"-l", "200", "in", "out"} << usage << none << none
                                        << none << "unknown option '-l'";
  // Options must be written in full. "--lo" could only mean --low, yet it is refused, so a later
  // option with the same beginning cannot change what an existing script does.
  QTest::newRow("abbreviated option") << QStringList{"--lo=200", "--high=2", "--taps=3", "in", "out"}
                                      << usage << none << none << none << "unknown option '--lo'";
  // --taps stands last, so there is no following argument to take.
  QTest::newRow("missing value") << QStringList{"in", "out", "--low=1", "--high=2", "--taps"} << usage
                                 << none << none << none << "option '--taps' needs a value";
  QTest::newRow("value on a flag") << QStringList{"--no-filter=yes", "in", "out"} << usage << none << none
                                   << none << "option '--no-filter' takes no value";
  QTest::newRow("no files") << QStringList{"--low=1", "--high=2", "--taps=3"} << usage << none << none
                            << none << "missing INPUT and OUTPUT";
  QTest::newRow("one file") << QStringList{"--low=1", "--high=2", "--taps=3", "in"} << usage << none << none
                            << none << "missing OUTPUT";
  QTest::newRow("three files") << QStringList{"--low=1", "--high=2", "--taps=3", "in", "out", "more"}
                               << usage << none << none << none << "unexpected argument 'more'";
  // This row spells the message out to its end; the rows after it give a piece. The list of
  // missing options reads "A, B and C" for three names, "A and B" for two and "A" for one.
  QTest::newRow("no filter values")
      << QStringList{"in", "out"} << usage << none << none << none
      << "missing --low, --high and --taps (give --low, --high and --taps, or --settings)";
  // The "(give" after the name pins the end of the list. Together with "missing" in front, it
  // makes the row fail if --low or --high were listed as well.
  QTest::newRow("no taps") << QStringList{"--low=1", "--high=2", "in", "out"} << usage << none << none
                           << none << "missing --taps (give";
  QTest::newRow("no low and no taps") << QStringList{"--high=2", "in", "out"} << usage << none << none
                                      << none << "missing --low and --taps (give";
  // The attached and the separate form count as the same option, and a repeat is refused instead
  // of letting the last value win.
  QTest::newRow("repeated option")
      << QStringList{"--taps=11", "--low=1", "--high=2", "--taps", "13", "in", "out"} << usage << none << none
      << none << "option '--taps' given twice";
  QTest::newRow("repeated flag") << QStringList{"--no-dither", "--no-dither", "--no-filter", "in", "out"}
                                 << usage << none << none << none << "option '--no-dither' given twice";
  QTest::newRow("unknown bits") << QStringList{"--bits=8", "--no-filter", "in", "out"} << usage << none
                                << none << none << "option '--bits' takes 16, 24, 32 or float, not '8'";
  // With --output-dir, file arguments are inputs and there is no OUTPUT argument, so one name
  // would do, but none is too few.
  QTest::newRow("batch without INPUT") << QStringList{"--no-filter", "--output-dir=out"} << usage << none << none
                                      << none << "missing INPUT";
  // An output file in a batch gets its name from its input, and standard input has none to give.
  QTest::newRow("batch from standard input") << QStringList{"--no-filter", "--output-dir=out", "a.wav", "-"}
                                             << usage << none << none << none << "INPUT '-'";
  QTest::newRow("batch with --coeffs")
      << QStringList{"--low=1", "--high=2", "--taps=3", "--coeffs=c.txt", "--output-dir=out", "a.wav"} << usage
      << none << none << none << "not for --output-dir";
  QTest::newRow("batch without filter values") << QStringList{"--output-dir=out", "a.wav"} << usage << none
                                               << none << none << "missing --low, --high and --taps";
  QTest::newRow("--jobs without a batch") << QStringList{"--jobs=2", "--no-filter", "in", "out"} << usage << none
                                          << none << none << "--jobs is for a batch";
  // Zero is refused when written out, which leaves jobs == 0 free to mean that --jobs was not
  // given, as reads_a_batch expects.
  QTest::newRow("--jobs 0") << QStringList{"--jobs=0", "--no-filter", "--output-dir=out", "a.wav"} << usage
                            << none << none << none << "option '--jobs' takes a whole number above 0";
  QTest::newRow("as live without a filter") << QStringList{"--as-live", "--no-filter", "in", "out"} << usage
                                            << none << none << none << "--as-live cannot be used with --no-filter";
  QTest::newRow("coefficients without a filter")
      << QStringList{"--no-filter", "--coeffs=c.txt", "in", "out"} << usage << none << none << none
      << "--coeffs cannot be used with --no-filter";
  QTest::newRow("a phase without a filter")
      << QStringList{"--no-filter", "--phase=minimum", "in", "out"} << usage << none << none << none
      << "--phase cannot be used with --no-filter";
  // The refusal depends on --phase being present, not on its value or on the batch: 0 is a valid
  // phase elsewhere.
  QTest::newRow("a phase without a filter, in a batch")
      << QStringList{"--no-filter", "--phase=0", "--output-dir=o", "in"} << usage << none << none << none
      << "--phase cannot be used with --no-filter";
  // The number must lie from 0 to 50. The message repeats the text as typed, so the row can check
  // that '75' is shown.
  QTest::newRow("a phase beyond linear")
      << QStringList{"--low=1", "--high=2", "--taps=3", "--phase=75", "in", "out"} << usage << none << none
      << none
      << "option '--phase' needs linear, minimum or a number from 0 (minimum) to 50 (linear), not '75'";
  QTest::newRow("compression above 1") << QStringList{"--compression=1.5", "--no-filter", "in", "out.flac"}
                                       << usage << none << none << none
                                       << "option '--compression' takes a number from 0 to 1, not '1.5'";
  // The separate "-0.1" is first taken as the value and then fails the range check, so the error
  // speaks of the range and not of an unknown option.
  QTest::newRow("compression below 0") << QStringList{"--compression", "-0.1", "--no-filter", "in", "out.flac"}
                                       << usage << none << none << none << "from 0 to 1, not '-0.1'";
  QTest::newRow("compression not a number")
      << QStringList{"--compression=high", "--no-filter", "in", "out.flac"} << usage << none << none << none
      << "from 0 to 1, not 'high'";
  // The whole text must be a number written with a decimal point. Reading "0,5" up to the comma
  // would silently give 0.
  QTest::newRow("compression with a decimal comma")
      << QStringList{"--compression=0,5", "--no-filter", "in", "out.flac"} << usage << none << none << none
      << "from 0 to 1, not '0,5'";
  // Standard output has no file name whose extension could tell the file type, so --type must.
  QTest::newRow("standard output without --type") << QStringList{"--no-filter", "in", "-"} << usage << none
                                                  << none << none << "OUTPUT '-' (standard output) needs --type";
  // The reverse case: a single named OUTPUT already has an extension, and --type is refused even
  // before asking whether the two agree. A batch does accept --type, as reads_a_batch shows.
  QTest::newRow("--type for a named file") << QStringList{"--no-filter", "--type=flac", "in", "out.wav"}
                                           << usage << none << none << none << "--type is for OUTPUT '-'";
  // An empty type gets its own message; it is not treated as if --type were absent.
  QTest::newRow("empty --type") << QStringList{"--no-filter", "--type=", "in", "-"} << usage << none << none
                                << none << "option '--type' takes a file name extension";
  QTest::newRow("plot beside a render")
      << QStringList{"--plot=p.png", "--low=1", "--high=2", "--taps=3", "in", "out"} << render << "1" << "2"
      << "3" << QString();
  // Without file arguments, --plot draws the design by itself, and the rate comes from --rate. The
  // capitals in "p.SVG" show that the extension is compared without regard to case.
  QTest::newRow("plot of the design alone")
      << QStringList{"--plot", "p.SVG", "--rate", "48000", "--low=1", "--high=2", "--taps=3"} << render << "1"
      << "2" << "3" << QString();
  QTest::newRow("plot of another format") << QStringList{"--plot=p.jpg", "--no-filter", "in", "out"} << usage
                                          << none << none << none << "plot 'p.jpg' must end in .png or .svg";
  // "png" is a bare name without a dot, so it does not count as having the extension.
  QTest::newRow("plot without an extension")
      << QStringList{"--plot=png", "--no-filter", "in", "out"} << usage << none << none << none
      << "plot 'png' must end in .png or .svg";
  QTest::newRow("plot of the design without a rate")
      << QStringList{"--plot=p.png", "--low=1", "--high=2", "--taps=3"} << usage << none << none << none
      << "missing --rate";
  QTest::newRow("plot of the design without filter values")
      << QStringList{"--plot=p.png", "--rate=8000"} << usage << none << none << none
      << "missing --low, --high and --taps";
  // The spectra need a sound and the response needs a filter; this line has neither.
  QTest::newRow("plot of the design without a filter")
      << QStringList{"--plot=p.png", "--rate=8000", "--no-filter"} << usage << none << none << none
      << "--no-filter with --plot alone leaves nothing to draw";
  // --coeffs also stands for the design alone when no files are given, and a name ending in .wav
  // is accepted for it.
  QTest::newRow("coefficients of the design alone")
      << QStringList{"--coeffs", "band.wav", "--rate", "48000", "--low=1", "--high=2", "--taps=3"} << render
      << "1" << "2" << "3" << QString();
  QTest::newRow("coefficients of the design without a rate")
      << QStringList{"--coeffs=c.txt", "--low=1", "--high=2", "--taps=3"} << usage << none << none << none
      << "missing --rate (--plot or --coeffs without INPUT and OUTPUT needs the sample rate)";
  QTest::newRow("coefficients of the design without a filter")
      << QStringList{"--coeffs=c.txt", "--rate=8000", "--no-filter"} << usage << none << none << none
      << "--coeffs cannot be used with --no-filter";
  // --rate is refused as soon as INPUT and OUTPUT are there, even though --plot is given too.
  QTest::newRow("rate beside a render")
      << QStringList{"--rate=48000", "--plot=p.png", "--no-filter", "in", "out"} << usage << none << none << none
      << "--rate is only for --plot or --coeffs without INPUT and OUTPUT";
  // --rate by itself does not ask for the design alone. Without --plot or --coeffs the line counts
  // as a render that lacks its files.
  QTest::newRow("rate without a plot") << QStringList{"--rate=48000", "--low=1", "--high=2", "--taps=3"}
                                       << usage << none << none << none << "missing INPUT and OUTPUT";
  // The number must fill the whole text: reading the front of "48k" would design for 48 Hz.
  QTest::newRow("rate not a whole number")
      << QStringList{"--rate=48k", "--plot=p.png", "--low=1", "--high=2", "--taps=3"} << usage << none << none
      << none << "option '--rate' takes a sample rate in Hz, a whole number above 0, not '48k'";
  // Refusing 0 keeps design_rate == 0 free to mean that no rate was given, which
  // keeps_the_design_alone_and_its_rate checks.
  QTest::newRow("rate of zero") << QStringList{"--rate=0", "--plot=p.png", "--low=1", "--high=2", "--taps=3"}
                                << usage << none << none << none << "not '0'";
}

void TestRenderOptions::reads_compression_and_type_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<double>("compression");  // negative: not given
  QTest::addColumn<QString>("type");

  const QStringList files{"in.wav", "out.flac"};
  // -1 lies outside the accepted range of 0 to 1, so it cannot be confused with a compression that
  // was given.
  QTest::newRow("no compression") << QStringList{"--no-filter"} + files << -1.0 << "";
  QTest::newRow("compression 0") << QStringList{"--no-filter", "--compression=0"} + files << 0.0 << "";
  QTest::newRow("compression 1") << QStringList{"--no-filter", "--compression", "1"} + files << 1.0 << "";
  QTest::newRow("compression 0.25") << QStringList{"--no-filter", "--compression=0.25"} + files << 0.25 << "";
  QTest::newRow("type for standard output")
      << QStringList{"--no-filter", "--type", "flac", "in.wav", "-"} << -1.0 << "flac";
  // The type loses its leading dot and its capitals, so ".AU" and "au" come out alike. Both files
  // are "-" here: reading standard input and writing standard output may be combined.
  QTest::newRow("type with a dot, in capitals")
      << QStringList{"--no-filter", "--type=.AU", "-", "-"} << -1.0 << "au";
}

void TestRenderOptions::reads_the_phase_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<double>("phase");

  const QStringList filter{"--low=200", "--high=2000", "--taps=101"};
  // Leaving --phase out gives 50, the same number as the word "linear" in a later row.
  QTest::newRow("none: linear") << filter + QStringList{"in", "out"} << 50.0;
  QTest::newRow("minimum") << filter + QStringList{"--phase", "minimum", "in", "out"} << 0.0;
  QTest::newRow("SoX's intermediate, as live") << filter + QStringList{"--as-live", "--phase=25", "in", "out"}
                                               << 25.0;
  QTest::newRow("the design alone") << filter + QStringList{"--phase=linear", "--plot=p.svg", "--rate=48000"}
                                    << 50.0;
  // Fractions are kept: 0.5 is neither rounded to a whole number nor taken as a share of the
  // range.
  QTest::newRow("a batch") << filter + QStringList{"--phase=0.5", "--output-dir=o", "a", "b"} << 0.5;
}

void TestRenderOptions::reads_the_phase() {
  QFETCH(QStringList, args);
  QFETCH(double, phase);

  const auto parsed = parse_command_line(to_args(args));
  // The kind is checked first because the options of a refused line say nothing about the phase.
  // On failure the parser's own error is printed.
  QVERIFY2(parsed.kind == CommandKind::render, parsed.error.c_str());
  // QCOMPARE allows doubles a relative difference, which is nil around zero: a row that expects
  // 0.0 passes for exact zero alone.
  QCOMPARE(parsed.options.phase, phase);
}

void TestRenderOptions::reads_compression_and_type() {
  QFETCH(QStringList, args);
  QFETCH(double, compression);
  QFETCH(QString, type);

  const auto parsed = parse_command_line(to_args(args));
  QVERIFY2(parsed.kind == CommandKind::render, parsed.error.c_str());
  // An absent compression becomes -1, the value the table uses for it, so an option wrongly set to
  // 0 by default would fail the "no compression" row.
  QCOMPARE(parsed.options.compression.value_or(-1.0), compression);
  QCOMPARE(QString::fromStdString(parsed.options.type), type);
}

void TestRenderOptions::parses_the_command_line() {
  QFETCH(QStringList, args);
  QFETCH(CommandKind, kind);
  QFETCH(QString, low);
  QFETCH(QString, high);
  QFETCH(QString, taps);
  QFETCH(QString, error);

  const auto parsed = parse_command_line(to_args(args));
  // The enum has no text form here, so the message gives both kinds as numbers, with the parser's
  // error beside them to show why a line was refused.
  QVERIFY2(parsed.kind == kind, qPrintable(QStringLiteral("kind %1, expected %2; error '%3'")
                                               .arg(static_cast<int>(parsed.kind))
                                               .arg(static_cast<int>(kind))
                                               .arg(QString::fromStdString(parsed.error))));
  if (kind == CommandKind::usage_error) {
    QVERIFY2(QString::fromStdString(parsed.error).contains(error),
             qPrintable(QStringLiteral("error '%1' lacks '%2'").arg(QString::fromStdString(parsed.error), error)));
    // The renderer puts its error on one line of standard error, so the text must not be empty and
    // must not bring a line break of its own.
    QVERIFY2(!parsed.error.empty() && parsed.error.find('\n') == std::string::npos, parsed.error.c_str());
    return;
  }
  if (kind != CommandKind::render) {
    return;
  }
  QCOMPARE(shown(parsed.options.low_text), low);
  QCOMPARE(shown(parsed.options.high_text), high);
  QCOMPARE(shown(parsed.options.taps_text), taps);
}

// In this table an empty settings or coeffs entry means that the option was not given.
void TestRenderOptions::keeps_paths_and_flags_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QString>("input");
  QTest::addColumn<QString>("output");
  QTest::addColumn<QString>("settings");
  QTest::addColumn<QString>("coeffs");
  QTest::addColumn<bool>("no_filter");

  QTest::newRow("plain") << QStringList{"--settings", "a.ini", "--coeffs=c.txt", "in.wav", "out.wav"}
                         << "in.wav" << "out.wav" << "a.ini" << "c.txt" << false;
  // After "--" the remaining arguments are file names, even those that begin with one or two minus
  // signs. The "--" itself is dropped.
  QTest::newRow("file names after --")
      << QStringList{"--no-filter", "--", "-in.wav", "--out.wav"} << "-in.wav" << "--out.wav" << ""
      << "" << true;
  // A minus with nothing after it counts as a file argument, not as an option, and is stored as it
  // stands.
  QTest::newRow("lone minus: standard input")
      << QStringList{"--no-filter", "-", "out.wav"} << "-" << "out.wav" << "" << "" << true;
  QTest::newRow("lone minus: standard output")
      << QStringList{"--no-filter", "--type=au", "in.wav", "-"} << "in.wav" << "-" << "" << "" << true;
  QTest::newRow("names with blanks") << QStringList{"--no-filter", " in .wav", "out dir/o.wav"}
                                     << " in .wav" << "out dir/o.wav" << "" << "" << true;
}

void TestRenderOptions::keeps_paths_and_flags() {
  QFETCH(QStringList, args);
  QFETCH(QString, input);
  QFETCH(QString, output);
  QFETCH(QString, settings);
  QFETCH(QString, coeffs);
  QFETCH(bool, no_filter);

  const auto parsed = parse_command_line(to_args(args));
  QVERIFY2(parsed.kind == CommandKind::render, parsed.error.c_str());
  const auto& options = parsed.options;
  QCOMPARE(QString::fromStdString(options.input_path), input);
  QCOMPARE(QString::fromStdString(options.output_path), output);
  // value_or turns an absent path into the empty string of the table. The two cannot be told apart
  // here, but no row gives an empty path.
  QCOMPARE(QString::fromStdString(options.settings_path.value_or("")), settings);
  QCOMPARE(QString::fromStdString(options.coeffs_path.value_or("")), coeffs);
  // --no-filter is not stored as a flag of its own; it selects the copy mode.
  QCOMPARE(options.mode == ostrel::render::RenderMode::copy, no_filter);
}

void TestRenderOptions::keeps_the_design_alone_and_its_rate() {
  // The options stand between the two file names, so this also shows that the files are told apart
  // by their order alone.
  const auto beside = parse_command_line(to_args({"in.wav", "--plot", "dir/p.png", "--no-filter", "out.wav"}));
  QVERIFY2(beside.kind == CommandKind::render, beside.error.c_str());
  QCOMPARE(QString::fromStdString(beside.options.plot_path.value_or("<none>")), QStringLiteral("dir/p.png"));
  QCOMPARE(QString::fromStdString(beside.options.input_path), QStringLiteral("in.wav"));
  // The rate belongs to the design alone; beside a render it stays 0.
  QCOMPARE(beside.options.design_rate, 0);

  const auto alone = parse_command_line(to_args({"--rate=44100", "--plot=p.svg", "--settings=a.ini"}));
  QVERIFY2(alone.kind == CommandKind::render, alone.error.c_str());
  QCOMPARE(QString::fromStdString(alone.options.plot_path.value_or("<none>")), QStringLiteral("p.svg"));
  QCOMPARE(alone.options.design_rate, 44100);
  // Empty paths are what mark the design alone, so both must stay empty. The message prints the
  // pair to show which one was filled.
  QVERIFY2(alone.options.input_path.empty() && alone.options.output_path.empty(),
           (alone.options.input_path + " " + alone.options.output_path).c_str());

  // The same through --coeffs. The plot path must stay unset, or a picture would be asked for that
  // the command line never named.
  const auto taps_alone = parse_command_line(to_args({"--coeffs=band.wav", "--rate=96000", "--settings=a.ini"}));
  QVERIFY2(taps_alone.kind == CommandKind::render, taps_alone.error.c_str());
  QCOMPARE(QString::fromStdString(taps_alone.options.coeffs_path.value_or("<none>")), QStringLiteral("band.wav"));
  QCOMPARE(taps_alone.options.design_rate, 96000);
  QVERIFY(!taps_alone.options.plot_path);
  QVERIFY2(taps_alone.options.input_path.empty() && taps_alone.options.output_path.empty(),
           (taps_alone.options.input_path + " " + taps_alone.options.output_path).c_str());
}

void TestRenderOptions::reads_a_batch_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QStringList>("inputs");
  QTest::addColumn<int>("jobs");
  QTest::addColumn<QStringList>("outputs");  // batch_output_path of each input

  // Jobs 0 means that --jobs was not given. The outputs drop the folder of the input and keep its
  // name: "in/a.wav" becomes "out/a.wav".
  QTest::newRow("names kept") << QStringList{"--no-filter", "--output-dir", "out", "in/a.wav", "b.flac"}
                              << QStringList{"in/a.wav", "b.flac"} << 0 << QStringList{"out/a.wav", "out/b.flac"};
  // "FLAC" is lowered before it becomes the extension, and the slash in "out/" is not doubled.
  // "a.wav" has its extension replaced and "b" gains one. The dot of ".hidden" begins the name and
  // is no extension, so the result is ".hidden.flac".
  QTest::newRow("--type replaces the extension")
      << QStringList{"--no-filter", "--type=FLAC", "--jobs=3", "--output-dir=out/", "in/a.wav", "b", ".hidden"}
      << QStringList{"in/a.wav", "b", ".hidden"} << 3 << QStringList{"out/a.flac", "out/b.flac", "out/.hidden.flac"};
}

void TestRenderOptions::reads_a_batch() {
  QFETCH(QStringList, args);
  QFETCH(QStringList, inputs);
  QFETCH(int, jobs);
  QFETCH(QStringList, outputs);

  const auto parsed = parse_command_line(to_args(args));
  QVERIFY2(parsed.kind == CommandKind::render, parsed.error.c_str());
  // Must come before the loop, which dereferences output_dir.
  QVERIFY(parsed.options.output_dir.has_value());
  QCOMPARE(parsed.options.jobs, jobs);
  QStringList got_inputs;
  QStringList got_outputs;
  // The inputs are walked in stored order, so the comparison also fails if the batch is reordered.
  // The output names use the parsed type, not the one typed.
  for (const std::string& input : parsed.options.batch_inputs) {
    got_inputs << QString::fromStdString(input);
    got_outputs << QString::fromStdString(
        ostrel::render::batch_output_path(*parsed.options.output_dir, input, parsed.options.type));
  }
  QCOMPARE(got_inputs, inputs);
  QCOMPARE(got_outputs, outputs);
  // A batch keeps its files in batch_inputs; the paths of a single render stay empty.
  QVERIFY(parsed.options.input_path.empty() && parsed.options.output_path.empty());
}

QTEST_GUILESS_MAIN(TestRenderOptions)
#include "test_render_options.moc"
