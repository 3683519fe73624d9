// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <vector>

// The command line of ostrel-render. Parsing only: nothing here touches a file.
namespace ostrel::render {

// What the filter does to the file.
enum class RenderMode {
  offline,  // from silence, the filter's delay removed, the tail kept
  as_live,  // exactly what the window plays: the live start, in 2048-frame blocks
  copy,     // --no-filter: the samples as read
};

// --bits: the sample format asked for; unset leaves it to the output format.
enum class SampleBits { unset, pcm16, pcm24, pcm32, floating };

// What a render is asked to do. The three filter values are kept as the texts
// given, blanks and all: the design's own readers decide what is a number, as
// they do for the window's fields, reading the bytes as UTF-8 (the system's
// encoding for Qt on Unix), where a byte that is no part of a valid sequence
// makes no number. Paths stay the bytes of the command line.
struct RenderOptions {
  std::optional<std::string> low_text;
  std::optional<std::string> high_text;
  std::optional<std::string> taps_text;
  std::optional<std::string> settings_path;
  std::optional<std::string> coeffs_path;
  // --phase on SoX's scale, 0 minimum to 50 linear (the window's design as it is).
  double phase = 50.0;
  RenderMode mode = RenderMode::offline;
  SampleBits bits = SampleBits::unset;
  std::string bits_text;  // --bits as given, for messages
  bool dither = true;
  std::optional<double> compression;  // --compression, 0 to 1
  std::string compression_text;       // --compression as given, for messages
  std::string type;                   // --type, lower case, for OUTPUT "-"
  // Both empty for the design alone: --plot or --coeffs without INPUT and OUTPUT.
  std::string input_path;
  std::string output_path;
  std::optional<std::string> plot_path;
  int design_rate = 0;  // --rate: the rate of the design alone
  // --output-dir: a batch, every INPUT rendered to the folder under its own
  // name (the extension --type names, where given); input_path and
  // output_path are then empty.
  std::optional<std::string> output_dir;
  std::vector<std::string> batch_inputs;
  int jobs = 0;  // --jobs: workers for a batch; 0: the cores this process may use
};

// OUTPUT for one INPUT of a batch: the folder, the input's file name, and its
// extension replaced by `type` where that is given.
std::string batch_output_path(const std::string& output_dir, const std::string& input_path,
                              const std::string& type);

enum class CommandKind { render, help, version, usage_error };

struct ParsedCommandLine {
  CommandKind kind = CommandKind::usage_error;
  RenderOptions options;  // filled for CommandKind::render
  std::string error;      // for CommandKind::usage_error: what is wrong, one line
};

// args: the command line without the program name. An option that takes a value
// takes it attached (--low=TEXT) or as the next argument (--low TEXT), whatever
// that argument begins with. "--" ends the options; a lone "-" is a file name:
// standard input as INPUT, standard output as OUTPUT (which then needs --type).
// Options and the two file names may come in any order; an option given twice
// is an error. -h is --help.
ParsedCommandLine parse_command_line(const std::vector<std::string>& args);

// The text of --help.
std::string usage_text();

}  // namespace ostrel::render
