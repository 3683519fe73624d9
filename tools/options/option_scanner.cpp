// SPDX-License-Identifier: GPL-3.0-or-later
#include "options/option_scanner.h"

#include <algorithm>
#include <charconv>

namespace ostrel::tools {
namespace {

ScannedLine refused(std::string message) {
  ScannedLine line;
  line.error = std::move(message);
  return line;
}

}  // namespace

ScannedLine scan_options(const std::vector<std::string>& args, std::span<const KnownOption> known,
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
    const auto known_option = std::find_if(
        known.begin(), known.end(), [&](const KnownOption& option) { return option.name == name; });
    if (known_option == known.end()) return refused("unknown option '" + name + "'");

    std::string value;
    if (known_option->kind == OptionKind::value) {
      if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return refused("option '" + name + "' needs a value");
      }
    } else if (known_option->kind == OptionKind::optional_value) {
      if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
      } else if (i + 1 < args.size() && !args[i + 1].starts_with('-')) {
        value = args[++i];
      }
    } else if (equals != std::string::npos) {
      return refused("option '" + name + "' takes no value");
    }

    if (known_option->kind == OptionKind::request) {
      line.request = &*known_option;
      return line;
    }
    const bool again =
        std::any_of(line.options.begin(), line.options.end(),
                    [&](const GivenOption& given) { return given.id == known_option->id; });
    if (again) return refused("option '" + name + "' given twice");
    line.options.push_back(GivenOption{known_option->id, std::move(name), std::move(value)});
  }
  return line;
}

std::optional<std::int64_t> whole_number(std::string_view value, std::int64_t low,
                                         std::int64_t high) {
  std::int64_t number = 0;
  const char* const end = value.data() + value.size();
  const auto [stop, error] = std::from_chars(value.data(), end, number);
  if (value.empty() || value.front() == '-' || error != std::errc() || stop != end ||
      number < low || number > high) {
    return std::nullopt;
  }
  return number;
}

}  // namespace ostrel::tools
