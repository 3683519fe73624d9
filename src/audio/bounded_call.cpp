// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/bounded_call.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace ostrel {

// Shared by the caller and the worker, so that a worker left behind never writes
// into the caller's object.
struct BoundedCall::State {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  int result = 0;
};

namespace {

std::atomic<std::size_t> running_calls{0};

}  // namespace

BoundedCall::BoundedCall(std::function<int()> work) : state_(std::make_shared<State>()) {
  running_calls.fetch_add(1, std::memory_order_relaxed);
  try {
    worker_ = std::thread([state = state_, work = std::move(work)]() mutable {
      const int result = work();
      // What the work owned goes with it, here: the last reference to a host
      // may be among it.
      work = nullptr;
      {
        const std::lock_guard lock(state->mutex);
        state->result = result;
        state->done = true;
        state->finished.notify_all();
      }
      running_calls.fetch_sub(1, std::memory_order_release);
    });
  } catch (...) {
    running_calls.fetch_sub(1, std::memory_order_relaxed);
    throw;
  }
}

BoundedCall::~BoundedCall() {
  bool done = false;
  {
    const std::lock_guard lock(state_->mutex);
    done = state_->done;
  }
  if (done) {
    worker_.join();
  } else {
    worker_.detach();
  }
}

std::optional<int> BoundedCall::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  if (!state_->finished.wait_for(lock, limit * slow_build_scale, [&] { return state_->done; })) {
    return std::nullopt;
  }
  return state_->result;
}

std::size_t calls_still_running() noexcept {
  return running_calls.load(std::memory_order_acquire);
}

std::optional<int> call_with_deadline(std::function<int()> work, std::chrono::milliseconds limit) {
  return BoundedCall(std::move(work)).wait_for(limit);
}

}  // namespace ostrel
