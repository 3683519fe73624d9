// SPDX-License-Identifier: GPL-3.0-or-later
#include "live/control_client.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace ostrel::live {
namespace {

// The words are views into text, not copies, so they hold only as long as the caller's string
// does. Empty or blank text gives an empty list.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    // The last word has no blank after it, so find_first_of gives npos and min brings it back to
    // the text's length. For "set low=300" the words span 0 to 3 and 4 to 11, and at = 11 ends the
    // loop.
    const std::size_t end = std::min(text.find_first_of(" \t", start), text.size());
    words.push_back(text.substr(start, end - start));
    at = end;
  }
  return words;
}

QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Closes its descriptor on every way out.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// A line that does not parse, or is no object, comes out as an empty object, so callers see
// missing keys and need no error path.
QJsonObject object_of(const std::string& line) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
}

// A reply's "ok"; nullopt for an event (a line without "ok").
std::optional<bool> answer_of(const std::string& line) {
  // An "ok" that is there but is no boolean counts as a refusal. A line that is not JSON has no
  // "ok" either and passes for an event.
  const QJsonValue ok = object_of(line).value(QStringLiteral("ok"));
  if (ok.isUndefined()) return std::nullopt;
  return ok.toBool(false);
}

}  // namespace

std::optional<std::string> request_for_words(std::string_view words, std::string* error) {
  const std::size_t first = words.find_first_not_of(" \t");
  if (first != std::string_view::npos && words[first] == '{') {
    // A newline ends a request on the socket and send_request adds its own, so one inside the text
    // would split it in two. The JSON itself is not checked here.
    if (words.find('\n') != std::string_view::npos) {
      *error = "--send: a JSON request is one line";
      return std::nullopt;
    }
    return std::string(words.substr(first));
  }
  const std::vector<std::string_view> parts = split_words(words);
  const char* const usage = "; give status, set KEY=VALUE..., reload or subscribe";
  if (parts.empty()) {
    *error = std::string("--send: no request") + usage;
    return std::nullopt;
  }
  const std::string_view command = parts.front();
  QJsonObject request{{QStringLiteral("cmd"), q(command)}};
  if (command == "set") {
    for (std::size_t i = 1; i < parts.size(); ++i) {
      // Only the first '=' divides, so a value may be empty or hold further '=' signs; a word that
      // starts with '=' has no key and is refused. A key given twice keeps its last value.
      const std::size_t equals = parts[i].find('=');
      if (equals == std::string_view::npos || equals == 0) {
        *error = "--send: '" + std::string(parts[i]) + "' is not KEY=VALUE (low=300, active=off)";
        return std::nullopt;
      }
      const QString key = q(parts[i].substr(0, equals));
      const std::string_view value = parts[i].substr(equals + 1);
      if (key == QLatin1String("active") && (value == "on" || value == "true")) {
        request.insert(key, true);
      } else if (key == QLatin1String("active") && (value == "off" || value == "false")) {
        request.insert(key, false);
      } else {
        // A text, for the server to read as the settings file's.
        request.insert(key, q(value));
      }
    }
  } else if (command == "status" || command == "reload" || command == "subscribe") {
    if (parts.size() > 1) {
      *error = "--send: " + std::string(command) + " takes nothing after it";
      return std::nullopt;
    }
  } else {
    *error = "--send: unknown request '" + std::string(command) + "'" + usage;
    return std::nullopt;
  }
  // Compact output has no line breaks, which keeps the request to one line: "set low=300" becomes
  // {"cmd":"set","low":"300"}.
  return QJsonDocument(request).toJson(QJsonDocument::Compact).toStdString();
}

int send_request(const std::string& path, const std::string& request, std::ostream& out,
                 std::ostream& err, std::chrono::milliseconds patience) {
  const auto fail = [&err, &path](const std::string& why) {
    err << "ostrel-live: " << path << ": " << why << '\n';
    return 1;
  };
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The length must stay below the array's size so that the zeroed address keeps a terminating
  // zero after the path.
  if (path.empty() || path.size() >= sizeof address.sun_path) return fail("too long for a socket's path");
  std::memcpy(address.sun_path, path.data(), path.size());
  Descriptor socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (socket.fd < 0) return fail(std::strerror(errno));
  if (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Building the message may change errno, so it is kept first; the hint below tests it again.
    const int error = errno;
    return fail(std::string("cannot connect: ") + std::strerror(error) +
                (error == ENOENT || error == ECONNREFUSED ? " (is ostrel-live running?)" : ""));
  }
  const std::string line = request + '\n';
  for (std::size_t sent = 0; sent < line.size();) {
    // With MSG_NOSIGNAL a server that has gone gives an error to report instead of a SIGPIPE that
    // ends the process. A send may take only part of the line, so the loop goes on from sent.
    const ssize_t count = ::send(socket.fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return fail(std::string("cannot send: ") + std::strerror(errno));
    sent += static_cast<std::size_t>(count);
  }
  // Read back from the request itself, because a subscribe may also have been typed as raw JSON.
  const bool subscribing =
      object_of(request).value(QStringLiteral("cmd")).toString() == QLatin1String("subscribe");

  std::string pending;
  std::optional<bool> answer_ok;
  // Set once, before the loop, so events that arrive ahead of the answer do not extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  std::array<char, 4096> buffer;
  for (;;) {
    int timeout = -1;
    if (!answer_ok) {
      // Rounded up, so that 0.4 ms left still waits 1 ms and does not count as run out. Once the
      // answer is in, the timeout stays -1 and poll waits without limit.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        return fail("no answer within " + std::to_string(patience.count() / 1000) + " s");
      }
      timeout = static_cast<int>(left.count());
    }
    pollfd wait{socket.fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, timeout);
    if (ready < 0 && errno == EINTR) continue;
    // A poll that timed out goes round again, and the deadline check above then reports it.
    if (ready <= 0) continue;
    const ssize_t count = ::read(socket.fd, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    pending.append(buffer.data(), static_cast<std::size_t>(count));
    // A read may bring several lines or part of one. Whole lines are taken off the front, and an
    // unfinished one stays in pending for the next read.
    for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const std::string reply = pending.substr(0, end);
      pending.erase(0, end + 1);
      out << reply << '\n' << std::flush;
      if (!answer_ok) answer_ok = answer_of(reply);
      // A plain request ends at its answer, and so does a refused subscribe. An accepted one reads
      // on until the server closes, and then returns 0 below.
      if (answer_ok && (!subscribing || !*answer_ok)) return *answer_ok ? 0 : 1;
    }
    // Ends a subscription whose output no longer takes what is written, as it would otherwise go
    // on reading for nobody.
    if (!out) return 1;
  }
  if (!answer_ok) return fail("the connection was closed without an answer");
  return *answer_ok ? 0 : 1;
}

}  // namespace ostrel::live
