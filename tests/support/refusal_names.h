// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The refusals of the band-pass design by name, for failure messages.

#include <QString>
#include <optional>

#include "dsp/bandpass_design.h"

inline QString refusal_name(const std::optional<ostrel::DesignRefusal>& refusal) {
  if (!refusal) return QStringLiteral("designed");
  switch (*refusal) {
    case ostrel::DesignRefusal::value:
      return QStringLiteral("value refusal");
    case ostrel::DesignRefusal::order:
      return QStringLiteral("order refusal");
    case ostrel::DesignRefusal::half_rate:
      return QStringLiteral("half-rate refusal");
  }
  return QStringLiteral("?");
}
