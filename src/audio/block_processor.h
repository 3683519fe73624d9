#pragma once

#include "dsp/fir_filter.h"
#include "dsp/db_spectrum.h"
#include "audio/spectrum_ring.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

// The per-block work of the stream callback: status line, input spectrum, output
// block (filtered or copied), output spectrum, in that order.
//
// Threads: prepare() runs on the GUI thread while no stream runs (it allocates and
// plans). process() runs on PortAudio's audio thread and is real-time safe: it
// allocates nothing, opens nothing, and waits only on `spectrum_lock`, which it
// holds just long enough to copy one finished spectrum into a ring. The states and
// the rings belong to the caller (the main window); the processor owns only its
// prepared engine and scratch buffers.
namespace ostrel {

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
  void prepare(std::span<const double> coeffs, std::size_t frames = block_frames);

  // Where the status line of a block with flags goes (standard error by default).
  void set_status_fd(int fd) noexcept;

  // One block of interleaved stereo float. The filter runs when filter_active is
  // true and the prepared coefficients are not empty; state_left and state_right
  // then hold N-1 values each and are advanced. Otherwise outdata receives a
  // bit-exact copy and the states are untouched. One spectrum is appended to each
  // ring per block (input first), each under spectrum_lock. States whose length
  // is not N-1 are never touched: the block is then copied. A block of another
  // length than the prepared one is filtered whole; its spectra are taken of the
  // first prepared-length frames, zero-padded when the block is shorter.
  void process(const float* indata, float* outdata, std::size_t frames,
               unsigned long status_flags, bool filter_active, std::span<double> state_left,
               std::span<double> state_right, SpectrumRing& spectrum_input,
               SpectrumRing& spectrum_output, std::mutex& spectrum_lock) noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Writes one line naming every PortAudio status flag set in `flags` (with its
// newline) into buffer and returns its length; 0 when no flag is set. Real-time
// safe: no allocation, truncates rather than overflows.
std::size_t format_status_line(unsigned long flags, std::span<char> buffer) noexcept;

}  // namespace ostrel
