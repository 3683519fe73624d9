// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dsp/block_processor.h"
#include "dsp/stream_share.h"

// Everything that a live stream's callback uses, in the audio process: the
// coefficients, both channel states and the block processor, and the shared
// region (StreamShare) where the callback leaves its spectra and counters and
// reads "Filter Active".
//
// Threads:
// - prepare() and sync_states(): the audio process's main thread, only while no
//   stream runs on this filter; while one runs only the audio thread touches
//   the coefficients, the states and the processor.
// - process(): the audio thread; real-time safe (no allocation, no system call
//   beyond reading the monotonic clock, which the vDSO answers; no lock).
namespace ostrel {

class LiveFilter {
 public:
  explicit LiveFilter(StreamShare& share) noexcept : share_(share) {}
  LiveFilter(const LiveFilter&) = delete;
  LiveFilter& operator=(const LiveFilter&) = delete;

  // Takes the coefficients (empty: every block is a copy) and their steady
  // states, and prepares the block processor for a stream at sample_rate.
  // Main thread, no stream running: it allocates and plans.
  void prepare(std::vector<double> coeffs, std::int64_t sample_rate,
               BlockProcessor::Spectra spectra);

  // One block of interleaved stereo float. Audio thread; real-time safe.
  void process(const float* indata, float* outdata, std::size_t frames,
               unsigned long status_flags) noexcept;

  // Once the stream has stopped for good: the engines hand their states back.
  void sync_states() noexcept;

 private:
  StreamShare& share_;
  std::vector<double> bandpass_coeffs_;
  std::vector<double> bp_state_left_;
  std::vector<double> bp_state_right_;
  BlockProcessor block_processor_;
};

}  // namespace ostrel
