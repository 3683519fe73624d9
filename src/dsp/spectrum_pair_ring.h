// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "dsp/block_processor.h"
#include "dsp/spectrum_ring.h"

// The analysers' spectra on their way from the audio thread to the window: each
// block's input and output dB spectra as one pair, in a single-producer,
// single-consumer ring of fixed size that lives in memory shared between the
// audio process and the window's process. It holds only trivially copyable
// data and lock-free atomics, so that it can be placed in a mapping of a memfd
// and used from both sides.
//
// Threads: push() runs on the audio thread and is real-time safe: it never
// waits and never allocates; when the ring is full the block's pair is dropped.
// take() and skip() run on the reading thread (the window's GUI thread) and
// never block the writer: a slot is handed back only after it has been copied.
namespace ostrel {

class SpectrumPairRing {
 public:
  static constexpr std::size_t slot_count = 8;
  static constexpr std::size_t spectrum_length = BlockProcessor::block_frames;

  // Audio thread; real-time safe. Both spans should hold spectrum_length values
  // (a shorter one is padded with zeros, a longer one cut). False when the ring
  // was full and the pair dropped.
  bool push(std::span<const double> input, std::span<const double> output) noexcept;

  // Reading thread: appends the pairs written since the last take or skip,
  // oldest first, to the two rings (which keep their newest entries), and
  // hands the slots back. The number of pairs taken.
  std::size_t take(SpectrumRing& input, SpectrumRing& output) noexcept;
  // Reading thread: hands back every pair written so far, unread.
  void skip() noexcept;

  // Pairs dropped because the ring was full. Any thread.
  std::uint64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

 private:
  struct Slot {
    std::array<double, spectrum_length> input;
    std::array<double, spectrum_length> output;
  };
  std::array<Slot, slot_count> slots_{};
  // Counts of pairs written and handed back; the difference is what the ring holds.
  std::atomic<std::uint64_t> written_{0};
  std::atomic<std::uint64_t> read_{0};
  std::atomic<std::uint64_t> dropped_{0};
  static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
};

}  // namespace ostrel
