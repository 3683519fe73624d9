// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "settings/filter_fields.h"
#include "settings/settings_keys.h"

#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

// The window's settings as stored in FIRcfg.ini, how they are read back, and the
// safe write of the file. GUI thread, and the renderer's one thread.
namespace ostrel {

class IniDocument;

inline constexpr char settings_file_name[] = "FIRcfg.ini";

// The one entry of a device list in which no device is listed. A save stores
// the current entry's text, so a window that found no device stores these as
// its device names.
inline constexpr char no_input_devices_text[] = "No Input Devices Found";
inline constexpr char no_output_devices_text[] = "No Output Devices Found";

// Whether name, the value of input_device_name or output_device_name (key), is
// that list's placeholder entry rather than a device's name.
bool is_device_placeholder(SettingsKey key, const QString& name);

struct WindowSettings {
  // The value of key as a save writes it.
  QString text(SettingsKey key) const;

  int x_pos = 0;
  int y_pos = 0;
  int width = 0;
  int height = 0;
  QString input_device_name;
  QString output_device_name;
  QString low_cutoff;
  QString high_cutoff;
  QString taps;
};

// The whole text of the settings file: 13 lines, two sections, nine keys.
QString settings_text(const WindowSettings& settings);

// Fetches key from its section. Throws IniError as IniDocument::get() does.
QString read_setting(const IniDocument& document, SettingsKey key);

// The one reader of the three filter values: fetches each text that `texts`
// still lacks from FIR_CONFIG, in the order of filter_keys, stores it and hands
// it to `fetched`. Throws IniError at the first that cannot be fetched; those
// before it are stored and handed on, so that the window applies them as its
// load always has.
void read_filter_texts(const IniDocument& document, FilterTexts& texts,
                       const std::function<void(SettingsKey, const QString&)>& fetched = {});

// Encodes text in the system's text encoding and replaces path with it through a
// ReplacingFile, flushed to the disk before it takes the old file's place, so
// that a failed write leaves the old file as it was. Where the folder cannot be
// written but the file can, the file is written in place instead, its new text
// complete in memory before the file is opened. Returns the reason on failure (a
// value the encoding cannot hold, a folder that cannot be written, a full disk, a
// path that names a folder or a file that is not a regular one).
std::optional<QString> write_text_file_atomically(const QString& path, const QString& text);

// Replaces copy_path with a copy of path's bytes, written like the settings
// file; nothing when path does not exist. Returns the reason on failure.
std::optional<QString> keep_copy(const QString& path, const QString& copy_path);

// A geometry value: read_whole()'s whole number without blanks around it (an
// optional sign, digits of any script with single underscores between digits,
// leading zeros allowed), within the 32-bit signed range. nullopt for anything
// else, blanks included.
std::optional<int> read_geometry_value(QStringView text);

// Fetches key from section and reads it as a geometry value. Throws IniError for
// whatever get() throws and for a value that is not a whole number in range; the
// message names the option and quotes the value.
int get_geometry_value(const IniDocument& document, const QString& section, const QString& key);
int get_geometry_value(const IniDocument& document, SettingsKey key);

}  // namespace ostrel
