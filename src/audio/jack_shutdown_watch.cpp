// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/jack_shutdown_watch.h"

#include <dlfcn.h>
#include <jack/jack.h>

#include <array>
#include <atomic>
#include <cstddef>

namespace ostrel {
namespace {

std::atomic<bool> server_lost{false};

// One slot per registration: PortAudio registers once per initialisation, and
// the program initialises PortAudio a handful of times at most. A slot is never
// reused, since JACK may still call the hook with it.
struct Registration {
  JackShutdownCallback callback = nullptr;
  void* arg = nullptr;
};
std::array<Registration, 64> registrations;
std::atomic<std::size_t> registrations_used{0};

void shutdown_hook(void* arg) {
  server_lost.store(true);
  const auto* registration = static_cast<const Registration*>(arg);
  if (registration->callback != nullptr) registration->callback(registration->arg);
}

}  // namespace

bool jack_server_lost() noexcept { return server_lost.load(); }

}  // namespace ostrel

extern "C" void jack_on_shutdown(jack_client_t* client, JackShutdownCallback function, void* arg) {
  using Register = void (*)(jack_client_t*, JackShutdownCallback, void*);
  // The libjack function that this definition stands in front of.
  static const auto next = reinterpret_cast<Register>(dlsym(RTLD_NEXT, "jack_on_shutdown"));
  if (next == nullptr) return;
  const std::size_t slot = ostrel::registrations_used.fetch_add(1);
  if (slot >= ostrel::registrations.size()) {
    next(client, function, arg);
    return;
  }
  ostrel::registrations[slot] = ostrel::Registration{function, arg};
  next(client, ostrel::shutdown_hook, &ostrel::registrations[slot]);
}
