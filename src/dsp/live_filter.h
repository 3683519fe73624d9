// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "dsp/block_processor.h"
#include "dsp/spectrum_ring.h"

// Everything that a live stream's callback uses: the coefficients, both channel
// states, the block processor, the two spectrum rings with their lock, and the
// "Filter Active" flag. One LiveFilter serves one stream; LiveStream keeps it
// alive as long as a callback may still run on it, for good when the stream had
// to be abandoned (the next connect then gets a fresh one).
//
// Threads:
// - bandpass_coeffs, bp_state_left, bp_state_right and prepare(): the driving
//   thread (the GUI thread, or the service's loop), only while no stream runs on
//   this filter; while one runs only the audio thread touches them.
// - process(): the audio thread; real-time safe (no allocation, no system call;
//   the spectrum lock is held only to copy a finished spectrum into a ring).
// - spectrum_buffer_input / spectrum_buffer_output: appended by process() under
//   spectrum_lock; the driving thread swaps or clears them under the same lock.
// - filter_active: written by the driving thread at any time, read once per block.
// - take_status(), take_muted(): any thread, lock-free.
namespace ostrel {

class LiveFilter {
 public:
  LiveFilter();
  virtual ~LiveFilter();
  LiveFilter(const LiveFilter&) = delete;
  LiveFilter& operator=(const LiveFilter&) = delete;

  // Hands bandpass_coeffs to the block processor for a stream at sample_rate.
  // Driving thread, no stream running: it allocates and plans.
  void prepare(std::int64_t sample_rate);

  // One block of interleaved stereo float through the block processor. Audio
  // thread; real-time safe. Virtual only so that a test can hold a call inside
  // the filter while the stream's gate shuts.
  virtual void process(const float* indata, float* outdata, std::size_t frames,
                       unsigned long status_flags) noexcept;

  // Once the stream has stopped for good (no process() can run): the filter
  // engines hand their states back to bp_state_left and bp_state_right.
  void sync_states() noexcept;

  // Empties both rings under spectrum_lock. Driving thread.
  void clear_spectra();

  // The flags of the blocks since the last take. Any thread, lock-free.
  BlockStatus take_status() noexcept;
  // True once after the processor muted an output that ran away (a feedback
  // loop). Any thread, lock-free.
  bool take_muted() noexcept;

  std::vector<double> bandpass_coeffs;
  std::vector<double> bp_state_left;
  std::vector<double> bp_state_right;
  SpectrumRing spectrum_buffer_input;
  SpectrumRing spectrum_buffer_output;
  std::mutex spectrum_lock;
  std::atomic<bool> filter_active{false};
  // Set by a front end that shows no analysers, before prepare(): the rings then
  // stay empty. Driving thread.
  BlockProcessor::Spectra spectra = BlockProcessor::Spectra::taken;
  BlockProcessor block_processor;
};

}  // namespace ostrel
