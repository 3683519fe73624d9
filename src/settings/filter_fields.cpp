// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/filter_fields.h"

#include "settings/number_reader.h"

namespace ostrel {

namespace {

// Adapts Qt texts to the checks on plain numbers: read_numbers() converts the three fields, and
// both the design and the naming of refused fields go through it. A refusal and the fields named
// for it therefore agree, provided the caller passes the same texts and sample rate to both.
FilterNumbers read_numbers(QStringView low_text, QStringView high_text, QStringView taps_text) {
  return FilterNumbers{read_real(low_text), read_real(high_text), read_whole(taps_text)};
}

}  // namespace

QString refusal_text(DesignRefusal refusal, std::int64_t sample_rate) {
  return QString::fromStdString(refusal_message(refusal, sample_rate));
}

BandpassDesign design_bandpass_from_texts(QStringView low_text, QStringView high_text,
                                          QStringView taps_text, std::int64_t sample_rate) {
  return design_bandpass_from_numbers(read_numbers(low_text, high_text, taps_text), sample_rate);
}

std::vector<SettingsKey> refused_fields(DesignRefusal refusal, QStringView low_text,
                                        QStringView high_text, QStringView taps_text,
                                        std::int64_t sample_rate) {
  // Picks the overload that takes FilterNumbers, so this is no recursion.
  return refused_fields(refusal, read_numbers(low_text, high_text, taps_text), sample_rate);
}

}  // namespace ostrel
