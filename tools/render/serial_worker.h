// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

// Runs tasks one after another, in the order they were posted, on a thread of
// its own: the renderer writes its output so, while its own thread reads.
//
// Threads: one owner thread posts and waits; only the worker thread runs the
// tasks. A task that throws stops the worker: the tasks after it are dropped,
// and the owner's next wait_until() rethrows the exception. Destruction drops
// the tasks not yet begun and waits for the one running.
namespace ostrel::render {

class SerialWorker {
 public:
  SerialWorker();
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  void post(std::function<void()> task);
  // Returns when at most `pending` tasks are posted and not yet done, or
  // rethrows the failure of a task.
  void wait_until(std::size_t pending);

 private:
  void run(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<std::function<void()>> tasks_;  // the first is the one running
  std::exception_ptr failure_;
  // Declared last, so that it is stopped and joined before the members above go.
  std::jthread thread_;
};

}  // namespace ostrel::render
