// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/callback_gate.h"

#include <cstring>
#include <thread>

namespace ostrel {

CallbackGate::CallbackGate(PaStreamCallback* target, void* target_data, int output_channels)
    : target_(target), target_data_(target_data), output_channels_(output_channels) {}

int CallbackGate::pa_callback(const void* input, void* output, unsigned long frames,
                              const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags status,
                              void* user_data) {
  auto* gate = static_cast<CallbackGate*>(user_data);
  gate->calling_thread_.store(pthread_self(), std::memory_order_relaxed);
  gate->called_.store(true);
  // Announce the call before looking at the gate, and close() shuts the gate
  // before looking for a call (both sequentially consistent): either this call
  // sees the gate shut, or close() sees the call and waits for it.
  gate->inside_.store(true);
  if (!gate->open_.load()) {
    gate->inside_.store(false);
    gate->refused_calls_.fetch_add(1, std::memory_order_relaxed);
    if (output != nullptr) {
      std::memset(output, 0,
                  frames * static_cast<unsigned long>(gate->output_channels_) * sizeof(float));
    }
    return paAbort;
  }
  const int result = gate->target_(input, output, frames, time, status, gate->target_data_);
  gate->calls_.fetch_add(1, std::memory_order_relaxed);
  gate->inside_.store(false);
  return result;
}

bool CallbackGate::close(std::chrono::milliseconds limit) noexcept {
  open_.store(false);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A call takes well under a millisecond; this waits for one at most.
  while (inside_.load()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace ostrel
