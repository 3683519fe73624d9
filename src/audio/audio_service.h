// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <vector>

#include "audio/audio_host.h"
#include "audio/audio_protocol.h"
#include "audio/device_query.h"
#include "audio/outcome.h"
#include "dsp/live_filter.h"
#include "dsp/stream_share.h"

// The audio process's side of the protocol (audio_protocol.h): it sets the
// audio library up, says hello with the device list, then answers the front
// end's commands one at a time (open and start one stream through the live
// filter, stop and close it), and says when the library ended the stream on
// its own. It knows nothing of texts for the user, deadlines or retries: a
// call that never returns is the front end's to notice.
//
// Threads: run() and finish() on the process's main thread; the audio thread
// runs only the live filter's process(), through the host's callback.
namespace ostrel {

class AudioService {
 public:
  // How often the main thread asks the library whether the stream still runs.
  static constexpr int watch_interval_ms = 100;

  AudioService(AudioHost& host, StreamShare& share, int socket) noexcept;
  AudioService(const AudioService&) = delete;
  AudioService& operator=(const AudioService&) = delete;

  // Initialises the host and serves commands until the socket closes.
  void run();
  // Stops and closes a stream still open and lets go of the library. The
  // caller bounds it (the program sets an alarm): the library may wait on a
  // server that has gone.
  void finish();

 private:
  void serve(const audio_protocol::AudioMessage& command, int passed_fd);
  void open(const audio_protocol::AudioMessage& command, int coeffs_fd);
  // A lean stream's period and the request's buffering and latencies for it;
  // asked: the period the front end asked for, 0 for the server's.
  unsigned long plan_period(HostStreamRequest& request, const DeviceDescription& input,
                            const DeviceDescription& output, unsigned long asked);
  void stop();
  // Stops and closes the stream, if there is one; the stop's and the close's
  // errors go into `stopped`.
  void release(audio_protocol::AudioMessage& stopped);
  void watch();
  void send(const audio_protocol::AudioMessage& message) noexcept;
  void refuse(Refusal refusal, const std::string& text, int device);

  AudioHost& host_;
  StreamShare& share_;
  int socket_;
  bool initialised_ = false;
  DeviceQuery devices_;
  LiveFilter filter_;
  HostStream stream_ = nullptr;
  double stream_rate_ = 0.0;
  // The stream was started and not yet reported lost.
  bool running_ = false;
};

// Reads `taps` doubles from a memfd of exactly that size; empty when the
// descriptor holds anything else.
std::vector<double> read_coefficients(int fd, std::uint64_t taps);

}  // namespace ostrel
