// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/spectrum_pair_ring.h"

#include <algorithm>

namespace ostrel {
namespace {

// Hands pairs of spectra from one writing thread to one reading thread without a lock. push fills
// the slot at written_ modulo slot_count and then publishes it; take copies published slots into
// two SpectrumRings and then raises read_ to free them.
void copy_padded(std::span<const double> from, std::span<double> to) noexcept {
  const std::size_t n = std::min(from.size(), to.size());
  std::copy_n(from.begin(), n, to.begin());
  std::fill(to.begin() + static_cast<std::ptrdiff_t>(n), to.end(), 0.0);
}

}  // namespace

bool SpectrumPairRing::push(std::span<const double> input,
                            std::span<const double> output) noexcept {
  const std::uint64_t written = written_.load(std::memory_order_relaxed);
  // Acquire: the reader's copy out of the slot happens before it hands it back.
  const std::uint64_t read = read_.load(std::memory_order_acquire);
  // The counts are never reduced modulo slot_count, so their difference is the fill: written 11
  // and read 3 give 8, full; read 4 leaves slot 3 free.
  if (written - read >= slot_count) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  Slot& slot = slots_[written % slot_count];
  copy_padded(input, slot.input);
  copy_padded(output, slot.output);
  // Stored after both copies, so a reader that sees the new count also sees the whole slot.
  written_.store(written + 1, std::memory_order_release);
  return true;
}

std::size_t SpectrumPairRing::take(SpectrumRing& input, SpectrumRing& output) noexcept {
  const std::uint64_t written = written_.load(std::memory_order_acquire);
  std::uint64_t read = read_.load(std::memory_order_relaxed);
  // The rings keep only their newest entries: older pairs are not copied.
  const std::uint64_t keep = std::min<std::uint64_t>(input.capacity(), output.capacity());
  // With keep 5, written 10 and read 3, copying starts at pair 5, yet the returned count is 7.
  const std::uint64_t first = written - read > keep ? written - keep : read;
  for (std::uint64_t k = first; k < written; ++k) {
    const Slot& slot = slots_[k % slot_count];
    input.append(slot.input);
    output.append(slot.output);
  }
  read_.store(written, std::memory_order_release);
  return static_cast<std::size_t>(written - read);
}

void SpectrumPairRing::skip() noexcept {
  read_.store(written_.load(std::memory_order_acquire), std::memory_order_release);
}

}  // namespace ostrel
