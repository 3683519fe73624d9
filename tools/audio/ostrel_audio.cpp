// SPDX-License-Identifier: GPL-3.0-or-later
// ostrel-audio: the audio process of the window and of ostrel-live, the only
// program that links PortAudio. A front end starts it with posix_spawn and
// talks to it through the descriptors that audio/audio_protocol.h describes;
// it is not meant to be started by hand.
//
// Usage: ostrel-audio PARENT_PID [--backend pipewire|jack|alsa|auto]
//   Without --backend: PortAudio with every host API it has (the window).
//   auto: PipeWire's own node where a PipeWire server answers, else JACK
//   through PortAudio where a JACK server answers, else ALSA through PortAudio.
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "audio/protocol/audio_protocol.h"
#include "audio/process/audio_service.h"
#include "audio/process/pipewire_host.h"
#include "audio/process/portaudio_host.h"
#include "audio/protocol/stream_share.h"

namespace {

// How long the library may take to let go once the front end has gone.
constexpr unsigned finish_seconds = 2;

ostrel::StreamShare* map_share(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 ||
      static_cast<std::size_t>(status.st_size) != sizeof(ostrel::StreamShare)) {
    return nullptr;
  }
  void* mapped =
      ::mmap(nullptr, sizeof(ostrel::StreamShare), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) return nullptr;
  auto* share = static_cast<ostrel::StreamShare*>(mapped);
  if (share->layout_size != sizeof(ostrel::StreamShare) ||
      share->layout_version != ostrel::stream_share_version) {
    return nullptr;
  }
  return share;
}

// The host that --backend names; null for a name that is none.
std::unique_ptr<ostrel::AudioHost> chosen_host(std::string_view backend) {
  using ostrel::PortAudioHost;
  if (backend == "auto") {
    if (ostrel::PipeWireHost::server_answers()) backend = "pipewire";
    else backend = PortAudioHost::jack_answers() ? "jack" : "alsa";
  }
  if (backend == "pipewire") return std::make_unique<ostrel::PipeWireHost>();
  if (backend == "jack") return std::make_unique<PortAudioHost>(PortAudioHost::HostApis::jack);
  if (backend == "alsa") return std::make_unique<PortAudioHost>(PortAudioHost::HostApis::alsa);
  if (backend.empty()) return std::make_unique<PortAudioHost>();
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const bool backend_given = argc == 4 && std::string_view(argv[2]) == "--backend";
  if (argc != 2 && !backend_given) {
    std::fputs("ostrel-audio: started by the window and ostrel-live, not by hand\n", stderr);
    return 2;
  }
  // Ends with the front end, even while the library holds this thread where
  // the socket's end cannot be seen. The parent may have gone before this line.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (std::to_string(::getppid()) != argv[1]) return 1;
  ostrel::audio_protocol::adopt_channels();

  ostrel::StreamShare* share = map_share(ostrel::audio_protocol::share_fd);
  if (share == nullptr) {
    std::fputs("ostrel-audio: no shared region\n", stderr);
    return 2;
  }
  try {
    const std::unique_ptr<ostrel::AudioHost> host = chosen_host(backend_given ? argv[3] : "");
    if (!host) {
      std::fputs("ostrel-audio: --backend takes pipewire, jack, alsa or auto\n", stderr);
      return 2;
    }
    ostrel::AudioService service(*host, *share, ostrel::audio_protocol::socket_fd);
    service.run();
    // The front end has gone or let go: stop and close, bounded by an alarm,
    // whose default action ends the process.
    ::alarm(finish_seconds);
    service.finish();
  } catch (const std::bad_alloc&) {
    std::fputs("ostrel-audio: out of memory\n", stderr);
    return 1;
  } catch (const std::exception& failure) {
    // The service answers a failing command with a refusal; this is what is
    // left (a failure while setting the library up), said once.
    std::fprintf(stderr, "ostrel-audio: %s\n", failure.what());
    return 1;
  }
  return 0;
}
