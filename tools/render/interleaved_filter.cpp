// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/interleaved_filter.h"

#include "dsp/block_processor.h"
#include "dsp/bandpass_design.h"

#include <algorithm>

namespace ostrel::render {
namespace {

// Jobs of about this many frames: enough to keep the threads' hand-overs rare,
// few enough to keep the buffers in the caches.
constexpr std::size_t aimed_job_frames = 32768;

}  // namespace

InterleavedFilter::InterleavedFilter(const std::vector<double>& coeffs, int channels, RenderMode mode,
                                     std::int64_t frames, std::optional<std::size_t> offline_delay)
    : coeffs_(coeffs), mode_(mode), channels_(static_cast<std::size_t>(channels)) {
  // Offline, the filter's tail comes after the input: delay_ frames more.
  const std::size_t delay =
      mode_ == RenderMode::as_live ? 0 : std::min(offline_delay.value_or((coeffs_.size() - 1) / 2), coeffs_.size() - 1);
  const std::size_t to_filter = frames >= 0 ? static_cast<std::size_t>(frames) + delay : 0;
  if (mode_ == RenderMode::as_live) {
    block_frames_ = BlockProcessor::block_frames;
  } else {
    block_frames_ = OverlapSaveFilter::cheapest_block_length(coeffs_.size(), to_filter);
    delay_ = delay;
  }
  std::size_t blocks_per_job = std::max<std::size_t>(1, (aimed_job_frames + block_frames_ / 2) / block_frames_);
  if (frames >= 0) {
    blocks_per_job = std::clamp<std::size_t>((to_filter + block_frames_ - 1) / block_frames_, 1, blocks_per_job);
  }
  job_frames_ = block_frames_ * blocks_per_job;
  direct_ = mode_ == RenderMode::offline && frames >= 0 && to_filter * coeffs_.size() <= direct_products;
  if (direct_) {
    // One job takes the whole file and its tail.
    job_frames_ = std::max<std::size_t>(to_filter, 1);
  }
  if (direct_) {
    // A millisecond of sums at most: threads would cost more than they save,
    // and a batch keeps every core busy with files anyway.
    for (std::size_t index = 0; index < channels_.size(); ++index) {
      prepare_channel(index);
    }
    return;
  }
  for (std::size_t index = 0; index < channels_.size(); ++index) {
    channel_threads_.emplace_back([this, index](std::stop_token stop) { channel_loop(stop, index); });
  }
}

std::uint64_t InterleavedFilter::start(const float* in, float* out, std::size_t frames) {
  std::uint64_t number = 0;
  if (channel_threads_.empty()) {
    const Job job{in, out, frames};
    for (std::size_t index = 0; index < channels_.size(); ++index) {
      filter_channel(index, job);
    }
    const std::lock_guard lock(mutex_);
    number = jobs_started_++;
    for (Channel& channel : channels_) {
      ++channel.jobs_done;
    }
    return number;
  }
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return failure_ || jobs_started_ - jobs_done() < max_pending_jobs; });
    rethrow_failure();
    number = jobs_started_;
    jobs_[number % max_pending_jobs] = Job{in, out, frames};
    ++jobs_started_;
  }
  changed_.notify_all();
  return number;
}

void InterleavedFilter::wait(std::uint64_t job) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this, job] { return failure_ || jobs_done() > job; });
  rethrow_failure();
}

void InterleavedFilter::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return failure_ || jobs_done() == jobs_started_; });
  rethrow_failure();
}

void InterleavedFilter::process(const float* in, float* out, std::size_t frames) {
  wait(start(in, out, frames));
}

std::uint64_t InterleavedFilter::jobs_done() const {
  std::uint64_t done = jobs_started_;
  for (const Channel& channel : channels_) {
    done = std::min(done, channel.jobs_done);
  }
  return done;
}

void InterleavedFilter::rethrow_failure() const {
  if (failure_) {
    std::rethrow_exception(failure_);
  }
}

// A channel's thread: prepares its channel, then waits for jobs, filters its
// channel, reports each done. A stop request takes effect between jobs, never
// halfway through one.
void InterleavedFilter::channel_loop(std::stop_token stop, std::size_t index) {
  try {
    prepare_channel(index);
  } catch (...) {
    const std::lock_guard lock(mutex_);
    if (!failure_) {
      failure_ = std::current_exception();
    }
    changed_.notify_all();
    return;
  }
  std::unique_lock lock(mutex_);
  if (failure_) {
    return;  // another channel failed to prepare: no job will come
  }
  while (changed_.wait(lock, stop, [this, index] { return channels_[index].jobs_done != jobs_started_; })) {
    const Job job = jobs_[channels_[index].jobs_done % max_pending_jobs];
    lock.unlock();
    filter_channel(index, job);
    lock.lock();
    ++channels_[index].jobs_done;
    changed_.notify_all();
  }
}

void InterleavedFilter::prepare_channel(std::size_t index) {
  Channel& channel = channels_[index];
  if (mode_ == RenderMode::as_live) {
    channel.live.prepare(coeffs_, block_frames_);
    channel.live_state = steady_state(coeffs_);
    channel.live_start_pending = true;
    return;
  }
  if (direct_) {
    channel.direct_line.assign(coeffs_.size() - 1 + job_frames_, 0.0);
    return;
  }
  if (index == 0) {
    offline_.emplace(coeffs_, block_frames_);
    const std::lock_guard lock(mutex_);
    offline_ready_ = true;
    changed_.notify_all();
  } else {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return offline_ready_ || failure_; });
    if (!offline_ready_) {
      return;
    }
  }
  channel.offline.emplace(offline_->channel());
}

void InterleavedFilter::filter_channel(std::size_t index, const Job& job) noexcept {
  Channel& channel = channels_[index];
  const std::size_t stride = channels_.size();
  if (channel.offline) {
    offline_->process(*channel.offline, job.in + index, stride, job.out + index, stride, job.frames);
    return;
  }
  if (direct_) {
    // y[n] = sum of h[k] x[n - k], in double, the past carried from job to job.
    const std::size_t past = coeffs_.size() - 1;
    double* line = channel.direct_line.data();
    for (std::size_t i = 0; i < job.frames; ++i) {
      line[past + i] = static_cast<double>(job.in[i * stride + index]);
    }
    // Four outputs at a time, each summed in the same order as alone (so the
    // same to the bit), which the compiler turns into vector operations.
    const std::size_t taps = coeffs_.size();
    const double* h = coeffs_.data();
    std::size_t i = 0;
    for (; i + 4 <= job.frames; i += 4) {
      const double* newest = line + past + i;
      double sum[4] = {0.0, 0.0, 0.0, 0.0};
      for (std::size_t k = 0; k < taps; ++k) {
        const double* x = newest - k;
        for (std::size_t j = 0; j < 4; ++j) {
          sum[j] += h[k] * x[j];
        }
      }
      for (std::size_t j = 0; j < 4; ++j) {
        job.out[(i + j) * stride + index] = static_cast<float>(sum[j]);
      }
    }
    for (; i < job.frames; ++i) {
      const double* newest = line + past + i;
      double sum = 0.0;
      for (std::size_t k = 0; k < taps; ++k) {
        sum += h[k] * newest[-static_cast<std::ptrdiff_t>(k)];
      }
      job.out[i * stride + index] = static_cast<float>(sum);
    }
    std::copy(line + job.frames, line + job.frames + past, line);
    return;
  }
  if (channel.live_start_pending && job.frames > 0) {
    apply_live_start(channel.live_state, job.in[index]);
    channel.live.set_state(channel.live_state);
    channel.live_start_pending = false;
  }
  // Block by block, as the block processor hands the stream's blocks over.
  for (std::size_t done = 0; done < job.frames; done += block_frames_) {
    const std::size_t block = std::min(block_frames_, job.frames - done);
    const std::size_t offset = done * stride + index;
    channel.live.process(job.in + offset, stride, job.out + offset, stride, block);
  }
}

}  // namespace ostrel::render
