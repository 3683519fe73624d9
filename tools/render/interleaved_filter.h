#pragma once

#include "dsp/fir_filter.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

// Filters the interleaved frames of a one- or two-channel file with one FIR
// filter, each channel through its own FirFilter, which carries the channel's
// state, in blocks of 2048 frames as the live block processor does, from the
// steady state of the filter for an input that was 1.0 for ever.
//
// Threads: one owner thread constructs it and calls start(), wait() and
// process(). Each channel is filtered on a thread of its own, which alone touches
// that channel's FirFilter after construction; the job (the buffers
// and the frame count) is handed over, and its end reported back, under mutex_.
// While a job runs, the owner may read and write other buffers, but must leave
// the job's buffers alone. Destruction waits for a running job to end, so the
// job's buffers must outlive the filter.
namespace ostrel::render {

class InterleavedFilter {
 public:
  static constexpr std::size_t block_frames = 2048;

  // coeffs: a design's coefficients, at least one. channels: 1 or 2.
  InterleavedFilter(const std::vector<double>& coeffs, int channels);
  InterleavedFilter(const InterleavedFilter&) = delete;
  InterleavedFilter& operator=(const InterleavedFilter&) = delete;

  // Starts filtering frames frames from in to out and returns at once; in and out
  // may be the same buffer. Blocks start at in, so jobs of whole numbers of blocks
  // keep the blocks where one job over the whole file would put them; only the
  // last block of a job may be shorter. The previous job must have been waited for.
  void start(const float* in, float* out, std::size_t frames);
  // Returns when the job started last is done (at once if there is none).
  void wait();
  // start() and wait().
  void process(const float* in, float* out, std::size_t frames);

 private:
  struct Channel {
    FirFilter filter;
    std::uint64_t jobs_done = 0;  // guarded by mutex_
  };

  struct Job {
    const float* in = nullptr;
    float* out = nullptr;
    std::size_t frames = 0;
  };

  void channel_loop(std::stop_token stop, std::size_t index);
  void filter_channel(std::size_t index, const Job& job) noexcept;
  bool all_done() const;

  std::vector<Channel> channels_;

  std::mutex mutex_;
  std::condition_variable_any changed_;
  Job job_;
  std::uint64_t jobs_started_ = 0;
  // Declared last, so that they are stopped and joined before the members above go.
  std::vector<std::jthread> channel_threads_;
};

}  // namespace ostrel::render
