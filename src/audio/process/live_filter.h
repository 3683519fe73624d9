// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio/protocol/stream_share.h"
#include "dsp/block_processor.h"
#include "dsp/period_processor.h"

// Everything that a live stream's callback uses, in the audio process: the
// coefficients, both channel states and the block processor (the window's
// 2048-frame blocks with spectra), or the period processor (the headless
// service's lean stream, per server period), and the shared region
// (StreamShare) where the callback leaves its spectra and counters and reads
// "Filter Active".
//
// Threads:
// - prepare(), prepare_per_period() and sync_states(): the audio process's main
//   thread, only while no stream runs on this filter; while one runs only the
//   audio thread touches the coefficients, the states and the processor.
// - process(), process_channels(): the audio thread; real-time safe (no
//   allocation, no system call beyond reading the monotonic clock, which the
//   vDSO answers, and the period processor's wake; no lock).
// - periods(): the main thread while a per-period stream runs, for the engine
//   changes that PeriodProcessor describes.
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
  // The same for a stream filtered per period of `period` frames, whose
  // callbacks come through process_channels(); wake_fd as PeriodProcessor takes it.
  void prepare_per_period(std::span<const double> coeffs, std::int64_t sample_rate,
                          std::size_t period, int wake_fd = -1);

  // One block of interleaved stereo float. Audio thread; real-time safe.
  void process(const float* indata, float* outdata, std::size_t frames,
               unsigned long status_flags) noexcept;
  // One callback of separate channel buffers (a stream prepared per period).
  // Audio thread; real-time safe.
  void process_channels(const float* const* indata, float* const* outdata, std::size_t frames,
                        unsigned long status_flags) noexcept;

  PeriodProcessor& periods() noexcept { return period_processor_; }

  // Once the stream has stopped for good: the engines hand their states back.
  void sync_states() noexcept;

 private:
  StreamShare& share_;
  std::vector<double> bandpass_coeffs_;
  std::vector<double> bp_state_left_;
  std::vector<double> bp_state_right_;
  BlockProcessor block_processor_;
  PeriodProcessor period_processor_;

  // The counters and the heartbeat after a callback that began at `began`.
  void count(unsigned long status_flags, bool muted, std::uint64_t nonfinite,
             const float (&input_peak)[share_channels], const float (&output_peak)[share_channels],
             std::uint64_t began) noexcept;
};

}  // namespace ostrel
