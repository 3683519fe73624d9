#include "audio/bounded_call.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace ostrel {
namespace {

// Shared by the caller and the worker, so that a worker left behind never writes
// into the caller's frame.
struct CallState {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  int result = 0;
};

}  // namespace

std::optional<int> call_with_deadline(std::function<int()> work, std::chrono::milliseconds limit) {
  auto state = std::make_shared<CallState>();
  std::thread worker([state, work = std::move(work)] {
    const int result = work();
    const std::lock_guard lock(state->mutex);
    state->result = result;
    state->done = true;
    state->finished.notify_all();
  });
  std::unique_lock lock(state->mutex);
  if (state->finished.wait_for(lock, limit, [&] { return state->done; })) {
    lock.unlock();
    worker.join();
    return state->result;
  }
  worker.detach();
  return std::nullopt;
}

}  // namespace ostrel
