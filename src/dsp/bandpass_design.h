// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Window-method FIR band-pass design (Hamming window, unit gain at the band
// centre). GUI thread or any non-real-time thread: everything here allocates.
namespace ostrel {

enum class DesignRefusal {
  value,      // a text cannot be read, or the design refuses its arguments
  order,      // low cut-off >= high cut-off
  half_rate,  // a cut-off at or above half the sample rate
};

// The most taps a design accepts; more gives the value refusal. The filter
// engine's buffers grow with the tap count, and this keeps a stray settings value
// from freezing the window or exhausting memory.
inline constexpr std::int64_t max_design_taps = 1'048'577;

struct BandpassDesign {
  std::optional<DesignRefusal> refusal;  // set when refused; coeffs then empty
  std::vector<double> coeffs;            // odd length, symmetric
};

// The window-method design itself for an odd tap count. Refuses (value refusal)
// a cut-off <= 0 or >= the half rate, cut-offs not strictly increasing, or
// num_taps < 1 or above max_design_taps.
BandpassDesign design_bandpass(double low_freq, double high_freq, std::int64_t num_taps,
                               std::int64_t sample_rate);

// The transposed-direct-form state after an endless input of 1.0:
// z[k] = h[k+1] + ... + h[N-1], N-1 values (empty for N <= 1).
std::vector<double> steady_state(const std::vector<double>& coeffs);

// The live start. A filter designed afresh starts from steady_state(), the state
// after an endless input of 1.0, which fits only that input: on real sound it
// would play a burst. Scaled by the channel's first input sample, it becomes the
// state after an endless input of that value: silence then stays exact silence,
// and any constant input starts without a transient. The live stream
// (BlockProcessor) and ostrel-render --as-live start every filter so. Real-time
// safe: the audio thread calls it.
void apply_live_start(std::span<double> state, float first_sample) noexcept;

}  // namespace ostrel
