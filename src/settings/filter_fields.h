#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>

#include "dsp/bandpass_design.h"

// The three filter fields as the user types them (or the settings file brings
// them): read as numbers, checked in order and designed. Any non-real-time thread.
namespace ostrel {

// The text of the "Input Error" box for a refusal at the given sample rate.
QString refusal_text(DesignRefusal refusal, std::int64_t sample_rate);

// Reads the three field texts, checks them in order (value, order, half-rate),
// raises an even tap count by one and designs the filter.
BandpassDesign design_bandpass_from_texts(QStringView low_text, QStringView high_text,
                                          QStringView taps_text, std::int64_t sample_rate);

}  // namespace ostrel
