// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <portaudio.h>

#include <map>
#include <memory>

#include "audio/process/audio_host.h"

// The audio host of the audio process through PortAudio, the one place that
// calls it: the window's host, and ostrel-live's through JACK or ALSA. Its
// error codes are PortAudio's (paNoError is host_ok). See audio_host.h for the
// threads.
namespace ostrel {

class PortAudioHost final : public AudioHost {
 public:
  // Which of PortAudio's host APIs the device list holds.
  enum class HostApis { all, jack, alsa };

  explicit PortAudioHost(HostApis apis = HostApis::all) noexcept : apis_(apis) {}

  // Whether a JACK server answers (the one JACK_DEFAULT_SERVER names), for the
  // choice of host; never starts one.
  static bool jack_answers();

  std::string name() const override;
  int initialise() override;
  int terminate() override;
  std::string error_text(int error) override;
  DeviceQuery query_devices() override;
  int open(const HostStreamRequest& request, HostStream* stream) override;
  unsigned long server_period() override;
  StreamLatency latency(HostStream stream) override;
  int start(HostStream stream) override;
  int stop(HostStream stream) override;
  int close(HostStream stream) override;
  int is_active(HostStream stream) override;

 private:
  // What a stream's PortAudio callback hands the buffers to.
  struct Callbacks {
    HostBlockCallback block = nullptr;
    HostChannelsCallback channels = nullptr;
    void* data = nullptr;
  };

  HostApis apis_;
  // Of each stream opened and not closed; the audio thread reads its own.
  std::map<HostStream, std::unique_ptr<Callbacks>> callbacks_;
};

}  // namespace ostrel
