// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

// A call into a library that may never return: PortAudio's stop, close and
// terminate wait on the sound server's own thread, for minutes when the server
// has died. The GUI thread must never wait on that.
namespace ostrel {

// Builds with a sanitizer run every call many times slower; the bounds that a
// caller sets for the release build are stretched by this much there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int slow_build_scale = 5;
#else
inline constexpr int slow_build_scale = 1;
#endif

// Runs `work` on a thread of its own, which the caller may wait for, in bounded
// turns, as often as it likes. A call that has not finished when the object goes
// is left to finish (or not) on its own, detached: `work` must therefore own
// everything it touches (capture by value), and the caller must never again
// touch what `work` was handed until the call has finished. Any non-real-time
// thread; it creates a thread.
class BoundedCall {
 public:
  explicit BoundedCall(std::function<int()> work);
  ~BoundedCall();
  BoundedCall(const BoundedCall&) = delete;
  BoundedCall& operator=(const BoundedCall&) = delete;

  // Waits at most `limit` (stretched by slow_build_scale) for the call; its
  // result once it has finished, nullopt while it runs.
  std::optional<int> wait_for(std::chrono::milliseconds limit);

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread worker_;
};

// One call, waited for once: BoundedCall(work).wait_for(limit).
std::optional<int> call_with_deadline(std::function<int()> work, std::chrono::milliseconds limit);

// How many calls of this process have not finished, their work and what it
// owned not yet destroyed: threads of ours that may still be inside a library,
// and may wake there at any moment (a server that answers again). Any thread,
// lock-free.
std::size_t calls_still_running() noexcept;

}  // namespace ostrel
