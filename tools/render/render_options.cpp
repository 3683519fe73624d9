// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/render_options.h"

#include "options/option_scanner.h"
#include "options/phase_option.h"

#include "plot_data.h"
#include "render/output_format.h"
#include "render/sound_file_reader.h"

#include <algorithm>
#include <array>
#include <limits>
#include <charconv>
#include <string_view>

namespace ostrel::render {
namespace {

// Turns the argument list into a ParsedCommandLine. The scanner splits the arguments by the table
// of known options, and the ids here tie each table entry to its case in parse_command_line. That
// function stores the values in RenderOptions, refusing a malformed one at once, and then checks
// which options may stand together. With --output-dir it hands over to batch_command_line, which
// has its own rules for the operands. The first check that fails supplies the one message shown,
// so the order of the checks decides what the user reads.
enum class OptionId {
  low, high, taps, settings, coeffs, no_filter, as_live, bits, no_dither, help, version,
  compression, type, plot, rate, output_dir, jobs, phase,
};

using tools::KnownOption;
using tools::option;
using tools::OptionKind;

// A new option is a name here, an OptionId above, and a case in parse_command_line.
constexpr auto known_options = std::to_array<KnownOption>({
    option("--output-dir", OptionId::output_dir, OptionKind::value),
    option("--jobs", OptionId::jobs, OptionKind::value),
    option("--compression", OptionId::compression, OptionKind::value),
    option("--type", OptionId::type, OptionKind::value),
    option("--low", OptionId::low, OptionKind::value),
    option("--high", OptionId::high, OptionKind::value),
    option("--taps", OptionId::taps, OptionKind::value),
    option("--phase", OptionId::phase, OptionKind::value),
    option("--settings", OptionId::settings, OptionKind::value),
    option("--coeffs", OptionId::coeffs, OptionKind::value),
    option("--no-filter", OptionId::no_filter, OptionKind::flag),
    option("--as-live", OptionId::as_live, OptionKind::flag),
    option("--bits", OptionId::bits, OptionKind::value),
    option("--no-dither", OptionId::no_dither, OptionKind::flag),
    option("--plot", OptionId::plot, OptionKind::value),
    option("--rate", OptionId::rate, OptionKind::value),
    option("--help", OptionId::help, OptionKind::request),
    option("-h", OptionId::help, OptionKind::request),
    option("--version", OptionId::version, OptionKind::request),
});

// Builds a fresh result, so a caller that returns this in the middle of parsing drops the options
// gathered so far.
ParsedCommandLine usage_error(std::string message) {
  ParsedCommandLine result;
  result.kind = CommandKind::usage_error;
  result.error = std::move(message);
  return result;
}

// For help and version, which carry neither options nor an error text.
ParsedCommandLine request(CommandKind kind) {
  ParsedCommandLine result;
  result.kind = kind;
  return result;
}

// The match is exact: "Float" or " 16" gives nullopt, which the caller turns into a usage error.
// SampleBits::unset is not returned, since it stands for --bits not given.
std::optional<SampleBits> sample_bits(std::string_view text) {
  if (text == "16") return SampleBits::pcm16;
  if (text == "24") return SampleBits::pcm24;
  if (text == "32") return SampleBits::pcm32;
  if (text == "float") return SampleBits::floating;
  return std::nullopt;
}

// A compression level: a plain decimal number from 0 to 1, whatever the locale.
std::optional<double> compression_level(std::string_view text) {
  // Starts outside the accepted range, because from_chars leaves the variable untouched when it
  // finds no number.
  double level = -1.0;
  // The fixed format knows no exponent, so "1e-1" stops after the 1 and is then refused for its
  // unread rest. from_chars also skips no leading blanks and takes no plus sign.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), level,
                                            std::chars_format::fixed);
  // All three conditions are needed: a number was found, it used up the whole text, and it lies in
  // the range. The range test is written as a negation so that "nan", which from_chars accepts, is
  // refused too, as each comparison with it is false.
  if (error != std::errc() || end != text.data() + text.size() || !(level >= 0.0 && level <= 1.0)) {
    return std::nullopt;
  }
  return level;
}

// Tests whether each option was given, not what it holds: an empty text counts as given here and
// is left for the design to judge. Returns an empty string when nothing is missing, which the
// callers use as their test.
std::string missing_filter_values(const RenderOptions& options) {
  std::vector<std::string_view> missing;
  if (!options.low_text) {
    missing.push_back("--low");
  }
  if (!options.high_text) {
    missing.push_back("--high");
  }
  if (!options.taps_text) {
    missing.push_back("--taps");
  }
  std::string listed;
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) {
      // The last item is joined by "and", earlier ones by a comma. With all three missing, i = 1
      // adds ", " and i = 2 adds " and ", giving "--low, --high and --taps"; with two missing, i =
      // 1 is already the last.
      listed += i + 1 == missing.size() ? " and " : ", ";
    }
    listed += missing[i];
  }
  return listed;
}

std::string lower_case(std::string text) {
  for (char& c : text) {
    // Compares against the ASCII letters instead of calling tolower, so the result does not depend
    // on the locale and the bytes of a UTF-8 sequence pass through unchanged.
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

// text as lines of at most 80 columns, broken at blanks.
std::string wrapped(const std::string& text) {
  constexpr std::size_t width = 80;
  std::string result;
  std::size_t line_length = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    // find returns npos when no blank is left; min turns that into the end of the text, so the
    // last word is handled like the others.
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::size_t word = end - at;
    // The 1 is the blank that would go before the word. On a line of 74 a word of 5 makes 80 and
    // still fits, while one of 6 makes 81 and moves down. The test for a line already begun keeps
    // a word longer than the width from causing an empty line first: it stands whole on a line of
    // its own. Widths are counted in bytes.
    if (line_length > 0 && line_length + 1 + word > width) {
      result += '\n';
      line_length = 0;
    } else if (line_length > 0) {
      result += ' ';
      ++line_length;
    }
    result.append(text, at, word);
    line_length += word;
    // Steps over the blank. After the last word this lands one past the size, which ends the loop.
    at = end + 1;
  }
  // Ends the paragraph with a line break, which usage_text relies on: the "\n" it adds after a
  // paragraph then makes a blank line.
  return result + '\n';
}

// A path that ends in '/' gives an empty name, which batch_command_line relies on to refuse such
// an INPUT.
std::string file_name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The checks of a batch's command line, which has INPUTs and no OUTPUT.
ParsedCommandLine batch_command_line(ParsedCommandLine result, const std::vector<std::string>& file_names,
                                     bool no_filter, bool as_live) {
  RenderOptions& options = result.options;
  if (file_names.empty()) {
    return usage_error("missing INPUT (--output-dir renders each INPUT into the folder)");
  }
  for (const std::string& name : file_names) {
    // Each output takes its name from its INPUT. Standard input has no name to take, and "takes/"
    // leaves nothing after the slash.
    if (name == "-" || file_name_of(name).empty()) {
      return usage_error("INPUT '" + name + "' names no file to render into --output-dir");
    }
  }
  // A design_rate of 0 means that --rate was not given, as the option itself accepts nothing below
  // 1.
  if (options.coeffs_path || options.plot_path || options.design_rate != 0) {
    return usage_error("--coeffs, --plot and --rate are for one INPUT and OUTPUT, not for --output-dir");
  }
  if (no_filter && as_live) {
    return usage_error("--as-live cannot be used with --no-filter, which filters nothing");
  }
  // A settings file may supply whichever values the command line lacks, so missing ones are an
  // error only without it. A plain copy needs none.
  if (!no_filter && !options.settings_path) {
    const std::string missing = missing_filter_values(options);
    if (!missing.empty()) {
      return usage_error("missing " + missing + " (give --low, --high and --taps, or --settings)");
    }
  }
  // The order of the two tests does not matter here, as both flags together were refused above.
  options.mode = no_filter ? RenderMode::copy : as_live ? RenderMode::as_live : RenderMode::offline;
  // Only the list is filled; input_path and output_path stay empty for a batch.
  options.batch_inputs = file_names;
  result.kind = CommandKind::render;
  return result;
}

}  // namespace

// Works on the text of the paths alone, so the same arguments give the same output path each time.
// Folders in the INPUT's path are dropped: "in/a.wav" with "out" gives "out/a.wav".
std::string batch_output_path(const std::string& output_dir, const std::string& input_path,
                              const std::string& type) {
  std::string name = file_name_of(input_path);
  if (!type.empty()) {
    const std::size_t dot = name.rfind('.');
    // Only the last extension is replaced: "take.old.wav" with type flac becomes "take.old.flac".
    // A name without a dot, or whose only dot comes first, has no extension to replace and gets
    // one added: ".take" becomes ".take.flac".
    name = (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + "." + type;
  }
  // A folder given as "out/" must not lead to a doubled slash in the path.
  return output_dir.ends_with('/') ? output_dir + name : output_dir + "/" + name;
}

// Works in three stages: the scan, the values one by one, then the combinations. Combinations have
// to wait until the loop is done, because options may come in any order and a conflicting one may
// still follow.
ParsedCommandLine parse_command_line(const std::vector<std::string>& args) {
  const tools::ScannedLine line = tools::scan_options(args, known_options, tools::Operands::allowed);
  // A scan error is looked at before a request, so where the scanner reports both, the error is
  // shown.
  if (!line.error.empty()) {
    return usage_error(line.error);
  }
  // A request returns before any value is examined, so a bad --bits beside it does not hide the
  // help text.
  if (line.request != nullptr) {
    // Anything other than help is taken for version. A third option of kind request would need its
    // own branch here.
    return request(static_cast<OptionId>(line.request->id) == OptionId::help ? CommandKind::help
                                                                             : CommandKind::version);
  }

  ParsedCommandLine result;
  // A reference into result: what the loop stores through it is what gets returned.
  RenderOptions& options = result.options;
  const std::vector<std::string>& file_names = line.operands;
  // Kept apart from options.mode, since one enum value could not show that both flags were given,
  // which the checks below have to refuse.
  bool no_filter = false;
  bool as_live = false;
  // options.phase cannot tell this: its default of 50 is also what an explicit linear phase gives.
  bool phase_given = false;

  for (const tools::GivenOption& given : line.options) {
    const std::string& value = given.value;
    switch (static_cast<OptionId>(given.id)) {
      case OptionId::low:
        // Stored as text without a check, because whether the value is usable is judged later, at
        // the sample rate of the design.
        options.low_text = value;
        break;
      case OptionId::high:
        options.high_text = value;
        break;
      case OptionId::taps:
        options.taps_text = value;
        break;
      case OptionId::phase: {
        const std::optional<double> phase = tools::phase_value(value);
        if (!phase) {
          return usage_error(tools::phase_refusal(value));
        }
        options.phase = *phase;
        phase_given = true;
        break;
      }
      case OptionId::settings:
        options.settings_path = value;
        break;
      case OptionId::coeffs:
        options.coeffs_path = value;
        break;
      case OptionId::no_filter:
        no_filter = true;
        break;
      case OptionId::as_live:
        as_live = true;
        break;
      case OptionId::bits:
        // The parsed format drives the render, while the text is kept beside it so that later
        // messages can quote what the user typed.
        if (const std::optional<SampleBits> bits = sample_bits(value)) {
          options.bits = *bits;
          options.bits_text = value;
        } else {
          return usage_error("option '--bits' takes 16, 24, 32 or float, not '" + value + "'");
        }
        break;
      case OptionId::no_dither:
        options.dither = false;
        break;
      case OptionId::compression:
        // A refused level leaves this empty, which in a finished result would read as "not given";
        // the return just below keeps the two apart.
        options.compression = compression_level(value);
        if (!options.compression) {
          return usage_error("option '--compression' takes a number from 0 to 1, not '" + value + "'");
        }
        options.compression_text = value;
        break;
      case OptionId::type:
        // One leading dot is dropped, so ".FLAC" and "flac" both give "flac". A lone "." leaves
        // nothing and is refused below, since an empty type means that --type was not given.
        options.type = lower_case(value.starts_with('.') ? value.substr(1) : value);
        if (options.type.empty()) {
          return usage_error("option '--type' takes a file name extension such as flac");
        }
        break;
      case OptionId::plot:
        options.plot_path = value;
        break;
      case OptionId::rate: {
        const std::optional<std::int64_t> rate =
            tools::whole_number(value, 1, std::numeric_limits<int>::max());
        if (!rate) {
          return usage_error("option '--rate' takes a sample rate in Hz, a whole number above 0, not '" + value + "'");
        }
        // The cast cannot overflow, because whole_number was given the largest int as its upper
        // bound. The lower bound of 1 keeps 0 free to mean that no rate was given.
        options.design_rate = static_cast<int>(*rate);
        break;
      }
      case OptionId::output_dir:
        // An empty folder would make batch_output_path return "/name", a file in the root folder.
        if (value.empty()) {
          return usage_error("option '--output-dir' takes a folder");
        }
        options.output_dir = value;
        break;
      case OptionId::jobs: {
        const std::optional<std::int64_t> jobs =
            tools::whole_number(value, 1, std::numeric_limits<int>::max());
        if (!jobs) {
          return usage_error("option '--jobs' takes a whole number above 0, not '" + value + "'");
        }
        // As with the rate, the bounds make the cast fit and leave 0 to mean that --jobs was not
        // given.
        options.jobs = static_cast<int>(*jobs);
        break;
      }
      // Requests have already returned above. The cases are listed, with no default, so that a
      // compiler that warns about unhandled enumerators can point out a new OptionId without a
      // case.
      case OptionId::help:
      case OptionId::version:
        break;
    }
  }

  // Stands before the batch branch so that it holds for a batch as well as for a single file.
  if (no_filter && phase_given) {
    return usage_error("--phase cannot be used with --no-filter, which designs no filter");
  }
  if (options.output_dir) {
    // result is moved from here, so neither it nor the options reference may be used after this
    // call. The checks further down count exactly two file names and would refuse most batches.
    return batch_command_line(std::move(result), file_names, no_filter, as_live);
  }
  // Reached only without --output-dir, so any job count given has no batch to apply to.
  if (options.jobs != 0) {
    return usage_error("--jobs is for a batch (--output-dir)");
  }

  // Checked now, so that a name with an unsupported ending is refused before any rendering work
  // starts.
  if (options.plot_path && !plot::plot_format_for(*options.plot_path)) {
    return usage_error("plot '" + *options.plot_path + "' must end in .png or .svg");
  }
  // --plot or --coeffs alone: the design at --rate, drawn or written.
  const bool design_only = file_names.empty() && (options.plot_path || options.coeffs_path);
  // The design depends on the sample rate, and with no INPUT there is no file to take it from.
  if (design_only && options.design_rate == 0) {
    return usage_error("missing --rate (--plot or --coeffs without INPUT and OUTPUT needs the sample rate)");
  }
  // Covers --plot. The same conflict with --coeffs is caught further down, where it applies with
  // and without files.
  if (design_only && no_filter && options.plot_path) {
    return usage_error("--no-filter with --plot alone leaves nothing to draw");
  }
  if (!file_names.empty() && options.design_rate != 0) {
    return usage_error(
        "--rate is only for --plot or --coeffs without INPUT and OUTPUT; a render takes the input's rate");
  }
  if (file_names.empty() && !design_only) {
    return usage_error("missing INPUT and OUTPUT");
  }
  // Once the tests on the count have passed, there are either two names or, for the design alone,
  // none. The indexing below depends on this.
  if (file_names.size() == 1) {
    return usage_error("missing OUTPUT");
  }
  if (file_names.size() > 2) {
    // Names the first argument too many, the third file name.
    return usage_error("unexpected argument '" + file_names[2] + "'");
  }
  if (no_filter && as_live) {
    return usage_error("--as-live cannot be used with --no-filter, which filters nothing");
  }
  if (no_filter && options.coeffs_path) {
    return usage_error("--coeffs cannot be used with --no-filter, which designs no filter");
  }
  // The same rule as for a batch: a settings file may fill the gaps, and a copy needs no values.
  // It also holds for the design alone, which still has a filter to design.
  if (!no_filter && !options.settings_path) {
    const std::string missing = missing_filter_values(options);
    if (!missing.empty()) {
      return usage_error("missing " + missing + " (give --low, --high and --taps, or --settings)");
    }
  }

  // design_only has to be tested first: the list of names is empty then, and file_names[1] would
  // read past its end.
  if (!design_only && file_names[1] == "-" && options.type.empty()) {
    return usage_error("OUTPUT '-' (standard output) needs --type to name its format");
  }
  // Here the short circuit guards the index the other way round: for the design alone the name is
  // not looked at. A --type beside a named file is refused, not ignored, as it could contradict
  // the file's extension.
  if ((design_only || file_names[1] != "-") && !options.type.empty()) {
    return usage_error("--type is for OUTPUT '-' (standard output); a file's extension names its format");
  }

  // Offline is what remains when neither flag was given.
  options.mode = no_filter ? RenderMode::copy : as_live ? RenderMode::as_live : RenderMode::offline;
  // For the design alone both paths stay empty, and the empty input_path is what makes render_file
  // choose render_design_only.
  if (!design_only) {
    options.input_path = file_names[0];
    options.output_path = file_names[1];
  }
  // Set last: kind starts out as usage_error, so a result counts as a render only after all the
  // checks have passed.
  result.kind = CommandKind::render;
  return result;
}

// The two paragraphs that contain lists of formats go through wrapped, since the length of those
// lists is known only when the program runs. The rest is broken by hand, so an edit there has to
// keep its lines and the option column aligned. An option added to the table does not appear here
// by itself.
std::string usage_text() {
  return "Usage: ostrel-render [options] INPUT OUTPUT\n"
         "  or:  ostrel-render [options] --output-dir DIR INPUT...\n"
         "  or:  ostrel-render --plot FILE --rate HZ [options]\n"
         "  or:  ostrel-render --coeffs FILE --rate HZ [options]\n"
         "Applies the band-pass FIR filter of Ostrel Bandpass to a sound file.\n"
         "\n" +
         wrapped("INPUT is any file that libsndfile reads (WAV, FLAC, AIFF, Ogg, ...) with one or "
                 "two channels. OUTPUT gets the input's sample rate and channel count, in the "
                 "format its extension names: " +
                 writable_extensions_text() +
                 ". It is replaced whole once it is complete, or not at all: a render that fails "
                 "or is interrupted leaves the old OUTPUT, --coeffs and --plot files as they were "
                 "(should one of them fail to take its place after another has, the render says "
                 "which were replaced), and where OUTPUT's folder takes no new file the render "
                 "refuses to start.") +
         "\n" +
         wrapped("INPUT '-' reads standard input to its end; from a pipe only " +
                 pipe_readable_formats_text() +
                 " can be read (not FLAC). OUTPUT '-' writes standard output in the format that "
                 "--type names: " +
                 pipe_writable_extensions_text() + ".") +
         "\n"
         "The filter starts from silence, and the output lines up with the input: the\n"
         "filter's delay of (taps - 1) / 2 frames is taken out, and its tail is kept, so\n"
         "that OUTPUT is exactly as long as INPUT (as SoX's fir effect does). At another\n"
         "--phase the frames up to its largest tap are taken out, as SoX's sinc -M does:\n"
         "a click's response peaks where the click was.\n"
         "\n"
         "Options:\n"
         "  --low HZ          low cut-off frequency in Hz\n"
         "  --high HZ         high cut-off frequency in Hz\n"
         "  --taps N          number of taps; an even number is raised by one\n"
         "  --phase P         linear (the default: every frequency delayed alike),\n"
         "                    minimum (the same magnitude with its energy as early as\n"
         "                    it goes: no ringing before a click), or SoX's scale from\n"
         "                    0 (minimum) to 50 (linear), whose phases between need\n"
         "                    more taps than linear\n"
         "  --settings PATH   take low_cutoff, high_cutoff and taps from the FIR_CONFIG\n"
         "                    section of a settings file such as FIRcfg.ini; --low,\n"
         "                    --high and --taps given as well win over it\n"
         "  --coeffs PATH     also write the filter's coefficients, at its --phase, one\n"
         "                    per line; a PATH ending in .wav gets them as an impulse\n"
         "                    response (mono 32-bit float WAV at the design's rate)\n"
         "                    for PipeWire's convolver, jconvolver, BruteFIR or ffmpeg.\n"
         "                    Without INPUT and OUTPUT, the taps alone, designed at\n"
         "                    --rate\n"
         "  --as-live         what the window plays instead: the filter starts as the\n"
         "                    live stream's does, in blocks of 2048 frames, and the\n"
         "                    output keeps the filter's delay (its tail is cut off)\n"
         "  --no-filter       copy the sound unfiltered (filter values are not read):\n"
         "                    sample for sample where OUTPUT holds the input's samples\n"
         "  --bits B          sample format: 16, 24, 32 (integer) or float; by default\n"
         "                    the input's where the format holds it (16-bit in, 16-bit\n"
         "                    out, 64-bit float stays 64-bit), float only for float\n"
         "                    input or where the format holds nothing else;\n"
         "                    compressed formats take none\n"
         "  --no-dither       round integer samples without TPDF dither\n"
         "  --compression L   compression level from 0 to 1 (libsndfile's), for FLAC,\n"
         "                    Ogg Vorbis, Opus and MP3 output\n"
         "  --type EXT        the format of OUTPUT '-', as a file name extension; with\n"
         "                    --output-dir, the format of every output\n"
         "  --output-dir DIR  a batch: render each INPUT to DIR under its own name\n"
         "                    (its extension replaced by --type, where given), each\n"
         "                    file whole or not at all; a file that fails is named\n"
         "                    with its reason and the others are still rendered.\n"
         "                    DIR is made, with the folders above it, where it is\n"
         "                    missing (as mkdir -p makes them)\n"
         "  --jobs N          files rendered at once in a batch (default: the cores\n"
         "                    this process may use)\n"
         "  --plot FILE       also draw a picture (FILE ends in .png or .svg): the\n"
         "                    filter's response in dB from 10 Hz to half the rate,\n"
         "                    its cut-offs and -6 dB points, its group delay over the\n"
         "                    band in ms, and the spectra of INPUT and OUTPUT\n"
         "                    averaged over the file; written whole at the end, as\n"
         "                    OUTPUT is. Without INPUT and OUTPUT, the response\n"
         "                    alone, designed at --rate\n"
         "  --rate HZ         the sample rate of the design alone: --plot or --coeffs\n"
         "                    without INPUT and OUTPUT\n"
         "  -h, --help        show this text and exit\n"
         "  --version         show the version and exit\n"
         "\n"
         "A value follows its option as --low=HZ or --low HZ and may begin with '-'.\n"
         "The values are read and checked as in the window, at the input's sample rate;\n"
         "a band that the taps cannot make, or a cut-off beyond which the response\n"
         "never falls to -6 dB, is rendered with a warning that says how many taps\n"
         "would make it. Integer samples get TPDF dither (not a copy onto as\n"
         "many bits or more) and are clipped at full scale; a render that clips, or\n"
         "whose float output peaks above full scale, says so. Messages and progress go\n"
         "to standard error.\n"
         "\n"
         "Exit status: 0 done; 1 a problem with the command line, a file or the\n"
         "settings; 2 the filter values were refused. A batch exits 0 only when every\n"
         "file was rendered. Stopped by a signal (Ctrl+C, SIGTERM, a hang-up), it says\n"
         "so and dies of that signal (a shell shows 130, 143 or 129).\n";
}

}  // namespace ostrel::render
