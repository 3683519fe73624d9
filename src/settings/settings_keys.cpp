// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/settings_keys.h"

namespace ostrel {
namespace {

// Looks up a key's section and name by using the enumerator's value as the table index, and
// returns them as Qt strings.
const SettingsKeyEntry& entry_of(SettingsKey key) {
  return settings_keys[static_cast<std::size_t>(key)];
}

QString latin1(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// The table is indexed by the enumeration.
constexpr bool table_in_enum_order() {
  for (std::size_t i = 0; i < settings_keys.size(); ++i) {
    if (static_cast<std::size_t>(settings_keys[i].key) != i) return false;
  }
  return true;
}
// Moving a table entry out of enumeration order stops the build here, before entry_of() could
// return another key's entry.
static_assert(table_in_enum_order());

}  // namespace

QString settings_section(SettingsKey key) { return latin1(entry_of(key).section); }

QString settings_key_name(SettingsKey key) { return latin1(entry_of(key).name); }

}  // namespace ostrel
