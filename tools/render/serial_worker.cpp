// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/serial_worker.h"

namespace ostrel::render {

// The owner fills a queue that the worker thread empties from the front; one mutex guards the
// queue and the stored failure. One condition variable serves both sides, waking the worker for a
// new task and the owner when a task has ended.
SerialWorker::SerialWorker() : thread_([this](std::stop_token stop) { run(stop); }) {}

SerialWorker::~SerialWorker() {
  {
    const std::lock_guard lock(mutex_);
    // The task running stays first in the queue until it ends.
    if (tasks_.size() > 1) {
      tasks_.erase(tasks_.begin() + 1, tasks_.end());
    }
  }
  thread_.request_stop();
}

void SerialWorker::post(std::function<void()> task) {
  {
    const std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  changed_.notify_all();
}

void SerialWorker::wait_until(std::size_t pending) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this, pending] { return failure_ || tasks_.size() <= pending; });
  if (failure_) {
    std::rethrow_exception(failure_);
  }
}

void SerialWorker::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (changed_.wait(lock, stop, [this] { return !tasks_.empty() && !failure_; })) {
    std::function<void()>& task = tasks_.front();
    // Unlocked so that the owner can post meanwhile. The reference stays valid: a deque's
    // push_back moves no element, and the destructor erases from the second on.
    lock.unlock();
    std::exception_ptr failure;
    try {
      task();
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    // Removed only now, so wait_until(0) also waits for the running task.
    tasks_.pop_front();
    if (failure) {
      failure_ = failure;
      tasks_.clear();
    }
    changed_.notify_all();
  }
}

}  // namespace ostrel::render
