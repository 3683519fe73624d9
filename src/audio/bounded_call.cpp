// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/bounded_call.h"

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

BoundedCall::BoundedCall(std::function<int()> work) : state_(std::make_shared<State>()) {
  worker_ = std::thread([state = state_, work = std::move(work)] {
    const int result = work();
    const std::lock_guard lock(state->mutex);
    state->result = result;
    state->done = true;
    state->finished.notify_all();
  });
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

std::optional<int> call_with_deadline(std::function<int()> work, std::chrono::milliseconds limit) {
  return BoundedCall(std::move(work)).wait_for(limit);
}

}  // namespace ostrel
