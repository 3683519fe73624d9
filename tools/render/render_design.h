// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/phase_design.h"

#include <ostream>
#include <vector>

// The band-pass filter that a render applies: the three values from the
// command line, the rest from the settings file (read by the settings
// module, so that Qt is loaded only then), read, checked and designed as the
// window's fields are, at the sample rate given. Any of the renderer's
// threads: a batch's workers design each for their own file.
namespace ostrel::render {

struct RenderOptions;

struct DesignedFilter {
  std::vector<double> coeffs;  // the window's design, linear phase
  double low = 0.0;
  double high = 0.0;
  PhasedFilter played;  // the design at --phase: what the render plays and --coeffs writes
};

// Throws RenderFailure: exit 2 with the window's "Input Error" text for
// refused values, naming each refused value and where it came from ("--taps
// '1e9'", "taps '1e9' in settings file 'FIRcfg.ini'"); exit 1 for a settings
// file that cannot be read.
DesignedFilter designed_filter(const RenderOptions& options, int sample_rate);

// The design goes ahead, as the window's does; the user hears of a band or
// cut-offs that the taps cannot make, and of the taps that would make them. At
// any phase: the magnitude is the linear design's.
void report_unreachable_band(std::ostream& err, const DesignedFilter& filter, int sample_rate);

}  // namespace ostrel::render
