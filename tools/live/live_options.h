// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The command line of ostrel-live. Parsing only: nothing here reads a file or
// touches a device.
namespace ostrel::live {

// What the stream is asked to do. Device names and the three filter values are
// kept as the texts given: the names are matched against the device lists as
// they stand, and the design's own readers decide what is a number, as they do
// for the window's fields. Whatever is not given comes from the settings file.
struct LiveOptions {
  std::optional<std::string> settings_path;  // unset: FIRcfg.ini in the working folder
  std::optional<QString> input_name;
  std::optional<QString> output_name;
  std::optional<QString> low_text;
  std::optional<QString> high_text;
  std::optional<QString> taps_text;
  // --phase, on SoX's scale (0 minimum to 50 linear); unset: linear. The
  // settings file has no phase: the window plays linear phase.
  std::optional<double> phase;
  bool no_filter = false;
  // Frames per period (a power of two from 32 to 8192); unset: the server's.
  std::optional<std::uint32_t> block_frames;
  // The stream's rate; unset: the input device's default.
  std::optional<std::int64_t> sample_rate;
  // The control socket's path (--control); unset: default_control_path().
  std::optional<std::string> control_path;
  // The sound server's way in: "pipewire", "jack" or "alsa"; unset: PipeWire
  // where a PipeWire server answers, else JACK where one answers, else ALSA.
  std::optional<std::string> backend;
  // PipeWire: a virtual sink of this name that the stream takes its sound from
  // (--sink), or a virtual source that it plays into (--source).
  std::optional<std::string> sink_name;
  std::optional<std::string> source_name;
};

// The name of --sink or --source given without one.
inline constexpr const char* default_virtual_name = "Ostrel Bandpass";

// run: play; send: be a client of a running ostrel-live's control socket.
enum class CommandKind { run, send, list_devices, help, version, usage_error };

struct ParsedCommandLine {
  CommandKind kind = CommandKind::usage_error;
  // filled for CommandKind::run; control_path for send; backend for list_devices
  LiveOptions options;
  std::string request;  // for CommandKind::send: the words given to --send
  std::string error;    // for CommandKind::usage_error: what is wrong, one line
};

// args: the command line without the program name. An option that takes a value
// takes it attached (--low=TEXT) or as the next argument (--low TEXT), whatever
// that argument begins with. The program takes no other arguments; an option
// given twice is an error. -h is --help.
ParsedCommandLine parse_command_line(const std::vector<std::string>& args);

// The text of --help.
std::string usage_text();

}  // namespace ostrel::live
