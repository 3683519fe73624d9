// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/client/block_status_text.h"

#include <portaudio.h>

#include <array>
#include <string_view>

namespace ostrel {
namespace {

// Turns the flag bits of a block status into one line of text, naming the known flags in table
// order.
struct FlagName {
  unsigned long flag;
  std::string_view name;
};

constexpr std::array<FlagName, 5> flag_names{{
    {paInputUnderflow, "paInputUnderflow"},
    {paInputOverflow, "paInputOverflow"},
    {paOutputUnderflow, "paOutputUnderflow"},
    {paOutputOverflow, "paOutputOverflow"},
    {paPrimingOutput, "paPrimingOutput"},
}};

constexpr std::string_view status_prefix = "Stream callback status:";
}  // namespace

std::string status_line(const BlockStatus& status) {
  std::string line(status_prefix);
  bool any = false;
  for (const FlagName& f : flag_names) {
    if ((status.flags & f.flag) != 0) {
      line += ' ';
      line += f.name;
      any = true;
    }
  }
  // Decided by the names found, not by flags being nonzero: a bit outside the table alone gives an
  // empty line.
  if (!any) {
    return {};
  }
  // Three flagged blocks add " (3 blocks)"; a single one adds nothing.
  if (status.blocks > 1) {
    line += " (" + std::to_string(status.blocks) + " blocks)";
  }
  return line;
}

}  // namespace ostrel
