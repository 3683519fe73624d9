// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <portaudio.h>

#include <memory>
#include <string>

#include "audio/protocol/device_query.h"

// The seam between the audio process's service (AudioService) and the audio
// library. PortAudioHost is the one implementation that calls PortAudio; tests
// put a scripted host behind it (a call that fails or never returns, a stream
// that ends or stops calling back). The calls mirror PortAudio's and return its
// error codes (paNoError on success), so that the seam adds no meaning of its
// own.
//
// Threads: the audio process's main thread makes every call, one at a time,
// and may wait in any of them as long as the library likes: a call that never
// returns is the front end's to notice (it ends the whole process). The audio
// thread only runs the callback handed to open(). None of them is real-time safe.
namespace ostrel {

using HostStream = void*;  // PaStream* for PortAudio

// What open() needs: two stereo float directions, one callback for every block.
struct HostStreamRequest {
  int input_device = 0;
  int output_device = 0;
  double sample_rate = 48000.0;
  // 0 (paFramesPerBufferUnspecified): the host's own buffers as they come.
  unsigned long frames_per_buffer = 2048;
  // Each direction as two channel buffers (the callback gets float* arrays)
  // instead of one interleaved buffer.
  bool non_interleaved = false;
  double input_latency = 0.0;   // seconds, suggested
  double output_latency = 0.0;  // seconds, suggested
  PaStreamCallback* callback = nullptr;
  void* callback_data = nullptr;
};

// What an open stream adds to the sound's way, seconds, as the library tells it.
struct StreamLatency {
  double input = 0.0;
  double output = 0.0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;

  // Sets the library up (and, for PortAudio, routes ALSA's and JACK's own
  // messages away from standard error first); may wait on every sound server
  // it probes.
  virtual int initialise() = 0;
  // Closes every stream still open and lets go of the library.
  virtual int terminate() = 0;
  // The library's text for an error code, with the host API's own words when
  // the host reported it.
  virtual std::string error_text(int error) = 0;

  // The devices of the last initialise, with their default rates and latencies.
  virtual DeviceQuery query_devices() = 0;

  virtual int open(const HostStreamRequest& request, HostStream* stream) = 0;
  // The period, in frames, of the JACK server that the library's JACK devices
  // belong to; 0 when there is none or it does not answer.
  virtual unsigned long server_period() = 0;
  virtual StreamLatency latency(HostStream stream) = 0;
  virtual int start(HostStream stream) = 0;
  virtual int stop(HostStream stream) = 0;
  virtual int close(HostStream stream) = 0;
  // 1 while the stream runs, 0 when not, negative on an error. Reads a flag.
  virtual int is_active(HostStream stream) = 0;
};

}  // namespace ostrel
