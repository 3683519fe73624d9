// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "audio/process/audio_host.h"
#include "audio/process/live_filter.h"
#include "audio/protocol/audio_protocol.h"
#include "audio/protocol/device_query.h"
#include "audio/protocol/outcome.h"
#include "audio/protocol/stream_share.h"

// The audio process's side of the protocol (audio_protocol.h): it sets the
// audio library up, says hello with the device list, then answers the front
// end's commands one at a time (open and start one stream through the live
// filter, hand a playing per-period stream a new filter, stop and close it),
// and says when the library ended the stream on its own. It knows nothing of
// texts for the user, deadlines or retries: a call that never returns is the
// front end's to notice. A command that fails by an exception (no memory, no
// plan, a period the engine refuses) is answered with a refusal carrying its
// text; none crosses run().
//
// While a per-period stream plays, the main thread also follows the engine:
// when a callback fits no period (the server changed it) it prepares an engine
// for the new period and hands it over without a new stream, or, where no
// period can take the callbacks as they come, reports the stream lost so that
// the front end opens it again with the library's buffering.
//
// Threads: run() and finish() on the process's main thread; the audio thread
// runs only the live filter's process(), through the host's callback, and
// wakes the main thread through an eventfd.
namespace ostrel {

class AudioService {
 public:
  using Clock = std::chrono::steady_clock;
  // How often the main thread asks the library whether the stream still runs.
  static constexpr int watch_interval_ms = 100;
  // Two misfits this close together are one change of the server's period.
  static constexpr std::chrono::seconds misfit_episode{2};

  AudioService(AudioHost& host, StreamShare& share, int socket) noexcept;
  ~AudioService();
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
  void set_filter(const audio_protocol::AudioMessage& command, int coeffs_fd);
  void stop();
  // Stops and closes the stream, if there is one; the stop's and the close's
  // errors go into `stopped`.
  void release(audio_protocol::AudioMessage& stopped);
  void watch();
  // A per-period stream's engine: a new period, a filter that now plays.
  void follow_engine();
  void send(const audio_protocol::AudioMessage& message) noexcept;
  void refuse(Refusal refusal, const std::string& text, int device,
              std::uint64_t serial = 0);
  void lose_for_period(std::uint32_t frames);

  AudioHost& host_;
  StreamShare& share_;
  int socket_;
  int wake_fd_ = -1;
  bool initialised_ = false;
  DeviceQuery devices_;
  LiveFilter filter_;
  HostStream stream_ = nullptr;
  // The stream was started and not yet reported lost.
  bool running_ = false;
  // A per-period stream: its taps (for an engine of a new period), its rate
  // and whether its devices are JACK's.
  bool per_period_ = false;
  std::vector<double> coeffs_;
  std::uint64_t coeffs_serial_ = 0;
  double rate_ = 0.0;
  bool on_jack_ = false;
  // The last filter asked for and not yet reported playing (0: none).
  std::uint64_t pending_serial_ = 0;
  // The delay that filter adds, told to the graph once it plays.
  std::uint32_t pending_latency_ = 0;
  // The last callback that fitted no period, and when.
  std::uint32_t earlier_misfit_ = 0;
  Clock::time_point misfit_at_{};
};

// Reads `taps` doubles from a memfd of exactly that size; empty when the
// descriptor holds anything else.
std::vector<double> read_coefficients(int fd, std::uint64_t taps);

}  // namespace ostrel
