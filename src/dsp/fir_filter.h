// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

// FIR filter engine for one channel, holding its own carried state.
//
// Threads: prepare() runs on the GUI thread (or any non-real-time thread) while no
// other call can run; it allocates and makes the FFTW plans. Every other call is
// real-time safe: no allocation, no locks, no I/O; they touch only what prepare()
// made and the spans they are given (get_state() can take long, see below, which
// is what its steps are for). One FirFilter is used by one thread at a time;
// distinct FirFilter objects may process on different threads at once, and
// prepare() may also run on several threads (FFTW's planner is guarded).
//
// The state that goes in and out is the transposed direct form's: N-1 values,
// s[i] = sum over m = i+1..N-1 of b[m]·x[t+i+1-m] after input x[t], the share of
// the output i+1 samples later that the inputs so far already determine. Handing
// a state from one FirFilter (or method) to another continues the same
// convolution.
//
// Short filters run the direct form on that state itself. Longer ones run a fast
// convolution that keeps the past as spectra instead: the coefficients are cut
// into partitions whose spectra are made once, and each block of max_block frames
// costs one forward and one inverse transform whatever the tap count, the
// partition spectra times the spectra of the past blocks (a frequency-domain delay
// line) being summed before the inverse. A state handed in is kept as a tail that
// is added to the next N-1 output samples, while the delay line starts from a
// silent past: exact, because the state is precisely the future contribution of
// the inputs before it. get_state() works out the direct-form state from the delay
// line: the products of the stored blocks with the partitions that carry them past
// the present, one inverse transform per max_block frames of the state. That
// costs up to about what filtering N frames costs (three filtered blocks' worth at
// 10001 taps, some hundreds at a million), so it belongs where a state changes
// hands (at a switch of method, when the filter goes off, when a stream stops),
// never in every block, and a caller with a deadline can take it in steps
// (begin_get_state()).
namespace ostrel {

enum class FirMethod {
  automatic,  // by tap count: the direct form up to direct_form_max_taps, else FFT
  direct,     // transposed direct form, sample by sample
  fft,        // uniformly partitioned FFT convolution with a delay line of spectra
};

struct FirOptions {
  FirMethod method = FirMethod::automatic;
  // Length of the pieces the coefficients are cut into for the FFT path; 0 lets
  // prepare() choose. A length of at least N keeps the coefficients whole; a
  // shorter one is rounded up to a whole number of max_block frames, which the
  // delay line needs. Benchmarks and tests set it to compare choices.
  std::size_t partition_length = 0;
};

class FirFilter {
 public:
  // Above this many taps the FFT path is faster than the direct form for blocks
  // of 2048 frames (ostrel-bench's BM_FirCrossover pairs). From 4 taps on, the
  // direct form's state makes a round trip through memory every sample, about
  // 6 ns a sample, while the FFT path costs about 4.5 ns a sample whatever the
  // tap count up to a thousand.
  static constexpr std::size_t direct_form_max_taps = 3;

  FirFilter();
  ~FirFilter();
  FirFilter(const FirFilter&) = delete;
  FirFilter& operator=(const FirFilter&) = delete;
  FirFilter(FirFilter&&) noexcept;
  FirFilter& operator=(FirFilter&&) noexcept;

  // coeffs: N >= 1 values (empty: the filter is unprepared, and the other calls do
  // nothing). max_block: the frame count of the blocks that process() will mostly
  // see; other counts are exact too, only slower. The state starts at zero, that
  // of a silent past.
  void prepare(std::span<const double> coeffs, std::size_t max_block,
               FirOptions options = {});

  bool prepared() const noexcept;
  std::size_t num_taps() const noexcept;
  // What prepare() chose: FirMethod::direct or FirMethod::fft (automatic when
  // unprepared), and for the FFT path the partition and transform lengths.
  FirMethod method() const noexcept;
  std::size_t partition_length() const noexcept;
  std::size_t fft_length() const noexcept;

  // Hands a direct-form state of N-1 values in: the following output continues
  // from it. Cheap (a copy). Ignored unless state holds exactly N-1 values.
  void set_state(std::span<const double> state) noexcept;
  // Hands the current state out as N-1 direct-form values, leaving the filter as
  // it was. Costly on the FFT path (see above). Writes nothing unless state holds
  // exactly N-1 values.
  void get_state(std::span<double> state) noexcept;
  // get_state() in steps: begin_get_state() starts it, and each
  // continue_get_state() does about as much more of it as filtering `blocks`
  // blocks of max_block frames would do (the products; at least one inverse
  // transform, so that every step gets on), returning true once the whole state
  // is in. Between the steps the filter must neither process nor take a state,
  // and `state` must be the same span throughout. continue_get_state() returns
  // true at once when nothing is pending.
  void begin_get_state(std::span<double> state) noexcept;
  bool continue_get_state(std::span<double> state, std::size_t blocks) noexcept;

  // Filters `frames` samples read from in[0], in[in_stride], ... and writes them,
  // rounded to float, to out[0], out[out_stride], ..., advancing the held state.
  // frames may be anything; in and out may alias only if they are the same pointer
  // with the same stride.
  void process(const float* in, std::size_t in_stride, float* out, std::size_t out_stride,
               std::size_t frames) noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The plain transposed direct form, one sample at a time in double. Real-time
// safe. Shared by FirFilter's short-filter path and used as the reference in
// benchmarks.
void direct_form_process(std::span<const double> coeffs, const float* in, std::size_t in_stride,
                         float* out, std::size_t out_stride, std::size_t frames,
                         std::span<double> state) noexcept;

}  // namespace ostrel
