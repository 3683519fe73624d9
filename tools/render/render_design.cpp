// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/render_design.h"

#include "dsp/band_reach.h"
#include "render/exit_status.h"
#include "render/render_failure.h"
#include "render/render_options.h"
#include "render/settings_loader.h"
#include "settings/filter_numbers.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

namespace ostrel::render {
namespace {

// The three filter texts: those given on the command line, the rest from the
// settings file, read as the window's load reads them.
FilterTextArray filter_texts(const RenderOptions& options) {
  FilterTextArray texts{options.low_text, options.high_text, options.taps_text};
  if (!options.settings_path || (texts[0] && texts[1] && texts[2])) {
    return texts;
  }
  const std::string& path = *options.settings_path;
  std::string error;
  SettingsReading reading = SettingsReading::refused;
  try {
    reading = read_filter_settings(path, texts, error);
  } catch (const SettingsModuleError& failure) {
    fail("cannot read settings file '" + path + "': " + failure.what());
  }
  if (reading == SettingsReading::unreadable) {
    // The reader says only that the file could not be read; the system says why.
    struct stat status {};
    const bool exists = ::stat(path.c_str(), &status) == 0;
    const char* reason = !exists                   ? std::strerror(errno)
                         : S_ISDIR(status.st_mode) ? std::strerror(EISDIR)
                                                   : "cannot be read";
    fail("cannot read settings file '" + path + "': " + reason);
  }
  if (reading == SettingsReading::refused) {
    fail("settings file '" + path + "': " + one_line(error));
  }
  return texts;
}

// text quoted as the settings reader quotes values. Without the settings
// module (an incomplete installation) the text goes in plain single quotes:
// the refusal is still told.
std::string quoted_value(const std::string& text) {
  try {
    return quote_text(text);
  } catch (const SettingsModuleError&) {
    return "'" + text + "'";
  }
}

// Where a refused value came from, with the value: "--taps '1e9'", or
// "taps '1e9' in settings file 'FIRcfg.ini'".
std::string value_source(SettingsKey key, const std::string& text, const RenderOptions& options) {
  const bool given = key == SettingsKey::low_cutoff    ? options.low_text.has_value()
                     : key == SettingsKey::high_cutoff ? options.high_text.has_value()
                                                       : options.taps_text.has_value();
  const std::string value = quoted_value(text);
  if (given) {
    const char* option = key == SettingsKey::low_cutoff    ? "--low"
                         : key == SettingsKey::high_cutoff ? "--high"
                                                           : "--taps";
    return std::string(option) + " " + value;
  }
  return std::string(settings_keys[static_cast<std::size_t>(key)].name) + " " + value +
         " in settings file '" + options.settings_path.value_or("") + "'";
}

// The design at a phase other than linear costs a transform of its own (about
// 50 ms of CPU at 10001 taps), and a batch renders every file with the same
// design, on several threads: the last one is kept for the files that follow.
PhasedFilter phased(const std::vector<double>& linear, double phase) {
  if (!(phase < linear_phase)) {
    return design_phase(linear, phase);
  }
  static std::mutex mutex;
  static std::vector<double> last_linear;
  static double last_phase = linear_phase;
  static PhasedFilter last;
  const std::lock_guard lock(mutex);
  if (last_phase != phase || last_linear != linear) {
    last = design_phase(linear, phase);
    last_linear = linear;
    last_phase = phase;
  }
  return last;
}

}  // namespace

DesignedFilter designed_filter(const RenderOptions& options, int sample_rate) {
  const FilterTextArray texts = filter_texts(options);
  const FilterNumbers numbers = read_filter_numbers(*texts[0], *texts[1], *texts[2]);
  BandpassDesign design = design_bandpass_from_numbers(numbers, sample_rate);
  if (!design.refusal) {
    PhasedFilter played = phased(design.coeffs, options.phase);
    return {std::move(design.coeffs), numbers.low_cutoff.value_or(0.0), numbers.high_cutoff.value_or(0.0),
            std::move(played)};
  }
  std::string sources;
  const std::vector<SettingsKey> fields = refused_fields(*design.refusal, numbers, sample_rate);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) {
      sources += " and ";
    }
    const auto index = static_cast<std::size_t>(
        std::find(filter_keys.begin(), filter_keys.end(), fields[i]) - filter_keys.begin());
    sources += value_source(fields[i], *texts[index], options);
  }
  throw RenderFailure("ostrel-render: " + sources + ": " + refusal_message(*design.refusal, sample_rate),
                      exit_refused);
}

void report_unreachable_band(std::ostream& err, const DesignedFilter& filter, int sample_rate) {
  if (const std::optional<std::string> warning = band_warning(filter.coeffs, filter.low, filter.high, sample_rate)) {
    warn(err, *warning);
  }
}

}  // namespace ostrel::render
