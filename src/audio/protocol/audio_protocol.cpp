// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/protocol/audio_protocol.h"

#include "audio/protocol/outcome.h"
#include "dsp/live_convolver.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>

namespace ostrel::audio_protocol {
namespace {

// Checks, sends and receives the fixed-size messages between front end and audio process.
// send_message() writes one AudioMessage per call, with a descriptor attached if asked;
// receive_message() hands one on only when it arrived whole and well_formed() accepts its fields
// for its kind. Texts longer than 511 bytes are cut when set, to leave room for the terminator.
// The functions keep no state between calls.
void copy_text(char (&to)[text_size], const std::string& value) noexcept {
  const std::size_t n = std::min(value.size(), text_size - 1);
  std::memcpy(to, value.data(), n);
  to[n] = '\0';
}

std::string read_text(const char (&from)[text_size]) {
  return std::string(from, ::strnlen(from, text_size));
}

// An array with no zero byte gives 512 here and fails; 511 characters and a zero pass.
bool ends_within(const char (&text)[text_size]) noexcept {
  return ::strnlen(text, text_size) < text_size;
}

// 48000 passes; 0.5, infinity and NaN do not.
bool usable_rate(double rate) noexcept { return std::isfinite(rate) && rate >= 1.0 && rate < 1e15; }

bool usable_latency(double seconds) noexcept { return std::isfinite(seconds) && seconds >= 0.0; }

}  // namespace

bool well_formed(const AudioMessage& m) noexcept {
  // Both texts are checked for every kind, even one that uses neither.
  if (m.version != version || !ends_within(m.text) || !ends_within(m.text2)) return false;
  switch (m.kind) {
    case Kind::hello:
    case Kind::devices_end:
    case Kind::session_failed:
    case Kind::stop:
    case Kind::stopped:
      return true;
    case Kind::device:
      // The default rate as the library reports it, whatever it is: a device
      // with an unusable one is refused at its connect.
      return m.input_device >= 0 && m.max_input_channels >= 0 && m.max_output_channels >= 0;
    case Kind::open: {
      // A virtual sink stands in for the input, a virtual source for the
      // output (never both); it has a name, and no device index.
      const bool sink = (m.flags & flag_virtual_sink) != 0;
      const bool source = (m.flags & flag_virtual_source) != 0;
      // A device index is waived only on the side that the virtual device replaces: a named sink
      // with input_device -1 and output_device 4 passes, while the same message without the flag
      // fails.
      return !(sink && source) && ((!sink && !source) || m.text[0] != '\0') &&
             (sink || m.input_device >= 0) && (source || m.output_device >= 0) &&
             usable_rate(m.sample_rate) &&
             (m.period_frames == 0 || LiveConvolver::accepts_period(m.period_frames)) &&
             m.taps <= max_taps && m.latency_frames <= max_taps;
    }
    case Kind::started:
      return m.period_frames <= (1U << 16) &&
             m.buffered_frames <= (1U << 16) && usable_latency(m.input_latency) &&
             usable_latency(m.output_latency);
    // Refusal::last equals start_failed, so 1 to 8 pass; a refusal added at the end must move last
    // with it.
    case Kind::refused:
      return m.refusal > static_cast<std::int32_t>(Refusal::none) &&
             m.refusal <= static_cast<std::int32_t>(Refusal::last);
    case Kind::set_filter:
      return m.taps <= max_taps;
    case Kind::lost:
      // At most one reason; a new rate is one the filter can be designed at.
      return (m.flags & ~(flag_period_changed | flag_rate_changed)) == 0 &&
             !((m.flags & flag_period_changed) != 0 && (m.flags & flag_rate_changed) != 0) &&
             ((m.flags & flag_rate_changed) == 0 || usable_rate(m.sample_rate));
    case Kind::period_changed:
      return LiveConvolver::accepts_period(m.period_frames);
    case Kind::filter_set:
      return true;
  }
  // The kind arrives as raw bytes, so a value without an enumerator, such as 5, can reach the
  // switch and ends here.
  return false;
}

void adopt_channels() noexcept {
  for (const int fd : {socket_fd, share_fd}) {
    // The present flags are read first so that only FD_CLOEXEC is added; a descriptor that cannot
    // be read is skipped.
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

void AudioMessage::set_text(const std::string& value) noexcept { copy_text(text, value); }
void AudioMessage::set_text2(const std::string& value) noexcept { copy_text(text2, value); }
std::string AudioMessage::get_text() const { return read_text(text); }
std::string AudioMessage::get_text2() const { return read_text(text2); }

bool send_message(int socket, const AudioMessage& message, int passed_fd) noexcept {
  msghdr header{};
  // iovec has no const form; sendmsg only reads the message.
  iovec part{const_cast<AudioMessage*>(&message), sizeof message};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  // CMSG_SPACE counts the padding that the buffer needs, CMSG_LEN below only header and payload.
  // The alignment lets a cmsghdr be written into a char array.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (passed_fd >= 0) {
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr* passed = CMSG_FIRSTHDR(&header);
    passed->cmsg_level = SOL_SOCKET;
    // The receiver gets a duplicate; the sender's own descriptor stays open and stays the caller's
    // to close.
    passed->cmsg_type = SCM_RIGHTS;
    passed->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(passed), &passed_fd, sizeof(int));
  }
  ssize_t sent = -1;
  do {
    sent = ::sendmsg(socket, &header, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(sizeof message);
}

Received receive_message(int socket, AudioMessage& message, int* passed_fd) noexcept {
  // Set first, so that every early return leaves -1 there.
  if (passed_fd != nullptr) *passed_fd = -1;
  msghdr header{};
  iovec part{&message, sizeof message};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  ssize_t got = -1;
  do {
    got = ::recvmsg(socket, &header, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  // An empty socket must be told apart from the other errors, which count as closed.
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Received::nothing;
  int received_fd = -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
      std::memcpy(&received_fd, CMSG_DATA(c), sizeof(int));
    }
  }
  // A longer message is cut to the buffer and can still show the right size, so only MSG_TRUNC
  // reveals it; MSG_CTRUNC means descriptors did not fit. The fields are checked last, once all
  // bytes are known to be there.
  const bool ours = got == static_cast<ssize_t>(sizeof message) &&
                    (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0 &&
                    well_formed(message);
  if (!ours) {
    // The kernel has already installed the descriptor, so it would leak if a rejected message left
    // it open.
    if (received_fd >= 0) ::close(received_fd);
    // 0 is the peer's end of the connection and a negative value an error; a positive size means a
    // message came but was not acceptable.
    return got <= 0 ? Received::closed : Received::foreign;
  }
  // The caller now owns the descriptor; if it gave no place for one, it is closed here.
  if (passed_fd != nullptr) {
    *passed_fd = received_fd;
  } else if (received_fd >= 0) {
    ::close(received_fd);
  }
  return Received::message;
}

}  // namespace ostrel::audio_protocol
