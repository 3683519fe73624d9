// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/fir_filter.h"
#include "dsp/db_spectrum.h"
#include "dsp/spectrum_ring.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

// The per-block work of the stream callback: status flags, input spectrum, output
// block (filtered or copied), output spectrum, in that order.
//
// Threads: prepare() runs on the GUI thread while no stream runs (it allocates and
// plans). process() runs on PortAudio's audio thread and is real-time safe: it
// allocates nothing, opens nothing, makes no system call, and waits only on
// `spectrum_lock`, which it holds just long enough to copy one finished spectrum
// into a ring. take_status() may run on any thread at any time (lock-free); the
// GUI thread writes the status line from what it takes, so that the audio thread
// never waits on standard error. The states and the rings belong to the caller
// (the main window); the processor owns only its prepared engines and scratch
// buffers.
//
// While it filters, the processor's two FIR engines, one per channel, hold the
// channel states (as a delay line of spectra, not as direct-form values): the
// state spans are read on the first filtered block after prepare() or after
// unfiltered blocks, and written back on the first block that is not filtered
// (for filters of more than about 16000 taps over the first few, a part per
// block, so that no block misses its period), and by sync_states() once the
// stream has stopped. In between the spans keep the values they had when the
// filter took them; they are always the same two spans.
namespace ostrel {

// PortAudio's status flags of the blocks since the last take: every flag seen,
// and in how many blocks.
struct BlockStatus {
  unsigned long flags = 0;
  std::uint64_t blocks = 0;
};

class BlockProcessor {
 public:
  // Frames per block of the live stream.
  static constexpr std::size_t block_frames = 2048;

  // Prepared for blocks of block_frames without coefficients.
  BlockProcessor();
  ~BlockProcessor();
  BlockProcessor(const BlockProcessor&) = delete;
  BlockProcessor& operator=(const BlockProcessor&) = delete;

  // coeffs empty: every block is a copy. frames: the block length of the stream;
  // the spectra are planned for exactly this length.
  //
  // prepare() arms the live start (apply_live_start() in bandpass_design.h): the
  // first block filtered afterwards first scales each channel's state, the
  // steady state for a constant input of 1.0, by that channel's first input
  // sample of the block. Later blocks, also after the filter was switched off and
  // on, resume from the carried states.
  void prepare(std::span<const double> coeffs, std::size_t frames = block_frames);

  // The status flags gathered since the last call, and empties the gathering.
  BlockStatus take_status() noexcept;

  // One block of interleaved stereo float. The filter runs when filter_active is
  // true and the prepared coefficients are not empty; state_left and state_right
  // then hold N-1 values each, which the engines take over on the first such
  // block. Otherwise outdata receives a bit-exact copy, and the states, written
  // back first if the previous block was filtered, stay as they are. One spectrum
  // is appended to each ring per block (input first), each under spectrum_lock.
  // States whose length is not N-1 are never touched: the block is then copied. A
  // block of another length than the prepared one is filtered whole; its spectra
  // are taken of the first prepared-length frames, zero-padded when the block is
  // shorter. The write-back costs about four filtered blocks at the most (three
  // at 10001 taps).
  void process(const float* indata, float* outdata, std::size_t frames,
               unsigned long status_flags, bool filter_active, std::span<double> state_left,
               std::span<double> state_right, SpectrumRing& spectrum_input,
               SpectrumRing& spectrum_output, std::mutex& spectrum_lock) noexcept;

  // Writes the states that the engines hold into state_left and state_right
  // (nothing if they hold none, or if a span's length is not N-1), so that the
  // spans carry on from the last filtered block. The GUI thread calls it after
  // Pa_StopStream has returned, when no process() call can run; it allocates
  // nothing but is not meant for the audio thread. A later filtered block takes
  // the states from the spans again.
  void sync_states(std::span<double> state_left, std::span<double> state_right) noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  // The flags gathered so far in the low 16 bits, the count of flagged blocks
  // above them: one word, so that a take never splits a block's flags from its
  // count.
  std::atomic<std::uint64_t> status_{0};
};


}  // namespace ostrel
