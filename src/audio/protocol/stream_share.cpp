// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/protocol/stream_share.h"

namespace ostrel {

// Zeroes the callback's counters, peaks and times for a new stream, leaving filter_active, the
// layout fields and the spectra as they are. Relaxed stores give no order between the values, so a
// front end reading meanwhile may see some already zero and others not.
void StreamShare::reset_counters() noexcept {
  blocks.store(0, std::memory_order_relaxed);
  flagged_blocks.store(0, std::memory_order_relaxed);
  for (auto& count : flagged_by_kind) count.store(0, std::memory_order_relaxed);
  mutes.store(0, std::memory_order_relaxed);
  nonfinite_blocks.store(0, std::memory_order_relaxed);
  for (auto& peak : input_peak_since) peak.store(0.0F, std::memory_order_relaxed);
  for (auto& peak : output_peak_since) peak.store(0.0F, std::memory_order_relaxed);
  input_peak.store(0.0F, std::memory_order_relaxed);
  output_peak.store(0.0F, std::memory_order_relaxed);
  last_callback_ns.store(0, std::memory_order_relaxed);
  longest_callback_ns.store(0, std::memory_order_relaxed);
}

}  // namespace ostrel
