// SPDX-License-Identifier: GPL-3.0-or-later
#include "options/option_scanner.h"

#include <algorithm>

namespace ostrel::tools {
namespace {

ScannedLine refused(std::string message) {
  ScannedLine line;
  line.error = std::move(message);
  return line;
}

}  // namespace

ScannedLine scan_options(const std::vector<std::string>& args, std::span<const OptionSpec> known,
                         Operands operands) {
  ScannedLine line;
  bool options_ended = false;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool operand = options_ended || arg == "-" || !arg.starts_with('-');
    if (operands == Operands::refused && (operand || arg == "--")) {
      return refused("unexpected argument '" + arg + "'");
    }
    if (operand) {
      line.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }

    const std::size_t equals = arg.starts_with("--") ? arg.find('=') : std::string::npos;
    std::string name = arg.substr(0, equals);
    const auto spec = std::find_if(known.begin(), known.end(),
                                   [&](const OptionSpec& option) { return option.name == name; });
    if (spec == known.end()) return refused("unknown option '" + name + "'");

    std::string value;
    if (spec->kind == OptionKind::value) {
      if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return refused("option '" + name + "' needs a value");
      }
    } else if (equals != std::string::npos) {
      return refused("option '" + name + "' takes no value");
    }

    if (spec->kind == OptionKind::request) {
      line.request = &*spec;
      return line;
    }
    const bool again = std::any_of(line.options.begin(), line.options.end(),
                                   [&](const GivenOption& given) { return given.id == spec->id; });
    if (again) return refused("option '" + name + "' given twice");
    line.options.push_back(GivenOption{spec->id, std::move(name), std::move(value)});
  }
  return line;
}

}  // namespace ostrel::tools
