// SPDX-License-Identifier: GPL-3.0-or-later
#include "live/live_configuration.h"

#include "live/live_failure.h"
#include "settings/ini_document.h"
#include "settings/settings_file.h"
#include "settings/settings_paths.h"

#include <QFile>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace ostrel::live {
namespace {

std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

[[noreturn]] void fail_settings(const std::string& path, const std::string& what) {
  throw LiveFailure("ostrel-live: settings file '" + path + "': " + one_line(what), exit_failed);
}

// Why a file that the reader could not open cannot be read, in the system's words.
std::string unreadable_reason(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::strerror(errno);
  if (S_ISDIR(status.st_mode)) return std::strerror(EISDIR);
  return "cannot be read";
}

// The line for a settings file that is not there: which file, in which folder,
// and the two ways to give the program what it needs.
std::string missing_file_line(const std::string& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) absolute = path;
  return "ostrel-live: no settings file: looked for '" + absolute.filename().string() + "' in " +
         absolute.parent_path().string() +
         "; name one with --settings FILE (the window writes its settings there when it "
         "closes; started from the desktop menu, or with --user-settings, it keeps them in " +
         QFile::encodeName(ostrel::user_settings_path()).toStdString() +
         "), or give the filter with --low, --high and --taps, or --no-filter";
}

}  // namespace

std::string settings_path(const LiveOptions& options) {
  return options.settings_path.value_or(ostrel::settings_file_name);
}

LiveConfiguration read_configuration(const LiveOptions& options) {
  LiveConfiguration configuration;
  configuration.input_name = options.input_name;
  configuration.output_name = options.output_name;
  configuration.no_filter = options.no_filter;
  configuration.sample_rate = options.sample_rate;
  if (options.sink_name) {
    configuration.virtual_device = VirtualDevice::sink;
    configuration.virtual_name = *options.sink_name;
  } else if (options.source_name) {
    configuration.virtual_device = VirtualDevice::source;
    configuration.virtual_name = *options.source_name;
  }
  const bool input_given = configuration.input_name || options.sink_name;
  const bool output_given = configuration.output_name || options.source_name;
  configuration.phase = options.phase.value_or(linear_phase);
  if (!options.no_filter) {
    configuration.filter = FilterTexts{options.low_text, options.high_text, options.taps_text};
  }

  const bool filter_complete = options.no_filter || (configuration.filter.low_cutoff &&
                                                     configuration.filter.high_cutoff &&
                                                     configuration.filter.taps);
  if (input_given && output_given && filter_complete) {
    return configuration;
  }

  const std::string path = settings_path(options);
  std::optional<IniDocument> document;
  try {
    document = IniDocument::read_file(QFile::decodeName(QByteArray::fromStdString(path)));
  } catch (const IniError& error) {
    fail_settings(path, error.what());
  }
  if (!document) {
    struct stat status {};
    const bool missing = ::stat(path.c_str(), &status) != 0 && errno == ENOENT;
    // Without ./FIRcfg.ini, the filter that the options give is enough: the
    // devices are then the first listed, as at the window's first start. A
    // file that --settings names must be there.
    if (missing && filter_complete && !options.settings_path) return configuration;
    if (missing) throw LiveFailure(missing_file_line(path), exit_failed);
    throw LiveFailure("ostrel-live: cannot read settings file '" + path + "': " + unreadable_reason(path),
                      exit_failed);
  }

  try {
    for (const SettingsKey key : {SettingsKey::input_device_name, SettingsKey::output_device_name}) {
      std::optional<QString>& name = key == SettingsKey::input_device_name
                                         ? configuration.input_name
                                         : configuration.output_name;
      if (key == SettingsKey::input_device_name ? input_given : output_given) continue;
      name = read_setting(*document, key);
      // A window that found no device saves its placeholder entry as the name.
      // That is no device: the first one listed now is taken, as without a
      // name, so that a file saved while no server answered plays once one does.
      if (is_device_placeholder(key, *name)) name.reset();
    }
    if (!options.no_filter) {
      FilterTexts given = configuration.filter;
      read_filter_texts(*document, configuration.filter);
      for (std::size_t i = 0; i < filter_keys.size(); ++i) {
        configuration.filter_from_file[i] = !given[filter_keys[i]];
      }
      configuration.settings_path = path;
    }
  } catch (const IniError& error) {
    fail_settings(path, error.what());
  }
  return configuration;
}

}  // namespace ostrel::live
