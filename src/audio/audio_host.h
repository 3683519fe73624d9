// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <portaudio.h>
#include <pthread.h>

#include <memory>
#include <string>

#include "audio/device_query.h"

// The seam between a live stream's life (LiveStream) and the audio library.
// PortAudioHost is the one implementation that calls PortAudio; tests put a
// scripted host behind it (a stop that never returns, a close that fails, a
// stream that stops calling back). The calls mirror PortAudio's and return its
// error codes (paNoError on success), so that the seam adds no meaning of its own.
//
// Threads: LiveStream makes every call that may wait on a sound server
// (initialise, terminate, open, start, stop, abort, close) on a helper thread of
// its own with a deadline (bounded_call.h), never on the thread that drives it;
// an implementation must therefore allow a call on any one thread at a time, and
// must never assume a call returns. The rest (device list, is_active,
// jack_server_lost, error_text) only read what the library already holds and
// run on the driving thread. None of them is real-time safe; the audio thread
// only runs the callback handed to open().
namespace ostrel {

using HostStream = void*;  // PaStream* for PortAudio

// What open() needs: two stereo float directions, one callback for every block.
struct HostStreamRequest {
  int input_device = 0;
  int output_device = 0;
  double sample_rate = 48000.0;
  unsigned long frames_per_buffer = 2048;
  double input_latency = 0.0;   // seconds, suggested
  double output_latency = 0.0;  // seconds, suggested
  PaStreamCallback* callback = nullptr;
  void* callback_data = nullptr;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;

  // Sets the library up (and, for PortAudio, routes ALSA's and JACK's own
  // messages away from standard error first); may wait on every sound server
  // it probes.
  virtual int initialise() = 0;
  // Closes every stream still open and lets go of the library; may wait on a
  // server.
  virtual int terminate() = 0;
  // The library's text for an error code, with the host API's own words when
  // the host reported it.
  virtual std::string error_text(int error) = 0;

  // The devices of the last initialise, with their default rates and latencies.
  virtual DeviceQuery query_devices() = 0;

  virtual int open(const HostStreamRequest& request, HostStream* stream) = 0;
  virtual int start(HostStream stream) = 0;
  virtual int stop(HostStream stream) = 0;
  virtual int abort(HostStream stream) = 0;
  virtual int close(HostStream stream) = 0;
  // 1 while the stream runs, 0 when not, negative on an error. Reads a flag;
  // never waits on the server.
  virtual int is_active(HostStream stream) = 0;

  // Whether JACK's server shut down a client of this process: from then on the
  // library's JACK back end must not be handed a stream or terminated.
  virtual bool jack_server_lost() = 0;

  // Cancels the thread that ran the stream's callback (a PortAudio ALSA thread;
  // see LiveStream's lost-stream release, the one caller).
  virtual void cancel_callback_thread(pthread_t thread) = 0;
};

// The PortAudio implementation. Constructing it calls nothing; LiveStream
// initialises it.
std::unique_ptr<AudioHost> make_portaudio_host();

}  // namespace ostrel
