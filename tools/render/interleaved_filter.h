// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/fir_filter.h"
#include "dsp/overlap_save_filter.h"
#include "render/render_options.h"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

// Filters the interleaved frames of a one- or two-channel file with one FIR
// filter, each channel on a thread of its own, with the channel's state
// carried from job to job. Two ways:
// - RenderMode::offline: from a silent past, through one OverlapSaveFilter
//   (long blocks, the whole filter in one transform) whose spectrum and plans
//   the channels share; for a file whose length is known and short (taps times
//   frames up to direct_products), by the sums of products themselves. The
//   output lags the input by delay() frames, which the caller removes.
// - RenderMode::as_live: as the window plays a file's sound: blocks of
//   BlockProcessor::block_frames from the first frame on, the same engine calls
//   (prepare(coeffs, block), set_state, process) and the live start
//   (apply_live_start() on each channel's first sample).
//
// The channels' threads prepare the filter (plans, spectra, buffers) while the
// owner goes on opening and reading files, and jobs queue up, max_pending_jobs
// at most, so that the channels can work ahead while other buffers are read and
// written. A short file's direct sums start no thread: start() does them.
//
// Threads: the owner thread constructs it and calls start(); the owner and at
// most one other thread (the renderer's writer) call wait() (which returns at
// once for a job of direct sums: start() has done it). Each channel is
// prepared and filtered on a thread of its own, which alone touches that
// channel's state after construction; the jobs (the buffers and the frame
// counts) are handed over, and their ends reported back, under mutex_. Until a
// job is done, nobody else may touch its buffers. Destruction waits for the job
// each thread is on to end, so the buffers must outlive the filter.
namespace ostrel::render {

class InterleavedFilter {
 public:
  static constexpr std::size_t max_pending_jobs = 4;
  // Products per channel up to which a known length is filtered directly:
  // about a millisecond of work, less than FFTW's planner takes to start.
  static constexpr std::size_t direct_products = std::size_t{1} << 21;

  // coeffs: a design's coefficients, at any phase. channels: 1 or 2. mode:
  // offline or as_live. frames: the input's length where it is known (else
  // negative), so that a short file gets blocks and jobs of its size.
  // offline_delay: the frames an offline render takes out (where the response
  // to a click peaks); unset, (N - 1) / 2, the linear-phase filter's.
  InterleavedFilter(const std::vector<double>& coeffs, int channels, RenderMode mode,
                    std::int64_t frames = -1, std::optional<std::size_t> offline_delay = std::nullopt);
  InterleavedFilter(const InterleavedFilter&) = delete;
  InterleavedFilter& operator=(const InterleavedFilter&) = delete;

  // The frame count that jobs should be a whole number of (all but the last),
  // so that every block is filtered whole and lies where one job over the whole
  // file would put it.
  std::size_t job_frames() const noexcept { return job_frames_; }
  // Frames by which the output lags the input: offline_delay offline, 0 as live.
  std::size_t delay() const noexcept { return delay_; }

  // Queues filtering frames frames from in to out, after the jobs queued
  // before it, and returns its number (counted from 0); in and out may be the
  // same buffer. Waits first while max_pending_jobs are queued and not done.
  // A failure to prepare (memory running out for an enormous filter) is thrown
  // here and by wait().
  std::uint64_t start(const float* in, float* out, std::size_t frames);
  // Returns when job number `job`, and every job before it, is done.
  void wait(std::uint64_t job);
  // Returns when every job queued is done (at once if there is none).
  void wait();
  // start() and wait().
  void process(const float* in, float* out, std::size_t frames);

 private:
  struct Channel {
    // Offline: the channel of offline_.
    std::optional<OverlapSaveFilter::Channel> offline;
    // Offline, a short file: the last N - 1 inputs (oldest first) and room
    // for a job's, for the sums of products done directly.
    std::vector<double> direct_line;
    // As live: the engine, the state to start from, and whether the live start
    // is still to come.
    FirFilter live;
    std::vector<double> live_state;
    bool live_start_pending = false;
    std::uint64_t jobs_done = 0;  // guarded by mutex_
  };

  struct Job {
    const float* in = nullptr;
    float* out = nullptr;
    std::size_t frames = 0;
  };

  void channel_loop(std::stop_token stop, std::size_t index);
  void prepare_channel(std::size_t index);
  void filter_channel(std::size_t index, const Job& job) noexcept;
  // The jobs that every channel has done. Under mutex_.
  std::uint64_t jobs_done() const;
  // Throws the preparation's failure, if any. Under mutex_.
  void rethrow_failure() const;

  const std::vector<double> coeffs_;
  const RenderMode mode_;
  std::size_t block_frames_ = 0;
  std::size_t job_frames_ = 0;
  std::size_t delay_ = 0;
  // Offline, a file so short that summing the products directly costs less
  // than planning the transforms (FFTW's planner takes milliseconds to start).
  bool direct_ = false;
  // Made by the first channel's thread; the others wait for offline_ready_.
  std::optional<OverlapSaveFilter> offline_;
  std::vector<Channel> channels_;

  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool offline_ready_ = false;
  std::exception_ptr failure_;
  std::array<Job, max_pending_jobs> jobs_{};  // job n in jobs_[n % max_pending_jobs]
  std::uint64_t jobs_started_ = 0;
  // Declared last, so that they are stopped and joined before the members above go.
  std::vector<std::jthread> channel_threads_;
};

}  // namespace ostrel::render
