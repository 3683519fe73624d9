// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The command-line conventions that ostrel-render and ostrel-live share, in one
// place: a value follows its option attached (--low=TEXT) or as the next
// argument (--low TEXT), whatever that argument begins with; an option given
// twice is refused, since which value was meant is not ours to guess; --help and
// --version win over whatever follows them. What the options mean, and which
// combinations make sense, stays with each program.
namespace ostrel::tools {

enum class OptionKind {
  value,    // takes a value
  // takes a value attached (--sink=NAME), or the next argument where that does
  // not begin with '-'; alone it has an empty value
  optional_value,
  flag,     // takes none
  request,  // takes none and ends the scan: --help, --version
};

// One option a program knows. id is the program's own number for it (its enum),
// so that two spellings (-h and --help) count as one option.
struct KnownOption {
  std::string_view name;
  int id;
  OptionKind kind;
};

// A program's option with its own enum as the id.
template <typename Id>
constexpr KnownOption option(std::string_view name, Id id, OptionKind kind) {
  return KnownOption{name, static_cast<int>(id), kind};
}

struct GivenOption {
  int id;
  std::string name;   // as typed, for messages
  std::string value;  // empty for a flag
};

// Arguments that are not options: the program's file names.
enum class Operands {
  refused,  // every argument is an option; "-" and "--" are refused too
  allowed,  // "-" is an operand, "--" ends the options
};

struct ScannedLine {
  std::vector<GivenOption> options;   // in the order given, each id once
  std::vector<std::string> operands;  // in the order given
  const KnownOption* request = nullptr;  // the --help or --version that ended the scan
  std::string error;                    // not empty: the line is refused, one line
};

// args: the command line without the program name. Errors come in the order
// the arguments do: an unknown option before --help is reported, one after it is
// never reached.
ScannedLine scan_options(const std::vector<std::string>& args, std::span<const KnownOption> known,
                         Operands operands);

// An option's value as a whole number: decimal digits only (no sign, no
// blanks), within [low, high]; nullopt otherwise.
std::optional<std::int64_t> whole_number(std::string_view value, std::int64_t low,
                                         std::int64_t high);

}  // namespace ostrel::tools
