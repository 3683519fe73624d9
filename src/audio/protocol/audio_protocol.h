// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The protocol between a front end (the window, ostrel-live) and its audio
// process (ostrel-audio, the only program that links PortAudio).
//
// Channels, set up by the front end when it spawns the process:
// - descriptor 3: one end of a socketpair(AF_UNIX, SOCK_SEQPACKET), so that
//   every message keeps its boundaries. Every message is one AudioMessage.
// - descriptor 4: a memfd holding one StreamShare (dsp/stream_share.h), mapped
//   by both: "Filter Active", the callback's counters and heartbeat, and the
//   analysers' spectra.
// - descriptors 1 and 2: a pipe that the front end reads, so that the audio
//   libraries' own lines never reach the user's terminal raw.
//
// A connection:
//   process -> hello (version), then one device per device, then devices_end
//             (or session_failed with the library's text)
//   front end -> open (devices, rate, filter on, spectra taken, per period and
//             the period asked for; the coefficients as a memfd of `taps`
//             doubles passed with the message)
//   process -> started (the period it filters in, the frames the library
//             buffers to give it, the stream's latencies), or refused
//             (refusal, text, device)
//   ... pushed unasked while the stream plays:
//       lost, when the library ended the stream or a period came that no
//       engine can take without buffering (flag_period_changed);
//       period_changed, when the engine was prepared afresh for a new period
//       of the server and plays on;
//       filter_set, once the filter of a set_filter plays (serial) ...
//   front end -> set_filter (a new filter as a memfd, filter on, serial), no
//             reply but the later filter_set
//   front end -> stop;  process -> stopped (stop and close errors, if any)
// One command at a time, each answered once (set_filter by its filter_set).
// The process ends by itself when the socket closes; a process that misses a
// deadline, whose heartbeat stops while it plays, or that dies, is ended with
// SIGKILL by the front end, and the next connect starts a new one.
//
// Every message is checked on receipt against its kind (well_formed()): a
// message of another size, version or kind, or whose fields break their
// kind's rules, means a peer that is not ours, and the channel counts as
// closed.
namespace ostrel::audio_protocol {

inline constexpr std::uint32_t version = 3;
inline constexpr int socket_fd = 3;
inline constexpr int share_fd = 4;

enum class Kind : std::uint32_t {
  hello = 1,
  device = 2,
  devices_end = 3,
  session_failed = 4,
  open = 10,
  started = 11,
  refused = 12,
  stop = 13,
  stopped = 14,
  set_filter = 15,
  lost = 20,
  period_changed = 21,
  filter_set = 22,
};

inline constexpr std::size_t text_size = 512;

// Plain data: the same bytes on both sides of the socket.
struct AudioMessage {
  Kind kind = Kind::hello;
  std::uint32_t version = audio_protocol::version;
  // open: the devices; device: index in input_device; refused: the device concerned.
  std::int32_t input_device = -1;
  std::int32_t output_device = -1;
  // device: channel counts.
  std::int32_t max_input_channels = 0;
  std::int32_t max_output_channels = 0;
  // refused: an ostrel::Refusal.
  std::int32_t refusal = 0;
  // open: filter_on, spectra_taken, per_period; device: on_jack.
  std::uint32_t flags = 0;
  // open with per_period: the frames per period asked for (0: the server's);
  // started, period_changed: the frames of each block the filter takes;
  // lost with flag_period_changed: the server's new period.
  std::uint32_t period_frames = 0;
  // started: the frames that the library buffers so that the filter gets
  // whole blocks (0: none, each period as it comes).
  std::uint32_t buffered_frames = 0;
  // open: the stream's rate; device: the default rate.
  double sample_rate = 0.0;
  // device: the default high latencies; started: the stream's; seconds.
  double input_latency = 0.0;
  double output_latency = 0.0;
  // open, set_filter: the count of coefficients in the passed memfd (0: none,
  // no descriptor).
  std::uint64_t taps = 0;
  // set_filter, filter_set: the front end's number for the filter.
  std::uint64_t serial = 0;
  // open: the filter's delay in frames, which the stream tells the graph;
  // started: the delay that the stream's node reports.
  std::uint32_t latency_frames = 0;
  // hello: the audio host ("pipewire", "jack", "alsa", "portaudio");
  // device: the name, text2 PipeWire's node name; open: a virtual device's
  // name; refused, session_failed: the library's text; stopped: the stop's
  // error, text2 the close's error.
  char text[text_size] = {};
  char text2[text_size] = {};

  void set_text(const std::string& value) noexcept;
  void set_text2(const std::string& value) noexcept;
  std::string get_text() const;
  std::string get_text2() const;
};

inline constexpr std::uint32_t flag_filter_on = 1U << 0;
inline constexpr std::uint32_t flag_spectra_taken = 1U << 1;
inline constexpr std::uint32_t flag_on_jack = 1U << 2;
// The lean stream of the headless service: filtered per period of the server,
// no block of buffering and no spectra (see PeriodProcessor).
inline constexpr std::uint32_t flag_per_period = 1U << 3;
// lost: the server's period changed (period_frames: the new count).
inline constexpr std::uint32_t flag_period_changed = 1U << 4;
// open: a virtual sink or source of the stream's own (PipeWire), named by text.
inline constexpr std::uint32_t flag_virtual_sink = 1U << 5;
inline constexpr std::uint32_t flag_virtual_source = 1U << 6;
// lost: the graph changed its rate (sample_rate: the new one).
inline constexpr std::uint32_t flag_rate_changed = 1U << 7;

// The most coefficients a filter may have (2^24: 128 MiB of doubles).
inline constexpr std::uint64_t max_taps = std::uint64_t{1} << 24;

// Whether the message keeps its kind's rules: a known kind, texts that end
// within their arrays, devices and channel counts that are not negative, rates
// that are finite and positive, a period that the engine takes, a refusal
// that is one, a filter no longer than max_taps.
bool well_formed(const AudioMessage& message) noexcept;

// In the audio process, first: the socket and the shared region, which the
// spawn handed over at their numbers without close-on-exec, get it again, so
// that no program that the audio libraries start holds them open after the
// audio process has gone (the front end would wait on a socket that never
// closes).
void adopt_channels() noexcept;

// Sends one message, with a descriptor passed along where passed_fd >= 0. Never
// raises SIGPIPE. False when the peer is gone or the socket is full.
bool send_message(int socket, const AudioMessage& message, int passed_fd = -1) noexcept;

// foreign: a message that is not one of ours (another size, version or kind,
// or fields that break its kind's rules); the channel is to be taken for closed.
enum class Received { message, nothing, closed, foreign };
// Reads one message if one is there (a non-blocking socket answers nothing
// otherwise); a passed descriptor lands in *passed_fd (close-on-exec), or -1.
// A message of another size or version, or not well_formed(), is foreign: the
// peer is not one of ours.
Received receive_message(int socket, AudioMessage& message, int* passed_fd = nullptr) noexcept;

}  // namespace ostrel::audio_protocol
