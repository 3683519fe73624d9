#include "render/interleaved_filter.h"

#include "dsp/bandpass_design.h"

#include <algorithm>

namespace ostrel::render {

InterleavedFilter::InterleavedFilter(const std::vector<double>& coeffs, int channels)
    : channels_(static_cast<std::size_t>(channels)) {
  for (Channel& channel : channels_) {
    channel.filter.prepare(coeffs, block_frames);
    channel.filter.set_state(steady_state(coeffs));
  }
  for (std::size_t index = 0; index < channels_.size(); ++index) {
    channel_threads_.emplace_back([this, index](std::stop_token stop) { channel_loop(stop, index); });
  }
}

void InterleavedFilter::start(const float* in, float* out, std::size_t frames) {
  {
    const std::lock_guard lock(mutex_);
    job_ = Job{in, out, frames};
    ++jobs_started_;
  }
  changed_.notify_all();
}

void InterleavedFilter::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return all_done(); });
}

void InterleavedFilter::process(const float* in, float* out, std::size_t frames) {
  start(in, out, frames);
  wait();
}

bool InterleavedFilter::all_done() const {
  return std::all_of(channels_.begin(), channels_.end(),
                     [this](const Channel& channel) { return channel.jobs_done == jobs_started_; });
}

// A channel's thread: waits for a job, filters its channel, reports it done.
// A stop request takes effect between jobs, never halfway through one.
void InterleavedFilter::channel_loop(std::stop_token stop, std::size_t index) {
  std::unique_lock lock(mutex_);
  while (changed_.wait(lock, stop, [this, index] { return channels_[index].jobs_done != jobs_started_; })) {
    const Job job = job_;
    lock.unlock();
    filter_channel(index, job);
    lock.lock();
    ++channels_[index].jobs_done;
    changed_.notify_all();
  }
}

void InterleavedFilter::filter_channel(std::size_t index, const Job& job) noexcept {
  Channel& channel = channels_[index];
  const std::size_t stride = channels_.size();
  for (std::size_t done = 0; done < job.frames; done += block_frames) {
    const std::size_t block = std::min(block_frames, job.frames - done);
    const std::size_t offset = done * stride + index;
    channel.filter.process(job.in + offset, stride, job.out + offset, stride, block);
  }
}

}  // namespace ostrel::render
