// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <span>
#include <vector>

// The runaway guard of a live stream's output. A server that re-routes the
// output into the input (a device removed under PipeWire, its monitor
// recorded) makes a feedback loop whose level grows without bound. When every
// block's output peaks beyond `peak` for `seconds`, the guard fades that block
// to silence and keeps the output silent until the next prepare().
//
// Threads: prepare() before the stream starts (it allocates); guard() on the
// audio thread, real-time safe.
namespace ostrel {

class RunawayGuard {
 public:
  // blocks_to_mute = ceil(seconds / block_seconds), at least 1; the fade lasts
  // fade_seconds at sample_rate. Re-arms the guard: the output sounds again.
  void prepare(double peak, double seconds, double block_seconds, double fade_seconds,
               double sample_rate);

  // One block of `frames` frames whose channels start at channels[c] with
  // `stride` floats between frames (1 for separate channel buffers, the
  // channel count for interleaved ones). True exactly when this block muted.
  bool guard(std::span<float* const> channels, std::size_t stride, std::size_t frames) noexcept;

  bool muted() const noexcept { return muted_; }

 private:
  double peak_ = 2.0;
  std::size_t loud_blocks_ = 0;
  std::size_t blocks_to_mute_ = 1;
  bool muted_ = false;
  std::vector<float> fade_;  // 1 down towards 0, raised cosine
};

}  // namespace ostrel
