// SPDX-License-Identifier: GPL-3.0-or-later
// ostrel-live's command line, its settings file and its choice of devices and
// filter, in process: the option table, what the file gives where the options
// do not, and the window's Device Error and Input Error texts.
#include "live/live_configuration.h"
#include "live/live_failure.h"
#include "live/live_options.h"
#include "dsp/phase_design.h"
#include "live/stream_plan.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using ostrel::live::CommandKind;
using ostrel::live::ListedDevice;
using ostrel::live::LiveConfiguration;
using ostrel::live::LiveFailure;
using ostrel::live::LiveOptions;
using ostrel::live::parse_command_line;

// Checks, without a sound server, the chain from the argument list to a stream plan:
// parse_command_line turns arguments into a kind with options or an error, read_configuration
// fills the gaps from the settings file, and plan_stream picks devices and designs the filter.
// Later tests call these stages on the results of earlier ones or on configurations built by hand,
// with fixed device lists in place of a real server's. The expected outcomes are tables whose
// cells include CommandKind values, and failures of the last two stages arrive as LiveFailure with
// a line and an exit status.
Q_DECLARE_METATYPE(CommandKind)

namespace {

// The parser is handed the arguments alone, without a program name in front. toStdString() encodes
// as UTF-8, so a name such as 'Küche' reaches the parser as UTF-8 bytes and is decoded the same
// way when the results are compared.
std::vector<std::string> to_args(const QStringList& list) {
  std::vector<std::string> args;
  for (const QString& arg : list) args.push_back(arg.toStdString());
  return args;
}

// "<none>" stands for a value that was not given.
QString shown(const std::optional<QString>& text) { return text ? *text : QStringLiteral("<none>"); }

// One value a row: input, output, low, high, taps.
QStringList shown(const std::optional<QString>& input, const std::optional<QString>& output,
                  const ostrel::FilterTexts& filter) {
  return {shown(input), shown(output), shown(filter.low_cutoff), shown(filter.high_cutoff),
          shown(filter.taps)};
}

// The devices of a JACK server with a feeder playing, and an ALSA device of a
// PipeWire server, at two rates; "both" has inputs and outputs, "mic" only inputs.
std::vector<ListedDevice> devices() {
  // The fields are index, name, input channels, output channels and default rate. The index equals
  // the position, so a test can compare plan.input.index directly and a shortened list keeps the
  // leading entries. 'feeder' stands twice on purpose: entry 2 has no outputs, so the same name
  // resolves to 2 as an input and to 5 as an output. 'jackrec' has no inputs, and 'default' runs
  // at 44100 Hz, which lowers the limit for cut-offs to 22050 Hz.
  return {
      {0, "system", 4, 2, 48000.0},
      {1, "loopback", 2, 2, 48000.0},
      {2, "feeder", 2, 0, 48000.0},
      {3, "jackrec", 0, 2, 48000.0},
      {4, "default", 64, 64, 44100.0},
      {5, "feeder", 2, 2, 96000.0},
  };
}

// A PipeWire server's list: the default first, a sink, its monitor, a source.
std::vector<ListedDevice> pipewire_devices() {
  std::vector<ListedDevice> listed{
      {0, "default", 2, 2, 48000.0},
      {1, "Radio In", 2, 0, 48000.0},
      {2, "Speakers", 0, 2, 48000.0},
      {3, "Monitor of Speakers", 2, 0, 48000.0},
  };
  // Entry 0 keeps its node name unset, which is why the expected device list prints 'default'
  // without brackets while the other three show theirs.
  listed[1].node_name = "alsa_input.radio";
  listed[2].node_name = "alsa_output.speakers";
  listed[3].node_name = "alsa_output.speakers.monitor";
  return listed;
}

// The device names are entries of devices(), and the [GUI_CONFIG] section stands first to show
// that the reader finds [FIR_CONFIG] behind another section. Tests that expect values from the
// file repeat these five, so a change here must be made there too.
const QString settings_text = QStringLiteral(
    "[GUI_CONFIG]\nx_pos = 1\ny_pos = 2\nwidth = 3\nheight = 4\n\n"
    "[FIR_CONFIG]\ninput_device_name = feeder\noutput_device_name = system\n"
    "low_cutoff = 200\nhigh_cutoff = 2000\ntaps = 101\n\n");

}  // namespace

// QTest pairs the slots by name: a slot ending in _data builds the table, then the slot without
// that ending runs once for each row and reads its cells with QFETCH. A renamed slot without its
// partner renamed as well loses its rows. The object holds no state, but two of the tests change
// the process's working folder, and one an environment variable, and undo it through scope guards.
class TestLiveOptions : public QObject {
  Q_OBJECT

 private slots:
  void parses_the_command_line_data();
  void parses_the_command_line();
  void control_socket_and_send_data();
  void control_socket_and_send();
  void parses_the_sound_server_options_data();
  void parses_the_sound_server_options();
  void plans_on_pipewire_data();
  void plans_on_pipewire();
  void takes_what_the_options_lack_from_the_file_data();
  void takes_what_the_options_lack_from_the_file();
  void refuses_a_settings_file_data();
  void refuses_a_settings_file();
  void plans_the_stream_data();
  void plans_the_stream();
  void lists_devices_as_the_window_does_data();
  void lists_devices_as_the_window_does();
  void names_what_is_not_there_data();
  void names_what_is_not_there();
  void plays_the_phase_asked_for_data();
  void plays_the_phase_asked_for();
};

// A row gives the arguments, the expected kind and the expected options. For usage errors the
// option cells are fillers, because the test returns once it has checked the message.
void TestLiveOptions::parses_the_command_line_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<CommandKind>("kind");
  // input, output, low, high, taps; then settings path and no-filter as text
  QTest::addColumn<QStringList>("values");
  QTest::addColumn<QString>("settings");
  QTest::addColumn<bool>("no_filter");
  QTest::addColumn<QString>("error");  // a piece of the usage error, for usage_error rows

  const QString none = QStringLiteral("<none>");
  // Five unset values. On a row of another kind than usage_error this is a real expectation: the
  // parsed options must then hold no name and no filter text.
  const QStringList nothing{none, none, none, none, none};
  const CommandKind run = CommandKind::run;
  const CommandKind usage = CommandKind::usage_error;

  QTest::newRow("no options: all from ./FIRcfg.ini") << QStringList{} << run << nothing << none << false
                                                      << QString();
  QTest::newRow("everything, separate values")
      << QStringList{"--settings", "s.ini", "--input", "feeder", "--output", "system", "--low", "200",
                     "--high", "2000", "--taps", "101"}
      << run << QStringList{"feeder", "system", "200", "2000", "101"} << "s.ini" << false << QString();
  // An attached value begins after the first equals sign, so '--output=a=b' names the device
  // 'a=b'. Blanks inside a name survive because the argument is not split further.
  QTest::newRow("attached values")
      << QStringList{"--input=Built-in Audio Analog Stereo", "--output=a=b", "--taps=51"} << run
      << QStringList{"Built-in Audio Analog Stereo", "a=b", none, none, "51"} << none << false
      << QString();
  // An option that requires a value takes the next argument whatever it looks like: '--input'
  // followed by '--output' gives an input named '--output' and leaves the output unset. This lets
  // '-inf' through to the filter's own checks, which can refuse it with a better reason.
  QTest::newRow("values beginning with a minus, blanks kept")
      << QStringList{"--low", "-inf", "--high= 2000 ", "--input", "--output"} << run
      << QStringList{"--output", none, "-inf", " 2000 ", none} << none << false << QString();
  // An empty name is a value that was given, not a missing one. If the two were merged, the
  // settings file would silently supply a device in its place.
  QTest::newRow("empty device name") << QStringList{"--input="} << run
                                     << QStringList{"", none, none, none, none} << none << false
                                     << QString();
  QTest::newRow("non-ASCII name") << QStringList{"--output=Lautsprecher (Küche)"} << run
                                  << QStringList{none, "Lautsprecher (Küche)", none, none, none} << none
                                  << false << QString();
  QTest::newRow("no filter") << QStringList{"--no-filter", "--input", "system"} << run
                             << QStringList{"system", none, none, none, none} << none << true << QString();

  QTest::newRow("list devices") << QStringList{"--list-devices"} << CommandKind::list_devices << nothing
                                << none << false << QString();
  // Help discards what came before it: the '--input x' ahead of it must not show up in the parsed
  // options.
  QTest::newRow("help") << QStringList{"--input", "x", "--help"} << CommandKind::help << nothing << none
                        << false << QString();
  // The unknown '--bogus' after -h does not turn the request for help into a usage error.
  QTest::newRow("-h") << QStringList{"-h", "--bogus"} << CommandKind::help << nothing << none << false
                      << QString();
  QTest::newRow("version") << QStringList{"--version"} << CommandKind::version << nothing << none << false
                           << QString();

  QTest::newRow("unknown option") << QStringList{"--headless"} << usage << nothing << none << false
                                  << "unknown option '--headless'";
  // A prefix is not accepted as the option it begins, only answered with a suggestion. The message
  // quotes the option without its attached value, '--in' and not '--in=feeder'.
  QTest::newRow("abbreviated option") << QStringList{"--in=feeder"} << usage << nothing << none << false
                                      << "unknown option '--in'; did you mean '--input'?";
  QTest::newRow("mistyped option: the nearest one suggested")
      << QStringList{"--hgh", "2000"} << usage << nothing << none << false
      << "unknown option '--hgh'; did you mean '--high'?";
  QTest::newRow("an argument") << QStringList{"FIRcfg.ini"} << usage << nothing << none << false
                               << "unexpected argument 'FIRcfg.ini'";
  // '--taps' is the last argument, so nothing is left to take as its value. The valid '--low=1'
  // before it does not rescue the command line.
  QTest::newRow("missing value") << QStringList{"--low=1", "--taps"} << usage << nothing << none << false
                                 << "option '--taps' needs a value";
  QTest::newRow("value on a flag") << QStringList{"--no-filter=yes"} << usage << nothing << none << false
                                   << "option '--no-filter' takes no value";
  QTest::newRow("empty settings path") << QStringList{"--settings="} << usage << nothing << none << false
                                       << "option '--settings' needs a file name";
  // The two spellings, attached and separate, count as the same option, so the second one is
  // refused rather than winning over the first.
  QTest::newRow("repeated option") << QStringList{"--input=a", "--input", "b"} << usage << nothing << none
                                   << false << "option '--input' given twice";
  QTest::newRow("--block and --rate are stream options")
      << QStringList{"--block", "256", "--rate=48000"} << run << nothing << none << false << QString();
  // The bounds are part of the message: 8 lies below the smallest allowed block of 16 frames. The
  // refused text is quoted as typed.
  QTest::newRow("--block below 16")
      << QStringList{"--block=8"} << usage << nothing << none << false
      << "option '--block' needs a whole number of frames from 16 to 8192, not '8'";
  QTest::newRow("--block not a number") << QStringList{"--block=2k"} << usage << nothing << none
                                        << false << "needs a whole number of frames from 16 to 8192";
  QTest::newRow("--rate with a fraction")
      << QStringList{"--rate", "44100.5"} << usage << nothing << none << false
      << "option '--rate' needs a whole number of Hz from 1000 to 768000, not '44100.5'";
  // 48000 is well within range, so it is the plus sign alone that makes this value unacceptable.
  QTest::newRow("--rate signed") << QStringList{"--rate=+48000"} << usage << nothing << none
                                 << false << "needs a whole number of Hz";
  QTest::newRow("list devices with a stream option")
      << QStringList{"--list-devices", "--input=a"} << usage << nothing << none << false
      << "--list-devices takes no other option than --backend";
}

// Runs one command line through the parser. The kind is checked first, since the fields that carry
// meaning depend on it: the error for usage errors, the options otherwise.
void TestLiveOptions::parses_the_command_line() {
  QFETCH(QStringList, args);
  QFETCH(CommandKind, kind);
  QFETCH(QStringList, values);
  QFETCH(QString, settings);
  QFETCH(bool, no_filter);
  QFETCH(QString, error);

  const ostrel::live::ParsedCommandLine parsed = parse_command_line(to_args(args));
  // The parser's error goes into the failure message, so a row that unexpectedly becomes a usage
  // error shows the reason and not just two numbers.
  QVERIFY2(parsed.kind == kind,
           qPrintable(QStringLiteral("kind %1, expected %2 (error: '%3')")
                          .arg(static_cast<int>(parsed.kind))
                          .arg(static_cast<int>(kind))
                          .arg(QString::fromStdString(parsed.error))));
  // The cell needs to be only a part of the message. That allows rows to check the telling words,
  // such as 'needs a whole number of Hz', without repeating the whole sentence.
  if (kind == CommandKind::usage_error) {
    QVERIFY2(QString::fromStdString(parsed.error).contains(error),
             qPrintable(QStringLiteral("error '%1', expected it to hold '%2'")
                            .arg(QString::fromStdString(parsed.error), error)));
    return;
  }
  const LiveOptions& options = parsed.options;
  QCOMPARE(shown(options.input_name, options.output_name,
                 ostrel::FilterTexts{options.low_text, options.high_text, options.taps_text}),
           values);
  QCOMPARE(options.settings_path ? QString::fromStdString(*options.settings_path)
                                 : QStringLiteral("<none>"),
           settings);
  QCOMPARE(options.no_filter, no_filter);
  // Only the one row gives them; every other row leaves the server's period and
  // the device's rate.
  const bool stream_options = args.contains(QStringLiteral("--block"));
  // Zero can stand for 'not given' because the accepted ranges start at 16 frames and 1000 Hz, so
  // no valid option produces it. The one row that reaches this point with '--block' as an argument
  // of its own gives 256 and, in the attached spelling, 48000.
  QCOMPARE(options.block_frames.value_or(0), stream_options ? 256U : 0U);
  QCOMPARE(options.sample_rate.value_or(0), stream_options ? 48000 : 0);
}

// The 'request' cell has two uses: the words to send to the socket, or the expected error on the
// usage rows. The rows show that --control serves both sides, naming the socket for a stream and
// for a client, while --send tolerates no stream options.
void TestLiveOptions::control_socket_and_send_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<CommandKind>("kind");
  QTest::addColumn<QString>("control");  // "<none>": not given
  QTest::addColumn<QString>("request");  // --send's words; for usage errors a piece of the error

  const CommandKind usage = CommandKind::usage_error;
  QTest::newRow("a stream with its socket")
      << QStringList{"--control", "/run/user/1000/a.sock", "--no-filter"} << CommandKind::run
      << "/run/user/1000/a.sock" << QString();
  // The words after --send stay one argument with their blank and equals sign. 'set low=300' is
  // passed on as a request and is not taken for an option of this program.
  QTest::newRow("a client") << QStringList{"--send", "set low=300"} << CommandKind::send << "<none>"
                            << "set low=300";
  QTest::newRow("a client of another socket")
      << QStringList{"--send=status", "--control=b.sock"} << CommandKind::send << "b.sock" << "status";
  QTest::newRow("a client with a stream option")
      << QStringList{"--send", "status", "--low", "300"} << usage << "<none>"
      << "--send takes no other option than --control";
  QTest::newRow("an empty socket path") << QStringList{"--control="} << usage << "<none>"
                                        << "option '--control' needs a socket's path";
}

void TestLiveOptions::control_socket_and_send() {
  QFETCH(QStringList, args);
  QFETCH(CommandKind, kind);
  QFETCH(QString, control);
  QFETCH(QString, request);
  const ostrel::live::ParsedCommandLine parsed = parse_command_line(to_args(args));
  QVERIFY2(parsed.kind == kind, parsed.error.c_str());
  if (kind == CommandKind::usage_error) {
    // Here the whole message is compared, not a part of it, so a change of wording in the parser
    // has to be repeated in this table.
    QCOMPARE(QString::fromStdString(parsed.error), request);
    return;
  }
  // For a client without --control the path stays unset in the options, and for a plain stream the
  // request stays empty.
  QCOMPARE(QString::fromStdString(parsed.options.control_path.value_or("<none>")), control);
  QCOMPARE(QString::fromStdString(parsed.request), request);
}

// Unlike --input, the options --sink and --source work with or without a name. The rows pin down
// when the next argument is taken as the name, and which combinations are refused.
void TestLiveOptions::parses_the_sound_server_options_data() {
  QTest::addColumn<QStringList>("args");
  // backend, sink, source as given ("<none>": unset), or a piece of the usage error
  QTest::addColumn<QStringList>("given");
  QTest::addColumn<QString>("error");
  const QString none = QStringLiteral("<none>");
  QTest::newRow("nothing: the first server that answers")
      << QStringList{} << QStringList{none, none, none} << QString();
  // The argument after --sink begins with a minus, so it is read as the next option and the sink
  // gets the default name. '--output' is then still processed, with 'alsa_output.speakers' as its
  // own value.
  QTest::newRow("--backend pipewire, --sink alone: the default name")
      << QStringList{"--backend", "pipewire", "--sink", "--output", "alsa_output.speakers"}
      << QStringList{"pipewire", "Ostrel Bandpass", none} << QString();
  QTest::newRow("--sink NAME") << QStringList{"--sink", "Radio Filter", "--taps=11"}
                               << QStringList{none, "Radio Filter", none} << QString();
  // The attached form is the way to give a name that begins with a minus, because a separate
  // '-Radio-' would look like an option.
  QTest::newRow("--source=NAME") << QStringList{"--source=-Radio-"}
                                 << QStringList{none, none, "-Radio-"} << QString();
  QTest::newRow("--backend alsa beside --list-devices")
      << QStringList{"--list-devices", "--backend=alsa"} << QStringList{"alsa", none, none} << QString();
  QTest::newRow("a backend of another name") << QStringList{"--backend", "pulse"} << QStringList{}
                                             << "option '--backend' needs pipewire, jack or alsa, not 'pulse'";
  // Both options appear without a name here; the second is recognised as an option and the pair is
  // then refused, since a stream can stand in for one side only.
  QTest::newRow("--sink and --source") << QStringList{"--sink", "--source"} << QStringList{}
                                       << "--sink and --source cannot be given together";
  QTest::newRow("--sink through JACK") << QStringList{"--backend=jack", "--sink"} << QStringList{}
                                       << "--sink needs PipeWire, not --backend jack";
  QTest::newRow("--sink with --input") << QStringList{"--sink", "--input", "x"} << QStringList{}
                                       << "--sink takes no --input";
  // '--output=x' comes before '--source', so the conflict has to be found whichever of the two is
  // read first.
  QTest::newRow("--source with --output") << QStringList{"--output=x", "--source"} << QStringList{}
                                          << "--source takes no --output";
}

void TestLiveOptions::parses_the_sound_server_options() {
  QFETCH(QStringList, args);
  QFETCH(QStringList, given);
  QFETCH(QString, error);
  const ostrel::live::ParsedCommandLine parsed = parse_command_line(to_args(args));
  // An empty error cell marks a row that must parse. On the other rows the 'given' cell is an
  // empty list and is not compared.
  if (!error.isEmpty()) {
    QCOMPARE(parsed.kind, CommandKind::usage_error);
    QVERIFY2(QString::fromStdString(parsed.error).contains(error), parsed.error.c_str());
    return;
  }
  // The rows mix plain streams with a --list-devices call, so the check is just that the line was
  // accepted, not which kind it is.
  QVERIFY2(parsed.kind != CommandKind::usage_error, parsed.error.c_str());
  const auto shown_text = [](const std::optional<std::string>& text) {
    return text ? QString::fromStdString(*text) : QStringLiteral("<none>");
  };
  const LiveOptions& options = parsed.options;
  // The extra parentheses keep the commas inside the braces from being read as separate arguments
  // of the QCOMPARE macro.
  QCOMPARE((QStringList{shown_text(options.backend), shown_text(options.sink_name),
                        shown_text(options.source_name)}),
           given);
}

// An index of -1 means that this side is the stream's own virtual device and not an entry of the
// list. An empty 'line' cell leaves the start line unchecked.
void TestLiveOptions::plans_on_pipewire_data() {
  QTest::addColumn<QStringList>("configuration");  // input, output ("<none>": unset), and --sink or --source
  QTest::addColumn<int>("input_index");
  QTest::addColumn<int>("output_index");
  QTest::addColumn<QString>("line");
  const QString none = QStringLiteral("<none>");
  QTest::newRow("no names: the defaults, followed")
      << QStringList{none, none} << 0 << 0
      << "ostrel-live: playing from 'default' to 'default' at 48000 Hz, band-pass 200 Hz to 2000 Hz, "
         "101 taps";
  // Node names select the entries, yet the start line prints their descriptions:
  // 'alsa_output.speakers.monitor' is found as entry 3 and reported as 'Monitor of Speakers'.
  QTest::newRow("by node name, a sink's monitor as the input")
      << QStringList{"alsa_output.speakers.monitor", "alsa_output.speakers"} << 3 << 2
      << "ostrel-live: playing from 'Monitor of Speakers' to 'Speakers' at 48000 Hz, band-pass 200 Hz "
         "to 2000 Hz, 101 taps";
  QTest::newRow("by description") << QStringList{"Radio In", "Speakers"} << 1 << 2 << QString();
  // Neither 'pipewire' nor 'pulse' is in the list. Both must fall back to entry 0, 'default', so
  // that a settings file holding such names still works.
  QTest::newRow("the window's ALSA names of PipeWire's defaults")
      << QStringList{"pipewire", "pulse"} << 0 << 0 << QString();
  // With a sink the other programs play into this stream, so its input side has no listed device
  // and gets the index -1, while 'Speakers' is still looked up as the output.
  QTest::newRow("--sink: the sink is the input")
      << QStringList{none, "Speakers", "--sink"} << -1 << 2
      << "ostrel-live: playing from the sink 'Ostrel Bandpass' to 'Speakers' at 48000 Hz, band-pass "
         "200 Hz to 2000 Hz, 101 taps";
  QTest::newRow("--source: the source is the output")
      << QStringList{"alsa_input.radio", none, "--source"} << 1 << -1
      << "ostrel-live: playing from 'Radio In' to the source 'Ostrel Bandpass' at 48000 Hz, "
         "band-pass 200 Hz to 2000 Hz, 101 taps";
}

void TestLiveOptions::plans_on_pipewire() {
  QFETCH(QStringList, configuration);
  QFETCH(int, input_index);
  QFETCH(int, output_index);
  QFETCH(QString, line);
  LiveConfiguration given;
  if (configuration[0] != QLatin1String("<none>")) given.input_name = configuration[0];
  if (configuration[1] != QLatin1String("<none>")) given.output_name = configuration[1];
  if (configuration.size() > 2) {
    given.virtual_device = configuration[2] == QLatin1String("--sink") ? ostrel::VirtualDevice::sink
                                                                       : ostrel::VirtualDevice::source;
    given.virtual_name = ostrel::live::default_virtual_name;
  }
  // With 101 taps the linear-phase delay is (101 - 1) / 2 = 50 frames, which is the latency
  // expected of the plan on each row, whichever devices it uses.
  given.filter = ostrel::FilterTexts{QStringLiteral("200"), QStringLiteral("2000"), QStringLiteral("101")};
  // The null pointer says that there is no earlier plan whose filter could be reused.
  const ostrel::live::StreamPlan plan = ostrel::live::plan_stream(given, pipewire_devices(), nullptr, true);
  QCOMPARE(plan.input.index, input_index);
  QCOMPARE(plan.output.index, output_index);
  QCOMPARE(plan.virtual_device, given.virtual_device);
  // The node tells the graph the linear-phase filter's delay.
  QCOMPARE(plan.latency_frames, 50U);
  if (!line.isEmpty()) QCOMPARE(QString::fromStdString(ostrel::live::start_line(plan)), line);
}

// Each row pairs a command line with the text of FIRcfg.ini and lists the five values that must
// come out. Together the rows fix the precedence: an option first, then the file, and unset where
// neither gives a value or the file's value is not wanted.
void TestLiveOptions::takes_what_the_options_lack_from_the_file_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QString>("file");  // the text of ./FIRcfg.ini; "<none>" for no file
  QTest::addColumn<QStringList>("values");

  const QString none = QStringLiteral("<none>");
  const QStringList from_file{"feeder", "system", "200", "2000", "101"};
  QTest::newRow("all from the file") << QStringList{} << settings_text << from_file;
  // The sources mix value by value: the input, the low cut-off and the taps come from the options,
  // while 'system' and 2000 are still taken from the file.
  QTest::newRow("options win")
      << QStringList{"--input=default", "--low=300", "--taps=51"} << settings_text
      << QStringList{"default", "system", "300", "2000", "51"};
  // The file holds all three filter values, and they must nevertheless stay unset, because a
  // pass-through stream has no use for them.
  QTest::newRow("no filter reads no filter values")
      << QStringList{"--no-filter"} << settings_text << QStringList{"feeder", "system", none, none, none};
  // A missing default file is no failure as long as the filter is complete on the command line.
  // The output was given nowhere and stays unset, which planning later resolves to the first
  // device.
  QTest::newRow("no file, values given: the first devices, as at the window's first start")
      << QStringList{"--low=1", "--high=2", "--taps=3", "--input=a"} << none
      << QStringList{"a", none, "1", "2", "3"};
  QTest::newRow("no file, no filter") << QStringList{"--no-filter"} << none
                                      << QStringList{none, none, none, none, none};
  // The text 'garbage' could not be parsed as a settings file, so the row passes only if the
  // reader leaves the file alone once nothing is lacking.
  QTest::newRow("everything given: a broken file is never read")
      << QStringList{"--input=a", "--output=b", "--no-filter"} << QStringLiteral("garbage")
      << QStringList{"a", "b", none, none, none};
  // The filter comes from the options here, but the file is still read for the names. Its
  // placeholders then count as 'no name', or the stream would look for a device called 'No Input
  // Devices Found'.
  QTest::newRow("the placeholders a window without devices saves: no names, the first devices")
      << QStringList{"--low=300", "--high=3000", "--taps=51"}
      << QStringLiteral("[FIR_CONFIG]\ninput_device_name = No Input Devices Found\n"
                        "output_device_name = No Output Devices Found\n"
                        "low_cutoff = 200\nhigh_cutoff = 2000\ntaps = 101\n")
      << QStringList{none, none, "300", "3000", "51"};
  QTest::newRow("a placeholder in the other list is a name like any other")
      << QStringList{}
      << QStringLiteral("[FIR_CONFIG]\ninput_device_name = No Output Devices Found\n"
                        "output_device_name = No Input Devices Found\n"
                        "low_cutoff = 200\nhigh_cutoff = 2000\ntaps = 101\n")
      << QStringList{"No Output Devices Found", "No Input Devices Found", "200", "2000", "101"};
  // Values are resolved as the settings format defines it: '%%' becomes a single percent sign, and
  // '2%(taps)s' with taps = 00 becomes '200'. The taps stay the text '00', since reading the file
  // does not convert values to numbers.
  QTest::newRow("references resolved, no GUI_CONFIG needed")
      << QStringList{}
      << QStringLiteral("[DEFAULT]\nrate = 48000\n[FIR_CONFIG]\ninput_device_name = feeder\n"
                        "output_device_name = 100%% system\nlow_cutoff = 2%(taps)s\n"
                        "high_cutoff = 2000\ntaps = 00\n")
      << QStringList{"feeder", "100% system", "200", "2000", "00"};
}

void TestLiveOptions::takes_what_the_options_lack_from_the_file() {
  QFETCH(QStringList, args);
  QFETCH(QString, file);
  QFETCH(QStringList, values);

  // The default settings file is looked up relative to the working folder, so the test moves into
  // an empty folder of its own and cannot pick up a real FIRcfg.ini.
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString old_cwd = QDir::currentPath();
  QVERIFY(QDir::setCurrent(dir.path()));
  // Declared after 'dir', so it runs first on the way out: the process leaves the folder before
  // QTemporaryDir removes it. As a guard it also covers the early returns hidden in QVERIFY and
  // QFAIL.
  const auto back = qScopeGuard([&old_cwd] { QDir::setCurrent(old_cwd); });
  // The block ends the life of the QFile, which flushes and closes it. Without that, the reader
  // could find an empty file, because the write may still sit in the buffer.
  if (file != QLatin1String("<none>")) {
    QFile out(QStringLiteral("FIRcfg.ini"));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(file.toUtf8());
  }

  const ostrel::live::ParsedCommandLine parsed = parse_command_line(to_args(args));
  QVERIFY(parsed.kind == CommandKind::run);
  try {
    const LiveConfiguration configuration = ostrel::live::read_configuration(parsed.options);
    QCOMPARE(shown(configuration.input_name, configuration.output_name, configuration.filter), values);
  } catch (const LiveFailure& failure) {
    QFAIL(failure.what());
  }
}

// Rows are refusals that read_configuration reports before any device or number is looked at. The
// cells hold only a part of the line, mostly its start, because the reason after the colon depends
// on the rule that was broken.
void TestLiveOptions::refuses_a_settings_file_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QString>("file");  // the text of s.ini; "<none>" for no file
  QTest::addColumn<QString>("line");  // a piece of the line

  const QString none = QStringLiteral("<none>");
  // <dir>: the test's working folder. The how is checked once, in the first row.
  QTest::newRow("no ./FIRcfg.ini and no filter given: which file, where, and how to give one")
      << QStringList{} << none
      << "ostrel-live: no settings file: looked for 'FIRcfg.ini' in <dir>; name one with --settings "
         "FILE (the window writes its settings there when it closes; started from the desktop "
         "menu, or with --user-settings, it keeps them in /cfg/ostrel-bandpass/FIRcfg.ini), or give "
         "the filter with --low, --high and --taps, or --no-filter";
  // One missing value, the high cut-off, is enough to make the file necessary, even with both
  // devices named.
  QTest::newRow("no ./FIRcfg.ini, a part of the filter given")
      << QStringList{"--low=200", "--taps=101", "--input=a", "--output=b"} << none
      << "ostrel-live: no settings file: looked for 'FIRcfg.ini' in <dir>; ";
  QTest::newRow("--settings names a missing file")
      << QStringList{"--settings", "s.ini"} << none
      << "ostrel-live: no settings file: looked for 's.ini' in <dir>; ";
  // Without --settings this command line would run with the first devices. A file named explicitly
  // must exist, so its absence is a failure even though no filter value is needed from it.
  QTest::newRow("--settings names a missing file, the filter given: still needed for the devices")
      << QStringList{"--settings", "s.ini", "--no-filter"} << none
      << "ostrel-live: no settings file: looked for 's.ini' in <dir>; ";
  // The message separates the file's name from the folder that was searched, so the folder
  // 'nowhere' appears in the second part and not in the quoted name.
  QTest::newRow("--settings names a file in a missing folder")
      << QStringList{"--settings", "nowhere/s.ini"} << none
      << "ostrel-live: no settings file: looked for 's.ini' in <dir>/nowhere; ";
  QTest::newRow("--settings names a folder")
      << QStringList{"--settings", "."} << none
      << "ostrel-live: cannot read settings file '.': Is a directory";
  QTest::newRow("file rules broken") << QStringList{"--settings", "s.ini"}
                                     << QStringLiteral("x_pos = 1\n[FIR_CONFIG]\n")
                                     << "ostrel-live: settings file 's.ini': ";
  QTest::newRow("missing section")
      << QStringList{"--settings", "s.ini"} << QStringLiteral("[GUI_CONFIG]\nx_pos = 1\n")
      << "ostrel-live: settings file 's.ini': ";
  // Both devices are given as options, so the absent device keys do not matter. The low and high
  // cut-offs are in the file, which leaves 'taps' as the one key to complain about.
  QTest::newRow("missing key that is needed")
      << QStringList{"--settings=s.ini", "--input=a", "--output=b"}
      << QStringLiteral("[FIR_CONFIG]\nlow_cutoff = 1\nhigh_cutoff = 2\n") << "taps";
  // A lone percent sign begins a reference that never completes. --no-filter keeps the missing
  // filter keys from being the reason for the refusal.
  QTest::newRow("bad reference") << QStringList{"--settings=s.ini", "--no-filter"}
                                 << QStringLiteral("[FIR_CONFIG]\ninput_device_name = 5%\n"
                                                   "output_device_name = b\n")
                                 << "ostrel-live: settings file 's.ini': ";
}

void TestLiveOptions::refuses_a_settings_file() {
  QFETCH(QStringList, args);
  QFETCH(QString, file);
  QFETCH(QString, line);

  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString old_cwd = QDir::currentPath();
  QVERIFY(QDir::setCurrent(dir.path()));
  const auto back = qScopeGuard([&old_cwd] { QDir::setCurrent(old_cwd); });
  if (file != QLatin1String("<none>")) {
    QFile out(QStringLiteral("s.ini"));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(file.toUtf8());
  }

  // Must come after the change of folder, since it fills in the folder that the program itself
  // will see as its working folder. Rows without '<dir>' pass through unchanged.
  line.replace(QLatin1String("<dir>"), QDir::currentPath());
  // The file that the window keeps when started from the desktop menu.
  qputenv("XDG_CONFIG_HOME", "/cfg");
  // Keeps the made-up configuration folder from reaching the rows and tests that follow, whichever
  // check ends this one.
  const auto unset = qScopeGuard([] { qunsetenv("XDG_CONFIG_HOME"); });

  const ostrel::live::ParsedCommandLine parsed = parse_command_line(to_args(args));
  QVERIFY(parsed.kind == CommandKind::run);
  try {
    const LiveConfiguration configuration = ostrel::live::read_configuration(parsed.options);
    // Reached only when the file was accepted. QFAIL records the failure and returns, so the row
    // cannot end as a pass without an exception.
    QFAIL(qPrintable(QStringLiteral("read without a failure; expected one holding '%1'").arg(line)));
  } catch (const LiveFailure& failure) {
    const QString what = QString::fromLocal8Bit(failure.what());
    QVERIFY2(what.contains(line),
             qPrintable(QStringLiteral("failure '%1', expected it to hold '%2'").arg(what, line)));
    // The failure is printed as one line, so a line break from a file name or a system message
    // must not get through.
    QVERIFY2(!what.contains(u'\n'), qPrintable(what));
    QCOMPARE(failure.exit_status, ostrel::live::exit_failed);
  }
}

// The last cell is the exit status and separates two groups: 1 when a device cannot be found, 2
// when a filter value is refused. On the failing rows both indices are -1, and the rate and taps
// are fillers.
void TestLiveOptions::plans_the_stream_data() {
  // input, output, low, high, taps ("<none>": unset), then the rate of --rate
  // where given (empty: not), then the settings file that gave the filter texts
  QTest::addColumn<QStringList>("configuration");
  QTest::addColumn<bool>("no_filter");
  QTest::addColumn<int>("input_index");  // -1: a failure is expected
  QTest::addColumn<int>("output_index");
  QTest::addColumn<int>("rate");
  QTest::addColumn<int>("taps");  // 0: passed through
  QTest::addColumn<QString>("line");  // the start line, or the failure's line
  QTest::addColumn<int>("exit_status");

  const QString none = QStringLiteral("<none>");
  QTest::newRow("by name, designed at the input's rate")
      << QStringList{"feeder", "system", "200", "2000", "101"} << false << 2 << 0 << 48000 << 101
      << "ostrel-live: playing from 'feeder' to 'system' at 48000 Hz, band-pass 200 Hz to 2000 Hz, "
         "101 taps"
      << 0;
  // The input 'feeder' is entry 2 and the output 'feeder' entry 5, as entry 2 has no outputs. The
  // rate is the input's 48000 Hz, not the output's 96000 Hz. The even 50 taps become 51, and the
  // start line reports the number really used.
  QTest::newRow("the first entry of a name that stands twice, even taps raised")
      << QStringList{"feeder", "feeder", "500.5", "1500", "50"} << false << 2 << 5 << 48000 << 51
      << "ostrel-live: playing from 'feeder' to 'feeder' at 48000 Hz, band-pass 500.5 Hz to 1500 Hz, "
         "51 taps"
      << 0;
  QTest::newRow("no names: the first of each list")
      << QStringList{none, none, "200", "2000", "101"} << false << 0 << 0 << 48000 << 101 << "" << 0;
  // Without a filter the plan holds no coefficients, hence 0 taps, and the rate comes from entry 4
  // at 44100 Hz.
  QTest::newRow("pass-through at 44100 Hz")
      << QStringList{"default", "default", none, none, none} << true << 4 << 4 << 44100 << 0
      << "ostrel-live: playing from 'default' to 'default' at 44100 Hz, unfiltered (pass-through)" << 0;
  const QString device_error =
      QStringLiteral("ostrel-live: Device Error: Selected input or output device not found. ");
  // Built from devices(): 'jackrec' is left out because it has no input channels, and 'feeder'
  // appears once although two entries carry that name.
  const QString the_inputs =
      QStringLiteral("is not among the inputs: 'system', 'loopback', 'feeder', 'default'.");
  QTest::newRow("an input that only plays: named, with the inputs there are")
      << QStringList{"jackrec", "system", "200", "2000", "101"} << false << -1 << -1 << 0 << 0
      << device_error + "The input 'jackrec' " + the_inputs << 1;
  // Names are compared with their case, so 'System' does not match 'system'. In the list of
  // outputs 'feeder' comes last, because its first entry has no outputs and the name first counts
  // at entry 5.
  QTest::newRow("an output not listed")
      << QStringList{"feeder", "System", "200", "2000", "101"} << false << -1 << -1 << 0 << 0
      << device_error +
             "The output 'System' is not among the outputs: 'system', 'loopback', 'jackrec', "
             "'default', 'feeder'."
      << 1;
  // The filter texts are all empty and would be refused too, but the devices are looked up first,
  // so the row ends with the device line and status 1.
  QTest::newRow("a missing device wins over refused values")
      << QStringList{"gone", "system", "", "", ""} << false << -1 << -1 << 0 << 0
      << device_error + "The input 'gone' " + the_inputs << 1;
  QTest::newRow("both missing: both named")
      << QStringList{"gone", "away", "200", "2000", "101"} << false << -1 << -1 << 0 << 0
      << device_error + "The input 'gone' " + the_inputs +
             " The output 'away' is not among the outputs: 'system', 'loopback', 'jackrec', "
             "'default', 'feeder'."
      << 1;
  // The two cut-offs fail for the same reason and share one clause, while the taps have a
  // different one and follow after a semicolon.
  QTest::newRow("empty fields: each named, as not a number")
      << QStringList{"feeder", "system", "", "", ""} << false << -1 << -1 << 0 << 0
      << "ostrel-live: --low '' and --high '': is not a plain number of Hz; --taps '': is not a "
         "whole number"
      << 2;
  QTest::newRow("--low 0") << QStringList{"feeder", "system", "0", "2000", "101"} << false << -1
                           << -1 << 0 << 0 << "ostrel-live: --low '0': must be above 0 Hz" << 2;
  QTest::newRow("--taps -5") << QStringList{"feeder", "system", "200", "2000", "-5"} << false << -1
                             << -1 << 0 << 0
                             << "ostrel-live: --taps '-5': must be from 1 to 1048577" << 2;
  QTest::newRow("--low 300Hz") << QStringList{"feeder", "system", "300Hz", "2000", "101"} << false
                               << -1 << -1 << 0 << 0
                               << "ostrel-live: --low '300Hz': is not a plain number of Hz" << 2;
  QTest::newRow("order refusal: both cut-offs, one reason")
      << QStringList{"feeder", "system", "2000", "200", "101"} << false << -1 << -1 << 0 << 0
      << "ostrel-live: --low '2000' and --high '200': the low cut-off must be below the high cut-off"
      << 2;
  // The bound itself is excluded: 44100 / 2 = 22050, and a high cut-off of exactly 22050 Hz is
  // refused.
  QTest::newRow("half-rate refusal at the input's rate")
      << QStringList{"default", "system", "200", "22050", "101"} << false << -1 << -1 << 0 << 0
      << "ostrel-live: --high '22050': must be below half the sample rate, 22050.0 Hz at 44100 Hz"
      << 2;
  QTest::newRow("a cut-off a 48 kHz device could take, refused at 44.1 kHz")
      << QStringList{"default", "default", "200", "23000", "101"} << false << -1 << -1 << 0 << 0
      << "ostrel-live: --high '23000': must be below half the sample rate, 22050.0 Hz at 44100 Hz"
      << 2;
  // The sixth cell is empty, so no rate is asked for, and the seventh names the file. The line
  // break inside the value is shown as a blank, which keeps the report on one line.
  QTest::newRow("a value continued over two lines stays on the one line")
      << QStringList{"feeder", "system", "200\n300", "2000", "101", "", "FIRcfg.ini"} << false << -1
      << -1 << 0 << 0
      << "ostrel-live: low_cutoff '200 300' in settings file 'FIRcfg.ini': is not a plain number of Hz"
      << 2;
  QTest::newRow("values from the settings file: named as the file holds them")
      << QStringList{"feeder", "system", "0", "2000", "-1", "", "FIRcfg.ini"} << false << -1 << -1
      << 0 << 0
      << "ostrel-live: low_cutoff '0' in settings file 'FIRcfg.ini': must be above 0 Hz; taps '-1' "
         "in settings file 'FIRcfg.ini': must be from 1 to 1048577"
      << 2;
  // At the device's own 44100 Hz the high cut-off of 23000 Hz would be refused. At the requested
  // 48000 Hz the limit is 24000 Hz, so the same devices and texts now give a plan.
  QTest::newRow("--rate: opened and designed at the rate asked for, not the device's")
      << QStringList{"default", "default", "200", "23000", "101", "48000"} << false << 4 << 4
      << 48000 << 101
      << "ostrel-live: playing from 'default' to 'default' at 48000 Hz, band-pass 200 Hz to 23000 Hz, "
         "101 taps"
      << 0;
}

void TestLiveOptions::plans_the_stream() {
  QFETCH(QStringList, configuration);
  QFETCH(bool, no_filter);
  QFETCH(int, input_index);
  QFETCH(int, output_index);
  QFETCH(int, rate);
  QFETCH(int, taps);
  QFETCH(QString, line);
  QFETCH(int, exit_status);

  const auto value = [&configuration](int i) -> std::optional<QString> {
    return configuration[i] == QLatin1String("<none>") ? std::nullopt
                                                       : std::optional<QString>(configuration[i]);
  };
  LiveConfiguration given;
  given.input_name = value(0);
  given.output_name = value(1);
  given.filter = ostrel::FilterTexts{value(2), value(3), value(4)};
  given.no_filter = no_filter;
  if (configuration.size() > 5 && !configuration[5].isEmpty()) {
    given.sample_rate = configuration[5].toLongLong();
  }
  // A settings file that gave the three filter texts.
  if (configuration.size() > 6) {
    // These flags change how a refused value is named: with them the line says low_cutoff '0' in
    // settings file 'FIRcfg.ini', without them --low '0'.
    given.filter_from_file = {true, true, true};
    given.settings_path = configuration[6].toStdString();
  }

  try {
    const ostrel::live::StreamPlan plan = ostrel::live::plan_stream(given, devices());
    // Catches a plan made on a row that expects a failure. The catch block below covers the
    // opposite case, a failure on a row that expects a plan.
    QVERIFY2(input_index >= 0, qPrintable(QStringLiteral("planned without a failure; expected '%1'")
                                              .arg(line)));
    QCOMPARE(plan.input.index, input_index);
    QCOMPARE(plan.output.index, output_index);
    QCOMPARE(plan.sample_rate, std::int64_t{rate});
    QCOMPARE(plan.coeffs.size(), static_cast<std::size_t>(taps));
    // Dereferencing the three texts relies on the table: a row with taps above 0 gives all of
    // them. Designing again at the row's rate and comparing the coefficients proves that the plan
    // used that rate, not just that it reported it.
    if (taps > 0) {
      const ostrel::BandpassDesign design =
          ostrel::design_bandpass_from_texts(*value(2), *value(3), *value(4), rate);
      QCOMPARE(plan.coeffs, design.coeffs);
    }
    if (!line.isEmpty()) QCOMPARE(QString::fromStdString(ostrel::live::start_line(plan)), line);
  } catch (const LiveFailure& failure) {
    QVERIFY2(input_index < 0, failure.what());
    QCOMPARE(QString::fromLocal8Bit(failure.what()), line);
    QCOMPARE(failure.exit_status, exit_status);
  }
}

// A count of -1 selects the PipeWire list in place of a part of devices().
void TestLiveOptions::lists_devices_as_the_window_does_data() {
  QTest::addColumn<int>("count");  // how many of devices() are listed
  QTest::addColumn<QString>("text");

  // Here 'feeder' is listed twice as an input, because the list shows entries, not distinct names.
  // The line for a missing device, in contrast, gives a repeated name once.
  QTest::newRow("inputs then outputs, in index order, names as they stand")
      << 6
      << "input: system\ninput: loopback\ninput: feeder\ninput: default\ninput: feeder\n"
         "output: system\noutput: loopback\noutput: jackrec\noutput: default\noutput: feeder\n";
  QTest::newRow("PipeWire's node names beside the names")
      << -1
      << "input: default\ninput: Radio In [alsa_input.radio]\ninput: Monitor of Speakers "
         "[alsa_output.speakers.monitor]\noutput: default\noutput: Speakers [alsa_output.speakers]\n";
  QTest::newRow("no devices: the window's placeholders")
      << 0 << "input: No Input Devices Found\noutput: No Output Devices Found\n";
}

void TestLiveOptions::lists_devices_as_the_window_does() {
  QFETCH(int, count);
  QFETCH(QString, text);
  std::vector<ListedDevice> listed = count < 0 ? pipewire_devices() : devices();
  // Cutting the list keeps its first entries: 6 leaves it whole and 0 empties it, which is how the
  // placeholder row gets its case.
  if (count >= 0) listed.resize(static_cast<std::size_t>(count));
  QCOMPARE(QString::fromStdString(ostrel::live::device_list_text(listed)), text);
}

void TestLiveOptions::names_what_is_not_there_data() {
  QTest::addColumn<int>("count");  // how many of devices() are listed
  QTest::addColumn<QStringList>("names");  // input, output ("<none>": unset)
  QTest::addColumn<QString>("line");
  const QString none = QStringLiteral("<none>");
  const QString device_error =
      QStringLiteral("ostrel-live: Device Error: Selected input or output device not found. ");
  // With no names given the plan would take the first device of each list, and an empty list has
  // none, so both sides are reported.
  QTest::newRow("no devices, none named")
      << 0 << QStringList{none, none}
      << device_error + "There are no input devices. There are no output devices.";
  QTest::newRow("no devices, both named")
      << 0 << QStringList{"feeder", "system"}
      << device_error +
             "The input 'feeder' is not there: there are no input devices. The output 'system' is "
             "not there: there are no output devices.";
  // The output is unset and resolves to the first output, so only the input is complained about.
  // 'mic' is in no entry of devices().
  QTest::newRow("a name that stands twice in the list is listed once")
      << 6 << QStringList{"mic", none}
      << device_error + "The input 'mic' is not among the inputs: 'system', 'loopback', 'feeder', "
                        "'default'.";
}

void TestLiveOptions::names_what_is_not_there() {
  QFETCH(int, count);
  QFETCH(QStringList, names);
  QFETCH(QString, line);
  std::vector<ListedDevice> listed = devices();
  listed.resize(static_cast<std::size_t>(count));
  LiveConfiguration given;
  for (int i = 0; i < 2; ++i) {
    // The conditional expression yields a reference to one of the two members, so the assignment
    // goes to the input on the first pass and to the output on the second.
    if (names[i] != QLatin1String("<none>")) (i == 0 ? given.input_name : given.output_name) = names[i];
  }
  // No filter texts are set, so without this the missing values could cause a failure of their
  // own. With it, the devices are the one thing left to refuse.
  given.no_filter = true;
  try {
    ostrel::live::plan_stream(given, listed);
    QFAIL("planned without a failure");
  } catch (const LiveFailure& failure) {
    QCOMPARE(QString::fromLocal8Bit(failure.what()), line);
    QCOMPARE(failure.exit_status, ostrel::live::exit_failed);
  }
}

// --phase from the command line to the filter played and the start line; the
// band's warning still reads the window's design, whose magnitude it shares.
void TestLiveOptions::plays_the_phase_asked_for_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<double>("phase");  // -1: refused
  QTest::addColumn<QString>("line");   // the start line's end, or a piece of the refusal

  // The end of the start line shared by the accepted rows. Linear phase adds nothing to it, so
  // both 'linear' and 50 leave it as it is.
  const QString played = QStringLiteral("band-pass 200 Hz to 2000 Hz, 1001 taps");
  QTest::newRow("none: linear") << QStringList{} << 50.0 << played;
  QTest::newRow("linear") << QStringList{"--phase", "linear"} << 50.0 << played;
  QTest::newRow("50 is linear") << QStringList{"--phase=50"} << 50.0 << played;
  QTest::newRow("minimum") << QStringList{"--phase=minimum"} << 0.0 << played + ", minimum phase";
  QTest::newRow("0 is minimum") << QStringList{"--phase", "0"} << 0.0 << played + ", minimum phase";
  // The '%1' is filled in by the test with the number of coefficients in the plan, because an
  // intermediate phase may play a filter of another length than the 1001 taps asked for.
  QTest::newRow("SoX's intermediate") << QStringList{"--phase", "25"} << 25.0
                                      << played + ", phase 25 (%1 played)";
  QTest::newRow("a fraction") << QStringList{"--phase=12.5"} << 12.5 << played + ", phase 12.5 (%1 played)";
  const QString refusal = QStringLiteral(
      "option '--phase' needs linear, minimum or a number from 0 (minimum) to 50 (linear), not '");
  QTest::newRow("above linear: SoX's maximum-phase half is not ours")
      << QStringList{"--phase=51"} << -1.0 << refusal + "51'";
  // The value is zero and so within the range, but a sign is not accepted in front of it.
  QTest::newRow("signed") << QStringList{"--phase=-0"} << -1.0 << refusal + "-0'";
  QTest::newRow("not a word of ours") << QStringList{"--phase", "Minimum"} << -1.0 << refusal + "Minimum'";
  QTest::newRow("not a number") << QStringList{"--phase", "nan"} << -1.0 << refusal + "nan'";
  // 2e1 is 20 and would be in range. It is the notation that is refused, so only plain decimal
  // numbers count.
  QTest::newRow("an exponent") << QStringList{"--phase", "2e1"} << -1.0 << refusal + "2e1'";
  QTest::newRow("empty") << QStringList{"--phase="} << -1.0 << refusal + "'";
}

void TestLiveOptions::plays_the_phase_asked_for() {
  QFETCH(QStringList, args);
  QFETCH(double, phase);
  QFETCH(QString, line);

  // All five values are given as options, so read_configuration needs no settings file and this
  // test can run in any working folder.
  const ostrel::live::ParsedCommandLine parsed = parse_command_line(
      to_args(QStringList{"--input=feeder", "--output=system", "--low=200", "--high=2000", "--taps=1001"} + args));
  if (phase < 0.0) {
    QCOMPARE(parsed.kind, CommandKind::usage_error);
    QCOMPARE(QString::fromStdString(parsed.error), line);
    return;
  }
  QCOMPARE(parsed.kind, CommandKind::run);
  const LiveConfiguration configuration = ostrel::live::read_configuration(parsed.options);
  QCOMPARE(configuration.phase, phase);
  const ostrel::live::StreamPlan plan = ostrel::live::plan_stream(configuration, devices());
  const std::vector<double> linear = ostrel::design_bandpass(200.0, 2000.0, 1001, 48000).coeffs;
  // The linear design stays in the plan beside the filter that is played, whatever phase was asked
  // for.
  QCOMPARE(plan.linear_coeffs, linear);
  const ostrel::PhasedFilter phased = ostrel::design_phase(linear, phase);
  QCOMPARE(plan.coeffs, phased.coeffs);
  // What a PipeWire node tells the graph: where a click's response peaks.
  QCOMPARE(plan.latency_frames, static_cast<std::uint32_t>(phased.peak));
  // QString::arg() is applied only where the cell has a '%1', because on a text without a place
  // marker it prints a warning and changes nothing.
  QCOMPARE(QString::fromStdString(ostrel::live::start_line(plan)),
           "ostrel-live: playing from 'feeder' to 'system' at 48000 Hz, " +
               (line.contains(QLatin1String("%1")) ? line.arg(plan.coeffs.size()) : line));

  // A retry plans again with the plan that played: the same design and phase
  // keep its filter rather than design it again.
  ostrel::live::StreamPlan marked = plan;
  // Three coefficients of 0.5 and a latency of 7 are values that designing this filter would not
  // give. If they come back from the next plan, the earlier filter was kept; if not, it was
  // designed again.
  marked.coeffs.assign(3, 0.5);
  marked.latency_frames = 7;
  const ostrel::live::StreamPlan again = ostrel::live::plan_stream(configuration, devices(), &marked);
  QCOMPARE(again.coeffs, marked.coeffs);
  QCOMPARE(again.latency_frames, 7U);
  LiveConfiguration other = configuration;
  // Picks a phase that differs from the row's: 50 when the row has 0, otherwise 0. The marked
  // coefficients must then disappear, which shows that a changed phase is not answered with the
  // old filter.
  other.phase = phase == 0.0 ? 50.0 : 0.0;
  QCOMPARE(ostrel::live::plan_stream(other, devices(), &marked).coeffs, ostrel::design_phase(linear, other.phase).coeffs);
}

// Supplies main() with a QCoreApplication, so the tests run without a display. The moc output is
// included after it because the Q_OBJECT class is defined in a .cpp file and not in a header.
QTEST_GUILESS_MAIN(TestLiveOptions)
#include "test_live_options.moc"
