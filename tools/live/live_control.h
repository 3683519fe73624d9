// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "live/control_server.h"
#include "live/control_socket.h"
#include "live/live_service.h"

#include <poll.h>

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// ostrel-live's control socket on its service: reads each request line
// (control_request.h), has the service do it and answers it (control_reply.h);
// sends its subscribers the service's events as they happen and the levels at
// each tick. A set and a reload are answered once their filter plays, and the
// connection's next request waits until then.
//
// Threads: the main loop's alone, as the service's; the audio thread never
// meets any of it (the peaks and counters are read from the shared region).
namespace ostrel::live {

class LiveControl {
 public:
  using Clock = LiveService::Clock;

  // Serves socket for service, which must outlive this object. Sets the
  // service's event sink.
  LiveControl(LiveService& service, std::unique_ptr<ControlSocket> socket,
              ControlServer::Limits limits = default_limits());
  ~LiveControl();
  LiveControl(const LiveControl&) = delete;
  LiveControl& operator=(const LiveControl&) = delete;

  // The loop's wait: see ControlServer::watched() and serve(). ready() returns
  // an exit status when a reload asked for by a client ends the program.
  bool watched(std::vector<pollfd>& fds) { return server_.watched(fds); }
  std::optional<int> ready(std::span<const pollfd> fds);

  // At each of the service's ticks (about every 100 ms): the levels since the
  // last take, to the subscribers; nothing taken while there are none, so
  // that a status still reports the peaks since the one before.
  void tick();

  const ControlServer& server() const noexcept { return server_; }

  // 64 KiB a line and a queue, 64 connections, and the lines for the two
  // refusals.
  static ControlServer::Limits default_limits();

 private:
  void request(ControlServer::ClientId client, std::string_view line);

  LiveService& service_;
  ControlServer server_;
  std::optional<int> exit_status_;
};

}  // namespace ostrel::live
