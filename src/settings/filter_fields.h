// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>
#include <vector>

#include "dsp/bandpass_design.h"
#include "settings/filter_numbers.h"
#include "settings/settings_keys.h"

// The three filter fields as the user types them (or the settings file brings
// them): read as numbers, checked in order and designed by filter_numbers.h,
// which ostrel-render calls without Qt. Any non-real-time thread.
namespace ostrel {

// The texts of the three fields, each nullopt until it is known.
struct FilterTexts {
  std::optional<QString> low_cutoff;
  std::optional<QString> high_cutoff;
  std::optional<QString> taps;

  // key: one of filter_keys. Inline, so that the settings module of
  // ostrel-render reads the fields without linking the design.
  std::optional<QString>& operator[](SettingsKey key) {
    switch (key) {
      case SettingsKey::low_cutoff:
        return low_cutoff;
      case SettingsKey::high_cutoff:
        return high_cutoff;
      default:
        return taps;
    }
  }
};

// The text of the "Input Error" box for a refusal at the given sample rate.
QString refusal_text(DesignRefusal refusal, std::int64_t sample_rate);

// Reads the three field texts, checks them in order (value, order, half-rate),
// raises an even tap count by one and designs the filter.
BandpassDesign design_bandpass_from_texts(QStringView low_text, QStringView high_text,
                                          QStringView taps_text, std::int64_t sample_rate);

// The fields that a refusal of design_bandpass_from_texts() is about, in the
// order of filter_keys, so that a message can name them: for the value refusal
// the texts that cannot be read, or when all can, the values that the design
// refuses (a low cut-off of 0 or less, fewer than one tap or more than
// max_design_taps); for the order refusal both cut-offs; for the half-rate
// refusal each cut-off at or above half the rate.
std::vector<SettingsKey> refused_fields(DesignRefusal refusal, QStringView low_text,
                                        QStringView high_text, QStringView taps_text,
                                        std::int64_t sample_rate);

}  // namespace ostrel
