// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "audio/process/audio_host.h"

// The audio host of the audio process: PortAudio itself, the one place that
// calls it. See audio_host.h for the threads.
namespace ostrel {

class PortAudioHost final : public AudioHost {
 public:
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
};

}  // namespace ostrel
