// SPDX-License-Identifier: GPL-3.0-or-later
#include "options/option_scanner.h"

#include <algorithm>
#include <charconv>
#include <numeric>

namespace ostrel::tools {
namespace {

// The result carries the message alone: options and operands gathered before the error are
// dropped.
ScannedLine refused(std::string message) {
  ScannedLine line;
  line.error = std::move(message);
  return line;
}

std::string_view without_dashes(std::string_view name) {
  // For a name of dashes only the search finds nothing and returns npos; the clamp to size() makes
  // that an empty name, where substr() would throw.
  return name.substr(std::min(name.find_first_not_of('-'), name.size()));
}

// The typing slips between a and b: letters left out, added or changed, and
// two neighbours swapped, each one slip.
std::size_t slips(std::string_view a, std::string_view b) {
  // Three rows of the table of distances between the prefixes.
  std::vector<std::size_t> before_last(b.size() + 1);
  std::vector<std::size_t> last(b.size() + 1);
  std::vector<std::size_t> row(b.size() + 1);
  // Row zero: reaching the first j letters of b from nothing takes j added letters.
  std::iota(last.begin(), last.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t changed = a[i - 1] == b[j - 1] ? 0 : 1;
      // In order: a letter of a left out, a letter of b added, and a letter changed or, at no
      // cost, kept.
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + changed});
      // Two swapped neighbours cost one slip, not two: for "olw" and "low" at i = 2, j = 2 the
      // cell becomes before_last[0] + 1 = 1. The test on i also keeps the first pass from reading
      // before_last, which holds no real row yet.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        row[j] = std::min(row[j], before_last[j - 2] + 1);
      }
    }
    std::swap(before_last, last);
    // After both swaps `last` holds the row just finished, and `row` the oldest one, to be
    // overwritten.
    std::swap(last, row);
  }
  return last[b.size()];
}

// The known option that an unknown name most likely meant, or null: one at most
// a slip for every three letters away (--hgh for --high, -low for --low), one
// that the name begins with (--lowcut for --low), or the one option that
// begins with the name (--in for --input). Of several, the fewest slips away,
// then the first in the program's table.
const KnownOption* nearest_option(std::string_view name, std::span<const KnownOption> known) {
  const std::string_view typed = without_dashes(name);
  if (typed.empty()) return nullptr;
  const auto begins_with_typed = [typed](const KnownOption& option) {
    // A single letter does not count as an abbreviation.
    return typed.size() >= 2 && without_dashes(option.name).starts_with(typed);
  };
  const auto first_begun = std::find_if(known.begin(), known.end(), begins_with_typed);
  const bool one_begun =
      first_begun != known.end() &&
      std::all_of(known.begin(), known.end(), [&](const KnownOption& option) {
        // Compared by id, so several spellings of one option do not make the abbreviation
        // ambiguous.
        return !begins_with_typed(option) || option.id == first_begun->id;
      });

  const KnownOption* nearest = nullptr;
  std::size_t fewest = 0;
  for (const KnownOption& option : known) {
    const std::string_view candidate = without_dashes(option.name);
    const std::size_t distance = slips(typed, candidate);
    // Whole division: "hgh" against "high" may differ by 4 / 3 = 1 slip, while names of two
    // letters must match exactly.
    const bool slipped = distance <= std::max(typed.size(), candidate.size()) / 3;
    const bool extended = candidate.size() >= 3 && typed.starts_with(candidate);
    const bool abbreviated = one_begun && begins_with_typed(option);
    if (!(slipped || extended || abbreviated)) continue;
    // Strictly fewer, so that on a tie the earlier entry of the table stays.
    if (nearest == nullptr || distance < fewest) {
      nearest = &option;
      fewest = distance;
    }
  }
  return nearest;
}

std::string unknown_option_text(const std::string& name, std::span<const KnownOption> known) {
  std::string text = "unknown option '" + name + "'";
  if (const KnownOption* meant = nearest_option(name, known)) {
    text += "; did you mean '" + std::string(meant->name) + "'?";
  }
  return text;
}

}  // namespace

ScannedLine scan_options(const std::vector<std::string>& args, std::span<const KnownOption> known,
                         Operands operands) {
  ScannedLine line;
  bool options_ended = false;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is an operand, and after "--" so is everything else, dashes or not.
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

    // Only names with two dashes are split, at the first '=', so the value may hold more of them.
    // npos makes substr() take the whole argument and later tells that no value was attached.
    const std::size_t equals = arg.starts_with("--") ? arg.find('=') : std::string::npos;
    std::string name = arg.substr(0, equals);
    const auto known_option = std::find_if(
        known.begin(), known.end(), [&](const KnownOption& option) { return option.name == name; });
    if (known_option == known.end()) return refused(unknown_option_text(name, known));

    std::string value;
    if (known_option->kind == OptionKind::value) {
      if (equals != std::string::npos) {
        // "--low=" gives an empty value, which is not the same as a missing one.
        value = arg.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        // The next argument is taken whatever it looks like, so "--low -5" has the value "-5".
        value = args[++i];
      } else {
        return refused("option '" + name + "' needs a value");
      }
    } else if (known_option->kind == OptionKind::optional_value) {
      if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
      } else if (i + 1 < args.size() && !args[i + 1].starts_with('-')) {
        // Here an argument that begins with a dash is left for the next round; such a value has to
        // be attached with '='.
        value = args[++i];
      }
    } else if (equals != std::string::npos) {
      return refused("option '" + name + "' takes no value");
    }

    if (known_option->kind == OptionKind::request) {
      // Ends the scan at once: later arguments are not looked at, while an error before this one
      // has already been returned. The pointer leads into `known`, which must outlive the result.
      line.request = &*known_option;
      return line;
    }
    // Two spellings with the same id count as the same option.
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
  // from_chars() takes neither leading spaces nor a '+', and reports overflow as an error. The
  // test on `stop` refuses "12x", and a leading '-' is refused even for "-0" or a negative `low`.
  if (value.empty() || value.front() == '-' || error != std::errc() || stop != end ||
      number < low || number > high) {
    return std::nullopt;
  }
  return number;
}

}  // namespace ostrel::tools
