// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <string_view>

// The keys of the settings file FIRcfg.ini: one table, in the order a save
// writes them, that the window's load and save and the renderer's --settings all
// go by. Plain data; any thread.
namespace ostrel {

enum class SettingsKey {
  x_pos,
  y_pos,
  width,
  height,
  input_device_name,
  output_device_name,
  low_cutoff,
  high_cutoff,
  taps,
};

struct SettingsKeyEntry {
  SettingsKey key;
  std::string_view section;
  std::string_view name;
};

inline constexpr std::array<SettingsKeyEntry, 9> settings_keys{{
    {SettingsKey::x_pos, "GUI_CONFIG", "x_pos"},
    {SettingsKey::y_pos, "GUI_CONFIG", "y_pos"},
    {SettingsKey::width, "GUI_CONFIG", "width"},
    {SettingsKey::height, "GUI_CONFIG", "height"},
    {SettingsKey::input_device_name, "FIR_CONFIG", "input_device_name"},
    {SettingsKey::output_device_name, "FIR_CONFIG", "output_device_name"},
    {SettingsKey::low_cutoff, "FIR_CONFIG", "low_cutoff"},
    {SettingsKey::high_cutoff, "FIR_CONFIG", "high_cutoff"},
    {SettingsKey::taps, "FIR_CONFIG", "taps"},
}};

// The three filter fields, in the order in which the window reads, checks and
// stores them.
inline constexpr std::array<SettingsKey, 3> filter_keys{
    SettingsKey::low_cutoff, SettingsKey::high_cutoff, SettingsKey::taps};

}  // namespace ostrel
