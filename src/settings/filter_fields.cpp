// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/filter_fields.h"

#include "settings/number_reader.h"

namespace ostrel {

QString refusal_text(DesignRefusal refusal, std::int64_t sample_rate) {
  switch (refusal) {
    case DesignRefusal::value:
      return QStringLiteral("Please enter valid numeric values for filter frequencies and taps.");
    case DesignRefusal::order:
      return QStringLiteral("Low cutoff frequency must be less than high cutoff frequency.");
    case DesignRefusal::half_rate:
      break;
  }
  const double nyquist_rate = static_cast<double>(sample_rate) / 2.0;
  return QStringLiteral("Frequencies must be below the Nyquist rate (%1 Hz).")
      .arg(nyquist_rate, 0, 'f', 1);
}

BandpassDesign design_bandpass_from_texts(QStringView low_text, QStringView high_text,
                                          QStringView taps_text, std::int64_t sample_rate) {
  // All three texts are read before any check, so an unreadable field always
  // gives the value refusal whatever the others hold.
  const std::optional<double> low_freq = read_real(low_text);
  const std::optional<double> high_freq = read_real(high_text);
  const std::optional<std::int64_t> taps = read_whole(taps_text);
  if (!low_freq || !high_freq || !taps) {
    return BandpassDesign{DesignRefusal::value, {}};
  }
  if (*low_freq >= *high_freq) {
    return BandpassDesign{DesignRefusal::order, {}};
  }
  const double nyquist_rate = static_cast<double>(sample_rate) / 2.0;
  if (*low_freq >= nyquist_rate || *high_freq >= nyquist_rate) {
    return BandpassDesign{DesignRefusal::half_rate, {}};
  }
  // Even counts are raised to the next odd one; the largest int64 is odd, so this
  // cannot overflow.
  const std::int64_t num_taps = (*taps % 2 == 0) ? *taps + 1 : *taps;
  return design_bandpass(*low_freq, *high_freq, num_taps, sample_rate);
}

std::optional<QString>& FilterTexts::operator[](SettingsKey key) {
  switch (key) {
    case SettingsKey::low_cutoff:
      return low_cutoff;
    case SettingsKey::high_cutoff:
      return high_cutoff;
    default:
      return taps;
  }
}

std::vector<SettingsKey> refused_fields(DesignRefusal refusal, QStringView low_text,
                                        QStringView high_text, QStringView taps_text,
                                        std::int64_t sample_rate) {
  const std::optional<double> low_freq = read_real(low_text);
  const std::optional<double> high_freq = read_real(high_text);
  const std::optional<std::int64_t> taps = read_whole(taps_text);
  const double nyquist_rate = static_cast<double>(sample_rate) / 2.0;
  std::vector<SettingsKey> fields;
  const auto blame = [&fields](bool refused, SettingsKey key) {
    if (refused) fields.push_back(key);
  };
  switch (refusal) {
    case DesignRefusal::value:
      if (!low_freq || !high_freq || !taps) {
        blame(!low_freq, SettingsKey::low_cutoff);
        blame(!high_freq, SettingsKey::high_cutoff);
        blame(!taps, SettingsKey::taps);
      } else {
        // The same bounds as design_bandpass(), after the raise to an odd count.
        const std::int64_t num_taps = (*taps % 2 == 0) ? *taps + 1 : *taps;
        blame(!(*low_freq > 0.0), SettingsKey::low_cutoff);
        blame(num_taps < 1 || num_taps > max_design_taps, SettingsKey::taps);
      }
      break;
    case DesignRefusal::order:
      fields = {SettingsKey::low_cutoff, SettingsKey::high_cutoff};
      break;
    case DesignRefusal::half_rate:
      blame(low_freq && *low_freq >= nyquist_rate, SettingsKey::low_cutoff);
      blame(high_freq && *high_freq >= nyquist_rate, SettingsKey::high_cutoff);
      break;
  }
  // A refusal none of the checks above explains is about the three together.
  if (fields.empty()) {
    fields.assign(filter_keys.begin(), filter_keys.end());
  }
  return fields;
}

}  // namespace ostrel
