// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/jack_shutdown_watch.h"

#include <dlfcn.h>
#include <jack/jack.h>

#include <atomic>
#include <memory>

namespace ostrel {
namespace {

std::atomic<bool> server_lost{false};

struct Registration {
  ShutdownCallback callback = nullptr;
  void* arg = nullptr;
};

void shutdown_hook(void* arg) {
  server_lost.store(true);
  const auto* registration = static_cast<const Registration*>(arg);
  if (registration->callback != nullptr) registration->callback(registration->arg);
}

}  // namespace

bool jack_server_lost() noexcept { return server_lost.load(); }

void register_shutdown_hook(void* client, ShutdownCallback function, void* arg,
                            ShutdownRegistration next) {
  // Never freed: JACK keeps the pointer for as long as the client lives, and a
  // client of a dead server is never closed. A few bytes per initialisation.
  Registration* const kept = std::make_unique<Registration>(Registration{function, arg}).release();
  next(client, shutdown_hook, kept);
}

}  // namespace ostrel

extern "C" void jack_on_shutdown(jack_client_t* client, JackShutdownCallback function, void* arg) {
  using Register = void (*)(jack_client_t*, JackShutdownCallback, void*);
  // The libjack function that this definition stands in front of.
  static const auto next = reinterpret_cast<Register>(dlsym(RTLD_NEXT, "jack_on_shutdown"));
  if (next == nullptr) return;
  static const auto forward = [](void* c, ostrel::ShutdownCallback f, void* a) {
    next(static_cast<jack_client_t*>(c), f, a);
  };
  ostrel::register_shutdown_hook(client, function, arg, forward);
}
