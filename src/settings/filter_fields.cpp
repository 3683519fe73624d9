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

}  // namespace ostrel
