// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <span>
#include <vector>

// The band-pass with its delay chosen: from the window method's linear-phase
// taps, a filter with the same magnitude response and another phase, on SoX's
// scale (its `sinc -p`): 0 minimum phase, 25 intermediate, 50 linear phase.
//
// Minimum phase puts the response's energy as early as it can go: at 1001 taps
// for 200-2000 Hz at 48 kHz its peak lies at frame 41 instead of 500. It is
// found by the homomorphic method: the cepstrum of the log magnitude, on a
// transform far longer than the filter, folded onto positive quefrencies. That
// filter is again an FIR of the same length (its zeros are the linear one's,
// those outside the unit circle moved to their mirror images inside), not the
// half-length filter with the square root of the magnitude that some tools
// give.
//
// A phase between interpolates the two phase responses, as SoX does: the pass
// band's group delay moves linearly from minimum's to linear's. Such a filter
// is no FIR of the same length: its response has tails on both sides, which
// the taps keep down to a measured level, so it is longer than the linear
// filter, and what comes before its time origin is a lead-in of its own (see
// PhasedFilter::origin).
//
// Any non-real-time thread: everything here allocates and plans FFTs.
namespace ostrel {

inline constexpr double minimum_phase = 0.0;
inline constexpr double intermediate_phase = 25.0;
inline constexpr double linear_phase = 50.0;

struct PhasedFilter {
  std::vector<double> coeffs;
  // Where the response's time origin lies in the taps, in frames: the linear
  // filter and the minimum-phase one start there (0); a phase between keeps
  // the tail that its response has before it, and is delayed by up to half a
  // frame more or less so that it is a real filter's phase at half the rate.
  // The group delay at a frequency is this origin plus the interpolated
  // phase's own delay there.
  double origin = 0.0;
  // Where a click's response peaks: the place of the largest tap, (taps - 1) / 2
  // at linear phase. An offline render takes out this many frames, as SoX's
  // sinc effect does at any phase, so that the response lines up with the
  // click.
  std::size_t peak = 0;
};

// The filter of `phase` (0 minimum to 50 linear; below 0 counts as 0, 50 and
// above, or NaN, as linear) with the magnitude response of linear_coeffs, the
// window method's taps (odd count, symmetric). Linear phase returns the taps
// unchanged; minimum phase returns as many taps; a phase between returns more.
PhasedFilter design_phase(std::span<const double> linear_coeffs, double phase);

// The length of the cepstrum's transform for a filter of `taps` taps: 64 times
// the taps, at least 2^15 and at most 2^25 points (256 MB of doubles).
std::size_t cepstrum_length(std::size_t taps) noexcept;

}  // namespace ostrel
