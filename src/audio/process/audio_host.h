// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "audio/protocol/device_query.h"

// The seam between the audio process's service (AudioService) and the sound
// server's library: PortAudioHost (PortAudio, with its JACK and ALSA host APIs)
// and PipeWireHost (a node of PipeWire's own graph) call a library; tests put a
// scripted host behind it (a call that fails or never returns, a stream that
// ends or stops calling back). Every call returns host_ok or the host's own
// error code, which only error_text() reads. The callbacks are ours: the host
// hands them its buffers, with status flags in PortAudio's bits
// (paInputUnderflow ... paPrimingOutput, whatever the host), which the filter
// counts.
//
// Threads: the audio process's main thread makes every call, one at a time,
// and may wait in any of them as long as the library likes: a call that never
// returns is the front end's to notice (it ends the whole process). The audio
// thread only runs the callback handed to open(). None of them is real-time safe.
namespace ostrel {

using HostStream = void*;  // the host's own stream

inline constexpr int host_ok = 0;

// One block of interleaved stereo. Audio thread; real-time safe.
using HostBlockCallback = void (*)(const float* in, float* out, std::size_t frames,
                                   unsigned long status_flags, void* data) noexcept;
// One period of separate channel buffers as the server hands it: in[c] null
// is silence, out[c] is never null. Audio thread; real-time safe.
using HostChannelsCallback = void (*)(const float* const* in, float* const* out,
                                      std::size_t frames, unsigned long status_flags,
                                      void* data) noexcept;

// What open() needs: two stereo float directions, and one of the two
// callbacks, called with callback_data: interleaved blocks (the window's), or
// each period as separate channels (ostrel-live's; the only one a host that
// hands on the server's own cycles takes).
struct HostStreamRequest {
  int input_device = 0;
  int output_device = 0;
  double sample_rate = 48000.0;
  // PortAudio: the frames per callback; 0, the host's own buffers as they come.
  unsigned long frames_per_buffer = 2048;
  double input_latency = 0.0;   // seconds, suggested (PortAudio)
  double output_latency = 0.0;  // seconds, suggested (PortAudio)
  HostBlockCallback block_callback = nullptr;
  HostChannelsCallback channels_callback = nullptr;
  void* callback_data = nullptr;
  VirtualDevice virtual_device = VirtualDevice::none;
  std::string virtual_name;  // its description, for VirtualDevice::sink or source
  // The delay the filter adds, in frames, which a host that can tells the
  // graph (PipeWire's ProcessLatency).
  std::uint32_t latency_frames = 0;
};

// What an open stream adds to the sound's way, seconds, as the library tells it.
struct StreamLatency {
  double input = 0.0;
  double output = 0.0;
  // The delay the stream's node tells the graph, frames (PipeWire).
  std::uint32_t reported_frames = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;

  // Which host this is, as the hello says it: "pipewire", "jack", "alsa" or
  // "portaudio" (every host API PortAudio has).
  virtual std::string name() const = 0;
  // True where the host hands on each of the server's cycles as it comes, of
  // whatever length the server runs (PipeWire): no period to ask for.
  virtual bool hands_on_cycles() const { return false; }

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
  // The period, in frames, of the server: JACK's, that the library's JACK
  // devices belong to, or PipeWire's quantum now; 0 when there is none or it
  // does not answer.
  virtual unsigned long server_period() = 0;
  virtual StreamLatency latency(HostStream stream) = 0;
  // The rate the server runs the stream at now, where it may change under the
  // stream (PipeWire's graph); 0 where the host cannot tell. Reads a value
  // that the audio thread stores.
  virtual double running_rate(HostStream stream) {
    static_cast<void>(stream);
    return 0.0;
  }
  virtual int start(HostStream stream) = 0;
  virtual int stop(HostStream stream) = 0;
  virtual int close(HostStream stream) = 0;
  // 1 while the stream runs, 0 when not, negative on an error. Reads a flag.
  virtual int is_active(HostStream stream) = 0;
  // Tells the graph the delay the filter now playing adds, frames, where the
  // host tells one (PipeWire's ProcessLatency); nothing elsewhere.
  virtual void tell_latency(HostStream /*stream*/, std::uint32_t /*frames*/) {}
};

}  // namespace ostrel
