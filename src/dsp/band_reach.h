// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// How near a window-method band-pass comes to the band it was designed for. Its
// transition band is about 3.3 * rate / taps wide (Hamming); where that is far
// wider than the band, the windowed ideal response never gets near unit gain in
// the band (15 taps for 1000 to 1001 Hz at 48 kHz peak near -70 dB there). The
// design then scales it up to 0 dB at the band's centre, which makes a filter
// that passes far more than the band. Plain functions; any non-real-time thread.
namespace ostrel {

// Within this much of unit gain the band counts as made.
inline constexpr double band_reach_db = -1.0;

// The largest gain, as a factor, that the window method itself gives the band
// from low to high Hz, before the design's scaling to unit gain at the band's
// centre: coeffs as designed for that band, their response taken on an even
// grid that includes both edges and multiplied back by the scale, which the
// centre coefficient gives (it was high - low over the half rate before it).
double band_peak_gain(std::span<const double> coeffs, double low, double high, int sample_rate);

// The fewest (odd) taps from from_taps up to max_design_taps whose design of
// low to high Hz peaks within band_reach_db of unit gain in the band, found by
// doubling and then halving the interval; nullopt when not even
// max_design_taps do.
std::optional<std::int64_t> fewest_taps_reaching(double low, double high, int sample_rate,
                                                 std::int64_t from_taps);

// The two cut-offs. Beyond a cut-off a design should fall through -6 dB (the
// window method puts about -6 dB at the cut-off itself once the taps make the
// edge); where its transition is wider than the room beyond the cut-off (a low
// cut-off of 200 Hz at 101 taps and 48 kHz), the response never gets that low
// there, and the filter passes what lies beyond.
enum class BandEdge { low, high };

// The lowest gain, as a factor, of the response as designed beyond a cut-off:
// from 0 to low Hz, or from high Hz to half the rate, on an even grid.
double lowest_gain_beyond(std::span<const double> coeffs, BandEdge edge, double cutoff, int sample_rate);

// The fewest (odd) taps from from_taps up to max_design_taps whose design of
// low to high Hz has a gain within 1 dB of -6 dB at the cut-off of `edge`;
// nullopt when not even max_design_taps do.
std::optional<std::int64_t> fewest_taps_making_edge(double low, double high, int sample_rate, BandEdge edge,
                                                    std::int64_t from_taps);

// The warnings that a design of low to high Hz with these coefficients calls
// for, as one line each without the program's name: the band that the taps
// cannot make (the window method's gain in it more than 1 dB short), or else
// the cut-offs that they cannot make (no -6 dB beyond them). Empty when there
// is nothing to say. The renderer and ostrel-live print them.
std::optional<std::string> band_warning(std::span<const double> coeffs, double low, double high, int sample_rate);

}  // namespace ostrel
