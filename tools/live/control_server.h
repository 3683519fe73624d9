// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "live/control_socket.h"

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The connections of ostrel-live's control socket, served on the program's
// main loop without threads: newline-delimited lines in, one reply line out
// for each request line, and event lines out to the connections that
// subscribed. It knows nothing of JSON; LiveControl reads and answers the
// lines.
//
// What no client can do to the others or to the program:
// - A request line longer than Limits::line_bytes gets Limits::too_long and the
//   connection is closed: the bytes read of one connection never exceed it.
// - A connection gets its replies in the order of its requests: while one is
//   unanswered (a set waits for the new filter to play), its next lines wait.
// - Output waits in a queue of its own per connection. While a connection's
//   queue holds more than Limits::queued_bytes (a client that sends but never
//   reads), its requests wait and the events for it are dropped, so that its
//   memory stays bounded and nobody else waits on it.
// - More than Limits::connections at once: the newest gets Limits::too_many
//   and is closed. A peer of another user is closed unanswered.
// - Every socket is non-blocking; a write that would block waits for the next
//   POLLOUT. Writes never raise SIGPIPE.
//
// Threads: the main loop's thread only. Nothing here is real-time code, and
// the audio thread never meets it.
namespace ostrel::live {

class ControlServer {
 public:
  using ClientId = std::uint64_t;

  struct Limits {
    std::size_t line_bytes = 64 * 1024;
    std::size_t queued_bytes = 64 * 1024;
    std::size_t connections = 64;
    // Sent, as a line, before a connection is closed for a line too long or
    // for too many connections.
    std::string too_long;
    std::string too_many;
  };

  // Called for each request line, without its newline (nor a carriage return
  // before it); blank lines are skipped. Every call must be answered with
  // reply(client, ...), at once or later.
  using RequestHandler = std::function<void(ClientId client, std::string_view line)>;

  ControlServer(std::unique_ptr<ControlSocket> socket, RequestHandler handler, Limits limits);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Appends the descriptors to wait on (the listening socket, then the
  // connections: POLLIN where a request may be read, POLLOUT where output
  // waits). True when there is work already, lines read but not yet handed
  // over: the caller should not sleep in its wait.
  bool watched(std::vector<pollfd>& fds);
  // After the wait, with the revents it set (fds as watched() made them, in
  // any order, with other descriptors beside them): accepts, reads, hands
  // request lines to the handler, writes, closes.
  void serve(std::span<const pollfd> fds);

  // The answer to the client's request (without its newline). A client that
  // has gone is no error: the reply is dropped.
  void reply(ClientId client, std::string_view line);
  // From now on, publish() reaches the client.
  void subscribe(ClientId client);
  // An event line for every subscriber, dropped for one whose queue is full.
  void publish(std::string_view line);
  bool has_subscribers() const noexcept;

  std::size_t connection_count() const noexcept { return connections_.size(); }
  // Bytes held for all connections, read and not handed over or waiting to
  // be written: for the tests of the bounds.
  std::size_t held_bytes() const noexcept;
  const std::string& path() const noexcept { return socket_->path(); }

 private:
  struct Connection;
  void accept_all();
  void read_from(Connection& connection);
  void hand_over_lines(Connection& connection);
  void close_too_long(Connection& connection);
  void queue(Connection& connection, std::string_view line);
  void write_to(Connection& connection);
  void refuse(int fd, const std::string& line);
  bool may_read(const Connection& connection) const noexcept;
  Connection* find(ClientId client) noexcept;
  void sweep();

  std::unique_ptr<ControlSocket> socket_;
  RequestHandler handler_;
  Limits limits_;
  std::vector<std::unique_ptr<Connection>> connections_;
  ClientId next_client_ = 1;
};

}  // namespace ostrel::live
