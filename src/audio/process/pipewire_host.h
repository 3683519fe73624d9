// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

#include "audio/process/audio_host.h"

// The audio host of the audio process on a PipeWire server, through
// libpipewire itself rather than an ALSA device: the stream is one filter node
// in the graph (pw_filter), with two input and two output ports of the graph's
// own format (32-bit float, one channel each, at the graph's rate), that the
// graph runs in its own cycle between the node it takes its sound from and the
// node it plays into, so that nothing is added to the filter's own delay. The
// node tells the graph that delay (its ProcessLatency).
//
// One filter node rather than a pair of streams (a capture stream that
// triggers a playback stream, as PipeWire's filter-chain does): the node's
// inputs and outputs are processed in one call of one cycle, with no adapter
// converting formats and no second node to wake, and PipeWire 0.3.65 tells
// the graph a filter node's ProcessLatency, not a stream's. Beside
// filter-chain with the same taps, it comes out as early and costs no more
// (bench/live/pipewire-versus-filter-chain.sh).
//
// Where the node's ports go: the host links them itself, by channel, to the
// devices asked for, or to WirePlumber's default source and sink, which it
// follows as they change (the node has no media class of its own, so that
// WirePlumber leaves it alone). For --sink and --source, the host makes a
// virtual device of PipeWire's own (a null sink, or a virtual source) that
// lives as long as this process's connection, and puts the filter between it
// and the other device. A link that someone else removes stays removed until
// the device at that end changes.
//
// Threads: the audio process's main thread makes every call of the seam, each
// under the lock of the host's loop thread (pw_thread_loop), which runs the
// registry, the defaults and the links; a call waits on that thread for at most
// a few seconds. The graph's data thread runs only the stream's callback
// (real-time safe: no allocation, no lock, no system call). See audio_host.h.
namespace ostrel {

class PipeWireHost final : public AudioHost {
 public:
  // stream: the audio process's host; probe: a connection that only asks
  // whether a server answers.
  enum class Role { stream, probe };
  explicit PipeWireHost(Role role = Role::stream) noexcept;
  ~PipeWireHost() override;
  PipeWireHost(const PipeWireHost&) = delete;
  PipeWireHost& operator=(const PipeWireHost&) = delete;

  // Whether a PipeWire server answers here (this process's environment), for
  // the choice of host; connects and lets go again. Main thread.
  static bool server_answers();

  std::string name() const override { return "pipewire"; }
  bool hands_on_cycles() const override { return true; }
  int initialise() override;
  int terminate() override;
  std::string error_text(int error) override;
  DeviceQuery query_devices() override;
  int open(const HostStreamRequest& request, HostStream* stream) override;
  unsigned long server_period() override;
  StreamLatency latency(HostStream stream) override;
  double running_rate(HostStream stream) override;
  int start(HostStream stream) override;
  int stop(HostStream stream) override;
  int close(HostStream stream) override;
  int is_active(HostStream stream) override;
  void tell_latency(HostStream stream, std::uint32_t frames) override;

  struct Session;

 private:
  Role role_;
  std::unique_ptr<Session> session_;
};

}  // namespace ostrel
