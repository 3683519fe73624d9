// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/bandpass_design.h"
#include "settings/settings_key_table.h"

// The three filter fields once read as numbers: the checks, the design and the
// refusals that filter_fields.h makes from the window's texts, without Qt, so
// that ostrel-render designs from its command line without loading it. The
// window's functions read their texts and call these. Any non-real-time thread.
namespace ostrel {

// The three fields as the readers read them; nullopt for a text that is no number.
struct FilterNumbers {
  std::optional<double> low_cutoff;
  std::optional<double> high_cutoff;
  std::optional<std::int64_t> taps;
};

// The three texts, UTF-8, read with read_real and read_whole.
FilterNumbers read_filter_numbers(std::string_view low_text, std::string_view high_text,
                                  std::string_view taps_text);

// Checks the numbers in order (value, order, half-rate), raises an even tap
// count by one and designs the filter.
BandpassDesign design_bandpass_from_numbers(const FilterNumbers& numbers, std::int64_t sample_rate);

// design_bandpass_from_numbers() on the three texts, UTF-8.
BandpassDesign design_bandpass_from_texts(std::string_view low_text, std::string_view high_text,
                                          std::string_view taps_text, std::int64_t sample_rate);

// The fields that a refusal of the design is about; see filter_fields.h.
std::vector<SettingsKey> refused_fields(DesignRefusal refusal, const FilterNumbers& numbers,
                                        std::int64_t sample_rate);

// The text of the "Input Error" box for a refusal at the given sample rate, UTF-8.
std::string refusal_message(DesignRefusal refusal, std::int64_t sample_rate);

// Why the design refuses the value of key, one of the fields that
// refused_fields() names, for a line that names the value first ("--low '0':
// must be above 0 Hz"); the same words for the fields that one reason covers
// together. nullopt for a field that is not at fault by itself.
std::optional<std::string> refused_value_reason(DesignRefusal refusal, SettingsKey key,
                                                const FilterNumbers& numbers,
                                                std::int64_t sample_rate);

}  // namespace ostrel
