// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/filter_numbers.h"

#include <array>
#include <charconv>

#include "settings/unicode_number_reader.h"

namespace ostrel {

// Reads the filter fields as numbers, designs the filter from them and explains a refusal. The
// design stops at the first failed check and returns only its kind; refused_fields() and
// refused_value_reason() then test the same numbers again to find the fields at fault and the
// words for each. They must be given the numbers and sample rate of the refused design, and their
// bounds must change together with those of the design.
FilterNumbers read_filter_numbers(std::string_view low_text, std::string_view high_text,
                                  std::string_view taps_text) {
  return FilterNumbers{read_real(low_text), read_real(high_text), read_whole(taps_text)};
}

BandpassDesign design_bandpass_from_numbers(const FilterNumbers& numbers,
                                            std::int64_t sample_rate) {
  // All three texts are read before any check, so an unreadable field always
  // gives the value refusal whatever the others hold.
  const std::optional<double>& low_freq = numbers.low_cutoff;
  const std::optional<double>& high_freq = numbers.high_cutoff;
  const std::optional<std::int64_t>& taps = numbers.taps;
  if (!low_freq || !high_freq || !taps) {
    return BandpassDesign{DesignRefusal::value, {}};
  }
  // Equal cut-offs are refused too. This comes before the half-rate check, so 30000 and 25000 at
  // 48000 Hz give the order refusal although both are also too high.
  if (*low_freq >= *high_freq) {
    return BandpassDesign{DesignRefusal::order, {}};
  }
  // Divided as a double, so that an odd rate keeps its half: 44101 gives 22050.5.
  const double nyquist_rate = static_cast<double>(sample_rate) / 2.0;
  if (*low_freq >= nyquist_rate || *high_freq >= nyquist_rate) {
    return BandpassDesign{DesignRefusal::half_rate, {}};
  }
  // Even counts are raised to the next odd one; the largest int64 is odd, so this
  // cannot overflow.
  const std::int64_t num_taps = (*taps % 2 == 0) ? *taps + 1 : *taps;
  // The low cut-off's sign and the range of the tap count are not checked above; design_bandpass()
  // judges them, and its refusal is passed on. A count of 0 arrives there as 1, and -2 as -1.
  return design_bandpass(*low_freq, *high_freq, num_taps, sample_rate);
}

BandpassDesign design_bandpass_from_texts(std::string_view low_text, std::string_view high_text,
                                          std::string_view taps_text, std::int64_t sample_rate) {
  return design_bandpass_from_numbers(read_filter_numbers(low_text, high_text, taps_text),
                                      sample_rate);
}

std::vector<SettingsKey> refused_fields(DesignRefusal refusal, const FilterNumbers& numbers,
                                        std::int64_t sample_rate) {
  const std::optional<double>& low_freq = numbers.low_cutoff;
  const std::optional<double>& high_freq = numbers.high_cutoff;
  const std::optional<std::int64_t>& taps = numbers.taps;
  const double nyquist_rate = static_cast<double>(sample_rate) / 2.0;
  std::vector<SettingsKey> fields;
  // Fields are appended in the order of the calls, so the calls below keep to low, high, taps.
  const auto blame = [&fields](bool refused, SettingsKey key) {
    if (refused) fields.push_back(key);
  };
  switch (refusal) {
    case DesignRefusal::value:
      // A value refusal has two sources: a text that could not be read, or readable numbers that
      // design_bandpass() refused. Unreadable fields are named alone, since the design was not
      // tried.
      if (!low_freq || !high_freq || !taps) {
        blame(!low_freq, SettingsKey::low_cutoff);
        blame(!high_freq, SettingsKey::high_cutoff);
        blame(!taps, SettingsKey::taps);
      } else {
        // The same bounds as design_bandpass(), after the raise to an odd count.
        const std::int64_t num_taps = (*taps % 2 == 0) ? *taps + 1 : *taps;
        // Written as a negation so that a NaN is blamed too; a test for 0 or less would let it
        // pass.
        blame(!(*low_freq > 0.0), SettingsKey::low_cutoff);
        blame(num_taps < 1 || num_taps > max_design_taps, SettingsKey::taps);
      }
      break;
    case DesignRefusal::order:
      fields = {SettingsKey::low_cutoff, SettingsKey::high_cutoff};
      break;
    case DesignRefusal::half_rate:
      // At 48000 Hz, cut-offs of 20000 and 30000 blame only the high one, 25000 and 30000 both.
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

namespace {

// Half the sample rate with one decimal, whatever the C locale: to_chars
// ignores it.
std::string nyquist_text(std::int64_t sample_rate) {
  const double nyquist_rate = static_cast<double>(sample_rate) / 2.0;
  std::array<char, 64> digits{};
  // Half of a whole number ends in .0 or .5, so one decimal is exact for ordinary rates. Even the
  // largest int64 needs about 21 characters, so the 64 always suffice and the error can be
  // ignored.
  const auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(),
                                          nyquist_rate, std::chars_format::fixed, 1);
  static_cast<void>(error);
  return std::string(digits.data(), end);
}

}  // namespace

std::string refusal_message(DesignRefusal refusal, std::int64_t sample_rate) {
  switch (refusal) {
    case DesignRefusal::value:
      return "Please enter valid numeric values for filter frequencies and taps.";
    case DesignRefusal::order:
      return "Low cutoff frequency must be less than high cutoff frequency.";
    case DesignRefusal::half_rate:
      // Leaves the switch for the return below, which also gives the function a result after the
      // last case.
      break;
  }
  return "Frequencies must be below the Nyquist rate (" + nyquist_text(sample_rate) + " Hz).";
}

std::optional<std::string> refused_value_reason(DesignRefusal refusal, SettingsKey key,
                                                const FilterNumbers& numbers,
                                                std::int64_t sample_rate) {
  // Order concerns the pair, so the key and the numbers play no part here.
  if (refusal == DesignRefusal::order) {
    return "the low cut-off must be below the high cut-off";
  }
  if (key == SettingsKey::taps) {
    if (!numbers.taps) return "is not a whole number";
    const std::int64_t num_taps = (*numbers.taps % 2 == 0) ? *numbers.taps + 1 : *numbers.taps;
    if (num_taps < 1 || num_taps > max_design_taps) {
      return "must be from 1 to " + std::to_string(max_design_taps);
    }
    return std::nullopt;
  }
  const std::optional<double>& cutoff =
      key == SettingsKey::low_cutoff ? numbers.low_cutoff : numbers.high_cutoff;
  if (!cutoff) return "is not a plain number of Hz";
  // Only the low cut-off is tested against 0: a high one of 0 or less either fails the order check
  // or lies above a low one that is itself at fault.
  if (key == SettingsKey::low_cutoff && !(*cutoff > 0.0)) return "must be above 0 Hz";
  if (*cutoff >= static_cast<double>(sample_rate) / 2.0) {
    return "must be below half the sample rate, " + nyquist_text(sample_rate) + " Hz at " +
           std::to_string(sample_rate) + " Hz";
  }
  // The field is sound by itself, as the high cut-off is when only the low one is 0.
  return std::nullopt;
}

}  // namespace ostrel
