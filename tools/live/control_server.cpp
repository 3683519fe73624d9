// SPDX-License-Identifier: GPL-3.0-or-later
#include "live/control_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>

namespace ostrel::live {
namespace {

constexpr std::size_t read_chunk = 16 * 1024;

// A line's end: the newline, and a carriage return before it.
std::string_view without_line_end(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool blank(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; });
}

}  // namespace

struct ControlServer::Connection {
  ClientId id = 0;
  int fd = -1;
  // Read and not yet handed over, from in_start on.
  std::string in;
  std::size_t in_start = 0;
  // Waiting to be written, from written on.
  std::string out;
  std::size_t written = 0;
  bool awaiting = false;    // a request handed over and not yet answered
  bool subscribed = false;
  bool read_end = false;    // the peer will send no more
  bool dead = false;        // close at the next sweep

  std::size_t queued() const noexcept { return out.size() - written; }
  std::string_view unread() const noexcept { return std::string_view(in).substr(in_start); }
  bool has_line() const noexcept {
    return unread().find('\n') != std::string_view::npos || (read_end && !unread().empty());
  }
};

ControlServer::ControlServer(std::unique_ptr<ControlSocket> socket, RequestHandler handler,
                             Limits limits)
    : socket_(std::move(socket)), handler_(std::move(handler)), limits_(std::move(limits)) {}

ControlServer::~ControlServer() {
  for (const std::unique_ptr<Connection>& connection : connections_) ::close(connection->fd);
}

bool ControlServer::may_read(const Connection& c) const noexcept {
  return !c.dead && !c.read_end && !c.awaiting && !c.has_line() &&
         c.queued() <= limits_.queued_bytes;
}

bool ControlServer::watched(std::vector<pollfd>& fds) {
  sweep();
  fds.push_back(pollfd{socket_->fd(), POLLIN, 0});
  bool work = false;
  for (const std::unique_ptr<Connection>& c : connections_) {
    short events = 0;
    if (may_read(*c)) events |= POLLIN;
    if (c->queued() > 0) events |= POLLOUT;
    // Also without events: a hang-up or an error is reported anyway, and ends
    // a connection that waits for its answer.
    fds.push_back(pollfd{c->fd, events, 0});
    work = work || (!c->dead && !c->awaiting && c->has_line() &&
                    c->queued() <= limits_.queued_bytes);
  }
  return work;
}

void ControlServer::serve(std::span<const pollfd> fds) {
  for (const pollfd& ready : fds) {
    if (ready.revents == 0) continue;
    if (ready.fd == socket_->fd()) {
      accept_all();
      continue;
    }
    const auto found = std::find_if(connections_.begin(), connections_.end(),
                                    [&](const auto& c) { return c->fd == ready.fd; });
    if (found == connections_.end()) continue;
    Connection& c = **found;
    if ((ready.revents & POLLOUT) != 0) write_to(c);
    if ((ready.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      if (may_read(c)) {
        read_from(c);
      } else if ((ready.revents & (POLLHUP | POLLERR)) != 0) {
        // Gone both ways: nothing written to it can arrive.
        c.dead = true;
      }
    }
  }
  // Index, not iterator: a handler may accept nothing, but reply() and
  // publish() run inside it; none of them adds or removes a connection.
  for (std::size_t i = 0; i < connections_.size(); ++i) hand_over_lines(*connections_[i]);
  sweep();
}

void ControlServer::accept_all() {
  for (;;) {
    const int fd = ::accept4(socket_->fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // EAGAIN: all taken. EMFILE and the like: the next wait tries again.
      return;
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
      ::close(fd);
      continue;
    }
    if (connections_.size() >= limits_.connections) {
      refuse(fd, limits_.too_many);
      continue;
    }
    auto connection = std::make_unique<Connection>();
    connection->id = next_client_++;
    connection->fd = fd;
    connections_.push_back(std::move(connection));
  }
}

void ControlServer::read_from(Connection& c) {
  std::array<char, read_chunk> buffer;
  for (;;) {
    const ssize_t count = ::read(c.fd, buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) c.dead = true;
      return;
    }
    if (count == 0) {
      c.read_end = true;
      return;
    }
    const std::string_view chunk(buffer.data(), static_cast<std::size_t>(count));
    c.in.append(chunk);
    // A line to hand over: read no further until it has been answered, so
    // that what is held of a connection stays bounded.
    if (chunk.find('\n') != std::string_view::npos) return;
    if (c.unread().size() > limits_.line_bytes) {
      close_too_long(c);
      return;
    }
  }
}

void ControlServer::hand_over_lines(Connection& c) {
  while (!c.dead && !c.awaiting && c.queued() <= limits_.queued_bytes) {
    const std::string_view rest = c.unread();
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos && !(c.read_end && !rest.empty())) break;
    const std::string_view taken = end == std::string_view::npos ? rest : rest.substr(0, end);
    if (taken.size() > limits_.line_bytes) {
      close_too_long(c);
      return;
    }
    c.in_start += end == std::string_view::npos ? rest.size() : end + 1;
    const std::string_view line = without_line_end(taken);
    if (blank(line)) continue;
    c.awaiting = true;
    // The handler may answer at once, through reply(); the line stays valid,
    // since in is not touched until the loop goes on.
    handler_(c.id, line);
  }
  if (c.in_start == c.in.size()) {
    c.in.clear();
    c.in_start = 0;
  } else if (c.in_start >= read_chunk) {
    c.in.erase(0, c.in_start);
    c.in_start = 0;
  }
}

void ControlServer::close_too_long(Connection& c) {
  c.in.clear();
  c.in_start = 0;
  queue(c, limits_.too_long);
  // What the peer has sent beyond is read and dropped, as much as a socket's
  // buffer holds: a socket closed with unread input resets the connection,
  // and the peer would lose the line. A peer that keeps sending gets the reset.
  std::array<char, read_chunk> buffer;
  for (int chunk = 0; chunk < 64 && ::read(c.fd, buffer.data(), buffer.size()) > 0; ++chunk) {
  }
  c.dead = true;
}

void ControlServer::queue(Connection& c, std::string_view line) {
  c.out.append(line);
  c.out.push_back('\n');
  write_to(c);
}

void ControlServer::write_to(Connection& c) {
  while (!c.dead && c.written < c.out.size()) {
    const ssize_t count =
        ::send(c.fd, c.out.data() + c.written, c.out.size() - c.written, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (count < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) c.dead = true;
      break;
    }
    c.written += static_cast<std::size_t>(count);
  }
  if (c.written == c.out.size()) {
    c.out.clear();
    c.written = 0;
  } else if (c.written >= read_chunk) {
    c.out.erase(0, c.written);
    c.written = 0;
  }
}

void ControlServer::refuse(int fd, const std::string& line) {
  const std::string text = line + '\n';
  // Once, without waiting: a peer that does not take it gets the close alone.
  [[maybe_unused]] const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(fd);
}

ControlServer::Connection* ControlServer::find(ClientId client) noexcept {
  for (const std::unique_ptr<Connection>& c : connections_) {
    if (c->id == client) return c.get();
  }
  return nullptr;
}

void ControlServer::reply(ClientId client, std::string_view line) {
  Connection* c = find(client);
  if (c == nullptr || c->dead) return;
  c->awaiting = false;
  queue(*c, line);
}

void ControlServer::subscribe(ClientId client) {
  if (Connection* c = find(client)) c->subscribed = true;
}

void ControlServer::publish(std::string_view line) {
  for (const std::unique_ptr<Connection>& c : connections_) {
    if (!c->subscribed || c->dead) continue;
    // A subscriber that does not read loses events rather than growing.
    if (c->queued() > limits_.queued_bytes) continue;
    queue(*c, line);
  }
}

bool ControlServer::has_subscribers() const noexcept {
  return std::any_of(connections_.begin(), connections_.end(),
                     [](const auto& c) { return c->subscribed && !c->dead; });
}

std::size_t ControlServer::held_bytes() const noexcept {
  std::size_t bytes = 0;
  for (const std::unique_ptr<Connection>& c : connections_) bytes += c->in.size() + c->out.size();
  return bytes;
}

void ControlServer::sweep() {
  const auto finished = [](const Connection& c) {
    return c.dead || (c.read_end && !c.awaiting && !c.has_line() && c.queued() == 0);
  };
  std::erase_if(connections_, [&](const std::unique_ptr<Connection>& c) {
    if (!finished(*c)) return false;
    ::close(c->fd);
    return true;
  });
}

}  // namespace ostrel::live
