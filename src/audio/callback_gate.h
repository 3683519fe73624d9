// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <portaudio.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>

// Stands between PortAudio and the live filter's callback for one stream. While open
// it passes every call on and counts it; once closed it plays silence and asks
// PortAudio to end the stream, without touching the filter.
//
// Why: a stream whose sound server died or froze cannot be stopped or closed (the
// call would wait for minutes, or end the process on an assertion), so it is
// abandoned, still open. Should its server ever call back, the call must not
// reach a filter that has moved on or gone. An abandoned stream's gate is
// therefore never freed.
//
// Threads: pa_callback() runs on PortAudio's audio thread, real-time safe (two
// atomic stores and loads). close() and calls() run on the GUI thread; close()
// waits, at most `limit`, for a call already inside the filter to leave it.
namespace ostrel {

class CallbackGate {
 public:
  // target is called with target_data for every block while the gate is open;
  // output_channels is the stream's interleaved output channel count.
  CallbackGate(PaStreamCallback* target, void* target_data, int output_channels);

  CallbackGate(const CallbackGate&) = delete;
  CallbackGate& operator=(const CallbackGate&) = delete;

  // PortAudio's callback; user_data is the gate.
  static int pa_callback(const void* input, void* output, unsigned long frames,
                         const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags status,
                         void* user_data);

  // Calls passed on so far.
  std::uint64_t calls() const noexcept { return calls_.load(std::memory_order_relaxed); }

  // Calls that came after the gate was shut: the host still calls back, so
  // its server answers.
  std::uint64_t refused_calls() const noexcept {
    return refused_calls_.load(std::memory_order_relaxed);
  }

  // The thread that made the last call, and whether there was one.
  bool called() const noexcept { return called_.load(); }
  pthread_t calling_thread() const noexcept { return calling_thread_.load(); }

  // Closes the gate. True when no call is inside the filter any more (within
  // limit); the live filter's callback is not called again after that.
  bool close(std::chrono::milliseconds limit) noexcept;

 private:
  PaStreamCallback* const target_;
  void* const target_data_;
  const int output_channels_;
  std::atomic<bool> open_{true};
  std::atomic<bool> inside_{false};
  std::atomic<std::uint64_t> calls_{0};
  std::atomic<std::uint64_t> refused_calls_{0};
  std::atomic<pthread_t> calling_thread_{};
  std::atomic<bool> called_{false};
};

}  // namespace ostrel
