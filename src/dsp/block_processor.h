// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/fir_filter.h"
#include "dsp/db_spectrum.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

// The per-block work of the stream callback: status flags, input spectrum, output
// block (filtered or copied), output spectrum, in that order.
//
// Threads: prepare() runs on a control thread while no stream runs (it allocates
// and plans). process() runs on PortAudio's audio thread and is real-time safe:
// it allocates nothing, opens nothing, makes no system call and never waits. It
// pushes the block's two finished spectra as one pair into a lock-free ring,
// whose reader is the window in another process; when the ring is full, that
// block's pair is dropped, and the sound goes on. take_status() and take_muted()
// may run on any thread at any time (lock-free); a control thread writes the
// status line from what it takes, so that the audio thread never waits on
// standard error.
//
// The runaway guard: a server that re-routes the output into the input (a device
// removed under PipeWire, its monitor recorded) makes a feedback loop whose level
// grows without bound. When every block's output peaks beyond runaway_peak for
// runaway_seconds, the processor fades that block to silence and keeps the output
// silent until the next prepare().
//
// The states and the ring belong to the caller; the processor owns only its
// prepared engines and scratch buffers.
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

class SpectrumPairRing;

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

  // +6 dBFS, beyond what sound within full scale gives through these filters for
  // long. Largest output peaks measured at 48 kHz, 101 to 10001 taps, bands
  // 200-2000, 300-3400, 20-200, 1000-1100, 5000-15000 and 20-20000 Hz:
  // music-like material at 0 dBFS (sox: plucked and sawtooth chords, pink and
  // brown noise, drums) 1.29; a 20 Hz-20 kHz sweep 1.17; impulses 1.05; white
  // noise 1.66; hard-limited pink noise 1.90; clipped Gaussian noise 1.86, and
  // 2.14 when clipped so hard that it is almost +-1 only; square waves (Gibbs
  // overshoot) 1.75 in 200-2000 Hz, 1.98 in 5000-15000 Hz and 2.29 in
  // 20-20000 Hz for an aliased 20 kHz square. Those beyond 2.0 came from the
  // widest band only, and for at most two blocks in a row; a feedback loop stays
  // beyond it in every block.
  static constexpr double runaway_peak = 2.0;
  // How long the output must stay beyond runaway_peak, in every block, before it
  // is muted: ceil(runaway_seconds * sample_rate / frames) blocks in a row.
  static constexpr double runaway_seconds = 0.5;
  // The fade from the runaway block's level to silence.
  static constexpr double mute_ramp_seconds = 0.005;

  // Whether each block's two spectra are taken for the analysers. A front end
  // that shows none (the headless service) skips them: no transform, no lock.
  enum class Spectra { taken, skipped };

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
  // on, resume from the carried states. sample_rate (above 0: the stream's rate)
  // sets how many blocks make runaway_seconds. prepare() also re-arms the
  // runaway guard: the output sounds again. spectra skipped: process() leaves
  // the ring alone.
  void prepare(std::span<const double> coeffs, std::size_t frames = block_frames,
               double sample_rate = 48000.0, Spectra spectra = Spectra::taken);

  // The status flags gathered since the last call, and empties the gathering.
  BlockStatus take_status() noexcept;

  // True exactly once after the runaway guard muted the output; false otherwise.
  // Any thread, lock-free. A report not yet taken survives a prepare().
  bool take_muted() noexcept;
  // Blocks whose input was not finite (NaN, infinity) since the last take: they
  // played silence and their spectra were dropped. Any thread, lock-free.
  std::uint64_t take_nonfinite() noexcept {
    return nonfinite_.exchange(0, std::memory_order_acquire);
  }

  // One block of interleaved stereo float. The filter runs when filter_active is
  // true and the prepared coefficients are not empty; state_left and state_right
  // then hold N-1 values each, which the engines take over on the first such
  // block. Otherwise outdata receives a bit-exact copy, and the states, written
  // back first if the previous block was filtered, stay as they are. Once the
  // runaway guard has muted, every sample written is 0. The block's input and
  // output spectra are pushed into spectra as one pair, or dropped, both, when
  // the ring is full (none when the spectra are skipped).
  // States whose length is not N-1 are never touched: the block is then copied. A
  // block of another length than the prepared one is filtered whole; its spectra
  // are taken of the first prepared-length frames, zero-padded when the block is
  // shorter. The write-back costs about four filtered blocks at the most (three
  // at 10001 taps).
  void process(const float* indata, float* outdata, std::size_t frames,
               unsigned long status_flags, bool filter_active, std::span<double> state_left,
               std::span<double> state_right, SpectrumPairRing& spectra) noexcept;

  // Writes the states that the engines hold into state_left and state_right
  // (nothing if they hold none, or if a span's length is not N-1), so that the
  // spans carry on from the last filtered block. The GUI thread calls it after
  // Pa_StopStream has returned, when no process() call can run; it allocates
  // nothing but is not meant for the audio thread. A later filtered block takes
  // the states from the spans again.
  void sync_states(std::span<double> state_left, std::span<double> state_right) noexcept;

 private:
  // Everything of a block but handing its spectra on; true when they were taken.
  bool process_block(const float* indata, float* outdata, std::size_t frames,
                     unsigned long status_flags, bool filter_active,
                     std::span<double> state_left, std::span<double> state_right) noexcept;

  struct Impl;
  std::unique_ptr<Impl> impl_;
  // The flags gathered so far in the low 16 bits, the count of flagged blocks
  // above them: one word, so that a take never splits a block's flags from its
  // count.
  std::atomic<std::uint64_t> status_{0};
  // Set by the audio thread when the guard mutes, cleared by take_muted().
  std::atomic<bool> muted_{false};
  std::atomic<std::uint64_t> nonfinite_{0};
};


}  // namespace ostrel
