#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

// FIR filter engine with carried state in transposed direct form.
//
// Threads: prepare() runs on the GUI thread (or any non-real-time thread) while no
// process() call can run; it allocates and makes the FFTW plans. process() is
// real-time safe: no allocation, no locks, no I/O; it touches only what prepare()
// made and the state span it is given.
//
// The state s[0..N-2] is exactly the transposed direct form's state, whichever
// method filters the block: short filters run the direct form, longer ones an
// FFT overlap-add (the coefficients cut into partitions when that is faster)
// whose pending tail is that same state. Switching methods, or handing the state
// to another FirFilter prepared with the same coefficients, continues the same
// convolution. Distinct FirFilter objects may process on different threads at
// once; prepare() may also run on several threads (FFTW's planner is guarded).
namespace ostrel {

enum class FirMethod {
  automatic,  // by tap count: the direct form up to direct_form_max_taps, else FFT
  direct,     // transposed direct form, sample by sample
  fft,        // FFT convolution (uniformly partitioned overlap-add)
};

struct FirOptions {
  FirMethod method = FirMethod::automatic;
  // Length of the pieces the coefficients are cut into for the FFT path; 0 lets
  // prepare() choose. Benchmarks and tests set it to compare choices.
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

  // coeffs: N >= 1 values (empty: the filter is unprepared and process() must not
  // be called). max_block: the largest frame count that one process() call sees.
  void prepare(std::span<const double> coeffs, std::size_t max_block,
               FirOptions options = {});

  bool prepared() const noexcept;
  std::size_t num_taps() const noexcept;
  // What prepare() chose: FirMethod::direct or FirMethod::fft (automatic when
  // unprepared), and for the FFT path the partition and transform lengths.
  FirMethod method() const noexcept;
  std::size_t partition_length() const noexcept;
  std::size_t fft_length() const noexcept;

  // Filters `frames` samples read from in[0], in[in_stride], ... and writes them,
  // rounded to float, to out[0], out[out_stride], ... state must hold N-1 values and
  // is advanced. frames may be anything (the FFT path takes more than max_block in
  // pieces); in and out may alias only if they are the same pointer with the same
  // stride.
  void process(const float* in, std::size_t in_stride, float* out, std::size_t out_stride,
               std::size_t frames, std::span<double> state) noexcept;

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
