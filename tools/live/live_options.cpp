// SPDX-License-Identifier: GPL-3.0-or-later
#include "live/live_options.h"

#include "dsp/live_convolver.h"

#include "options/option_scanner.h"
#include "options/phase_option.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrel::live {
namespace {

// Turns the program's arguments into one ParsedCommandLine: a kind that says what to do, with the
// options, a request to send or an error message beside it. A table gives the scanner each
// option's spelling and whether it takes a value; the options come back as ids, which a switch
// turns into fields of LiveOptions. A single value is checked in that switch, and options against
// each other after it, so that their order on the command line does not matter there. The first
// problem found ends the parse as a usage error. No file is opened and no device is asked here.
enum class OptionId {
  settings, input, output, low, high, taps, phase, no_filter, block, rate, control, send,
  list_devices, help, version, backend, sink, source
};

using tools::KnownOption;
using tools::option;
using tools::OptionKind;

// There are 19 rows for 18 ids, since -h and --help share one. A new option needs its id, its row,
// the array's size, a case in parse_command_line() and its lines in usage_text().
constexpr std::array<KnownOption, 19> known_options{{
    option("--settings", OptionId::settings, OptionKind::value),
    option("--input", OptionId::input, OptionKind::value),
    option("--output", OptionId::output, OptionKind::value),
    option("--low", OptionId::low, OptionKind::value),
    option("--high", OptionId::high, OptionKind::value),
    option("--taps", OptionId::taps, OptionKind::value),
    option("--phase", OptionId::phase, OptionKind::value),
    option("--no-filter", OptionId::no_filter, OptionKind::flag),
    option("--block", OptionId::block, OptionKind::value),
    option("--rate", OptionId::rate, OptionKind::value),
    option("--control", OptionId::control, OptionKind::value),
    option("--send", OptionId::send, OptionKind::value),
    option("--list-devices", OptionId::list_devices, OptionKind::flag),
    option("--help", OptionId::help, OptionKind::request),
    option("-h", OptionId::help, OptionKind::request),
    option("--version", OptionId::version, OptionKind::request),
    option("--backend", OptionId::backend, OptionKind::value),
    option("--sink", OptionId::sink, OptionKind::optional_value),
    option("--source", OptionId::source, OptionKind::optional_value),
}};

// Starts from a fresh result, so the options gathered before the mistake are dropped; the caller
// must look at kind before it uses anything else.
ParsedCommandLine usage_error(std::string message) {
  ParsedCommandLine result;
  result.kind = CommandKind::usage_error;
  result.error = std::move(message);
  return result;
}

// For help and version, where the kind alone says what to do and the options keep their defaults.
ParsedCommandLine request(CommandKind kind) {
  ParsedCommandLine result;
  result.kind = kind;
  return result;
}

// Values are decoded with the system's text encoding, as the settings file is,
// so that a device name typed in a terminal matches the one the file stores.
QString option_text(const std::string& value) {
  return QString::fromLocal8Bit(value.data(), static_cast<qsizetype>(value.size()));
}

}  // namespace

// Works in three steps: the scanner splits the arguments, the loop stores each value, and the
// checks below the loop settle which kind of run this is.
ParsedCommandLine parse_command_line(const std::vector<std::string>& args) {
  const tools::ScannedLine line = tools::scan_options(args, known_options, tools::Operands::refused);
  if (!line.error.empty()) return usage_error(line.error);
  // Answered before any value is looked at: with '--block 5 --help' the help is shown and the 5 is
  // not refused.
  if (line.request != nullptr) {
    return request(static_cast<OptionId>(line.request->id) == OptionId::help ? CommandKind::help
                                                                             : CommandKind::version);
  }

  ParsedCommandLine result;
  LiveOptions& options = result.options;
  // Held apart from the options until the loop is done, because --list-devices and --send are
  // judged by what else was given, which may come after them.
  bool list_devices = false;
  std::optional<std::string> send;
  for (const tools::GivenOption& given : line.options) {
    const std::string& value = given.value;
    switch (static_cast<OptionId>(given.id)) {
      case OptionId::settings:
        // An empty path would still count as given: settings_path() would return it in place of
        // the default name.
        if (value.empty()) return usage_error("option '--settings' needs a file name");
        options.settings_path = value;
        break;
      case OptionId::input:
        // A name counts as given even when it is empty, and read_configuration() then does not
        // take this device from the settings file.
        options.input_name = option_text(value);
        break;
      case OptionId::output:
        options.output_name = option_text(value);
        break;
      case OptionId::low:
        // The three filter values stay text here, so '--low abc' passes this point. They are
        // combined with the settings file's texts first, and values from both places are then read
        // by the same rules.
        options.low_text = option_text(value);
        break;
      case OptionId::high:
        options.high_text = option_text(value);
        break;
      case OptionId::taps:
        options.taps_text = option_text(value);
        break;
      case OptionId::phase:
        // The phase has no counterpart in the settings file, so it is turned into a number and
        // refused right here. Left unset, it becomes linear_phase in read_configuration().
        options.phase = tools::phase_value(value);
        if (!options.phase) return usage_error(tools::phase_refusal(value));
        break;
      case OptionId::no_filter:
        // Not refused beside --low, --high or --taps: read_configuration() leaves those texts out
        // when this is set.
        options.no_filter = true;
        break;
      case OptionId::block: {
        // The limits come from LiveConvolver, but the message below and the help text spell them
        // out as digits: a change of the range has to be made in those too.
        const std::optional<std::int64_t> frames =
            tools::whole_number(value, static_cast<std::int64_t>(LiveConvolver::min_period),
                                static_cast<std::int64_t>(LiveConvolver::max_period));
        if (!frames) {
          return usage_error("option '--block' needs a whole number of frames from 16 to 8192, "
                             "not '" + value + "'");
        }
        // The range check comes first, so that the narrowing to 32 bits cannot change the value.
        options.block_frames = static_cast<std::uint32_t>(*frames);
        break;
      }
      case OptionId::rate: {
        // Only the range is checked, as no device has been opened yet: 44100 and 44101 both pass
        // here.
        const std::optional<std::int64_t> rate = tools::whole_number(value, 1000, 768000);
        if (!rate) {
          return usage_error("option '--rate' needs a whole number of Hz from 1000 to 768000, not '" +
                             value + "'");
        }
        options.sample_rate = *rate;
        break;
      }
      case OptionId::control:
        // As with --settings, an empty path would otherwise be stored as a given one. A path too
        // long for a socket is not noticed here but when ControlSocket claims it.
        if (value.empty()) return usage_error("option '--control' needs a socket's path");
        options.control_path = value;
        break;
      case OptionId::send:
        // The request's words are not checked here. Even an empty one sets the optional, which is
        // what makes this run a client below.
        send = value;
        break;
      case OptionId::list_devices:
        list_devices = true;
        break;
      case OptionId::backend:
        // The names are compared exactly, so 'JACK' is refused. Without the option the field stays
        // unset, which leaves the choice of sound server open.
        if (value != "pipewire" && value != "jack" && value != "alsa") {
          return usage_error("option '--backend' needs pipewire, jack or alsa, not '" + value + "'");
        }
        options.backend = value;
        break;
      case OptionId::sink:
        // The name is optional, and an empty value stands for none given, so the default name
        // takes its place. The field must be set in either case: read_configuration() makes the
        // virtual sink because it is set.
        options.sink_name = value.empty() ? default_virtual_name : value;
        break;
      case OptionId::source:
        options.source_name = value.empty() ? default_virtual_name : value;
        break;
      // Already answered through line.request above. They are named here, in place of a default,
      // so that a compiler can warn when a new id has no case.
      case OptionId::help:
      case OptionId::version:
        break;
    }
  }

  // The mode is decided by counting: '--list-devices --backend alsa' is two options where two are
  // allowed, '--list-devices --low 300' two where one is. It comes before the checks of the other
  // modes, so with --send beside it the message is this one. The backend stays in the result's
  // options, to choose whose devices are listed.
  if (list_devices) {
    // The list is the same whatever else was asked; a stream option beside it
    // is a mistake the user should hear about.
    if (line.options.size() > (options.backend ? 2U : 1U)) {
      return usage_error("--list-devices takes no other option than --backend");
    }
    result.kind = CommandKind::list_devices;
    return result;
  }
  // The stream has one virtual end. read_configuration() looks at the sink first, so with both set
  // the source would be dropped without a word.
  if (options.sink_name && options.source_name) {
    return usage_error("--sink and --source cannot be given together");
  }
  // Passes when no backend is named, since whether a PipeWire server answers is not known yet. At
  // most one of the two names is set by now, so the message names the option the user gave.
  if ((options.sink_name || options.source_name) && options.backend && *options.backend != "pipewire") {
    return usage_error(std::string(options.sink_name ? "--sink" : "--source") +
                       " needs PipeWire, not --backend " + *options.backend);
  }
  // Both would name the stream's input. '--sink --output NAME' is fine, as the sink takes the
  // input end only.
  if (options.sink_name && options.input_name) {
    return usage_error("--sink takes no --input: the sink is the input");
  }
  // The mirror of the check above: '--source --input NAME' passes, as the source takes the output
  // end only.
  if (options.source_name && options.output_name) {
    return usage_error("--source takes no --output: the source is the output");
  }
  // '--send status --control PATH' passes, '--send status --low 300' does not: a client asks for a
  // new band in the request itself, as 'set low=300'. The checks above have run by now, so a clash
  // between the stream's options is reported before this one.
  if (send) {
    // A client: the stream's options belong to the ostrel-live it talks to.
    const bool other = std::any_of(line.options.begin(), line.options.end(), [](const auto& given) {
      const auto id = static_cast<OptionId>(given.id);
      return id != OptionId::send && id != OptionId::control;
    });
    if (other) return usage_error("--send takes no other option than --control");
    result.kind = CommandKind::send;
    result.request = *send;
    return result;
  }
  // That the filter is complete is not checked here, as the settings file may supply what is
  // absent; read_configuration() finds out.
  result.kind = CommandKind::run;
  return result;
}

// One string, joined from adjacent literals with nothing between them, so each line needs its own
// newline. It repeats values that are set elsewhere, such as the limits of --block, the default
// name of --sink and --source, the 0.1 s between levels and the exit statuses of live_failure.h;
// nothing ties them together, so a change there has to be made here by hand.
std::string usage_text() {
  return "Usage: ostrel-live [options]\n"
         "Passes live stereo sound from a capture device to a playback device through the\n"
         "band-pass FIR filter of Ostrel Bandpass, without a window.\n"
         "\n"
         "It takes the devices and the filter from the settings file that the window\n"
         "writes (FIRcfg.ini in the working folder, or --settings), with the options\n"
         "below in place of the file's values. The filter is designed at the input\n"
         "device's default sample rate (on PipeWire the graph's), as the window designs\n"
         "it when it connects, or at --rate. The settings file is only read, never\n"
         "written.\n"
         "\n"
         "The sound is filtered period by period as the sound server delivers it, with\n"
         "no buffering of its own: the only delay added is the filter's own, half its\n"
         "taps at linear phase. Where a PipeWire server answers, the filter is a node\n"
         "of the PipeWire graph, run in the graph's own cycle at its quantum, which\n"
         "tells the graph that delay; else where a JACK server answers, a JACK client\n"
         "with the server's period, any from 16 to 8192 frames, also when it changes\n"
         "while the sound plays; else an ALSA device, 1024 frames or --block, with two\n"
         "periods buffered.\n"
         "\n"
         "Options:\n"
         "  --settings FILE   read the settings from FILE instead of ./FIRcfg.ini\n"
         "  --input NAME      capture device, named as --list-devices shows it (on\n"
         "                    PipeWire its description or node name; default: the\n"
         "                    default source, followed as it changes)\n"
         "  --output NAME     playback device, the same way\n"
         "  --low HZ          low cut-off frequency in Hz\n"
         "  --high HZ         high cut-off frequency in Hz\n"
         "  --taps N          number of taps; an even number is raised by one\n"
         "  --phase P         linear (the default: every frequency delayed by half the\n"
         "                    taps), minimum (the same magnitude with the least delay),\n"
         "                    or SoX's scale from 0 (minimum) to 50 (linear)\n"
         "  --no-filter       pass the sound through unfiltered (filter values are\n"
         "                    not read)\n"
         "  --block N         frames per period, from 16 to 8192 (default:\n"
         "                    the server's period)\n"
         "  --rate HZ         open the stream at HZ and design for it; on PipeWire, ask\n"
         "                    the graph for HZ (the filter follows the rate it runs at)\n"
         "  --backend NAME    pipewire, jack or alsa: the sound server's way in\n"
         "                    (default: PipeWire, JACK, ALSA, the first that answers)\n"
         "  --sink[=NAME]     PipeWire: make a sink NAME (default \"Ostrel Bandpass\")\n"
         "                    that programs play into; its sound comes out filtered on\n"
         "                    --output\n"
         "  --source[=NAME]   PipeWire: make a source NAME (default \"Ostrel Bandpass\")\n"
         "                    that offers --input filtered to programs that record\n"
         "  --control PATH    listen for control clients on the Unix socket PATH\n"
         "                    (default: $XDG_RUNTIME_DIR/ostrel-live.sock; none where\n"
         "                    XDG_RUNTIME_DIR is not set)\n"
         "  --send REQUEST    send REQUEST to the ostrel-live listening on the control\n"
         "                    socket (--control, or the default), print its answer\n"
         "                    on standard output and exit (see Control below)\n"
         "  --list-devices    list the capture devices, then the playback devices, one\n"
         "                    per line (PipeWire's node name in brackets), and exit\n"
         "                    (with 1 when there is no device at all); with --backend,\n"
         "                    those of that way in\n"
         "  -h, --help        show this text and exit\n"
         "  --version         show the version and exit\n"
         "\n"
         "A value follows its option as --low=HZ or --low HZ and may begin with '-';\n"
         "the names of --sink and --source follow as --sink=NAME, or as --sink NAME\n"
         "where NAME does not begin with '-'.\n"
         "Without a device in the options or the file, the first one listed is used.\n"
         "Without ./FIRcfg.ini the options must give the filter (or --no-filter); a file\n"
         "that --settings names must be there.\n"
         "\n"
         "While it runs it writes one line to standard error when the sound starts and\n"
         "one for each event after that: flagged blocks (at most one line a second, with\n"
         "the blocks of that second counted), a lost stream, a reconnect, an output\n"
         "muted because its level ran away, a new filter. When the sound server goes\n"
         "away (PipeWire, JACK, or a server through ALSA), it retries every 2 s and\n"
         "plays again once the server is back.\n"
         "\n"
         "Signals: SIGINT and SIGTERM stop the sound and end the program, before\n"
         "anything else that came with them. SIGHUP reads the settings file again: with\n"
         "the same devices and rate the new filter takes over without a gap, cross-faded;\n"
         "other devices or another rate open the stream again. A file that is refused\n"
         "leaves the sound as it was. Options given on the command line still win over\n"
         "it. SIGHUPs that come in a burst are one reload, made once they have stopped\n"
         "for 0.3 s. SIGUSR1 writes one status line: the devices, rate, band, taps and\n"
         "phase, uptime, blocks, flagged blocks by kind, reconnects, the input and\n"
         "output peaks, the callback's time and the latency (on PipeWire, what the\n"
         "node tells the graph).\n"
         "\n"
         "Control: a running ostrel-live answers on its control socket, which only its\n"
         "user may use, one JSON object a line each way; --send writes the request for\n"
         "these words and prints the answer:\n"
         "  ostrel-live --send status                 where it stands, as JSON\n"
         "  ostrel-live --send 'set low=300 high=3000'\n"
         "                                            a new band (also taps=N, active=on\n"
         "                                            or active=off), answered once it\n"
         "                                            plays\n"
         "  ostrel-live --send reload                 as SIGHUP, answered once done\n"
         "  ostrel-live --send subscribe              levels every 0.1 s and events,\n"
         "                                            a line each, until interrupted\n"
         "  ostrel-live --send '{\"cmd\": \"status\"}'   a request as JSON, sent as it is\n"
         "A set changes the filter until the next reload or start; the settings file is\n"
         "never written. Values are read and refused as the settings file's are.\n"
         "\n"
         "Exit status: 0 stopped by a signal; 1 a problem with the command line, the\n"
         "settings or a device, or memory or threads that ran out (one line says which);\n"
         "2 the filter values were refused; 75 the audio process could not be started\n"
         "(start the program again, as a service manager does). With --send: 0 when the\n"
         "answer is \"ok\": true, 1 otherwise, or when no ostrel-live answered.\n";
}

}  // namespace ostrel::live
