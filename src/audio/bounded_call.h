#pragma once

#include <chrono>
#include <functional>
#include <optional>

// A call into a library that may never return: PortAudio's stop, close and
// terminate wait on the sound server's own thread, for minutes when the server
// has died. The GUI thread must never wait on that.
namespace ostrel {

// Runs `work` on a thread of its own and waits for it at most `limit`. Gives its
// result when it finished in time. Otherwise nullopt: the thread is detached and
// left to finish (or not) on its own, so `work` must own everything it touches
// (capture by value) and the caller must never again touch what `work` was
// handed. Any non-real-time thread; it creates a thread.
std::optional<int> call_with_deadline(std::function<int()> work, std::chrono::milliseconds limit);

}  // namespace ostrel
