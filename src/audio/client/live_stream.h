// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/client/audio_process.h"
#include "audio/protocol/device_query.h"
#include "audio/protocol/outcome.h"
#include "audio/client/stream_watch.h"
#include "dsp/block_processor.h"
#include "dsp/spectrum_ring.h"

// One live stream's whole life seen from a front end, from "these two devices,
// this filter" to sound and back. The sound itself runs in an audio process of
// its own (audio_process.h, ostrel-audio), the only code that links the audio
// library: whatever the library does when a sound server goes away (spin, hang,
// abort, flood its standard error), that process is ended whole and the next
// connect starts a new one, with a fresh library. This class keeps the rules:
// the deadlines, the watch over the heartbeat, the lost-stream rules, and the
// events that the front ends turn into boxes and lines. It has no texts for
// the user beyond refusal_text() and event_line().
//
// How a front end drives it (the window on its timers, ostrel-live in its own
// loop; both on one thread, the "driving thread", which never waits longer than
// the limits below):
//
//   LiveStream live;                              // starts an audio process
//   if (!live.session_ok()) ...                   // live.session_outcome()
//   live.devices(), live.find_input(name), ...    // its device list
//   // After a loss, needs_refresh(): refresh_devices() starts a new process.
//   RateCheck rate = live.check_connect(in, out); // the input's default rate
//   Outcome started = live.connect(in, out, rate.sample_rate, coeffs, filter_on);
//   live.set_filter_active(on);                   // at any time
//   // then every 100 ms or so while connected:
//   for (const LiveEvent& e : live.poll()) ...    // loss, flagged blocks, mute, ...
//   live.change_filter(coeffs, serial);           // a per-period stream's new filter
//   live.take_spectra(input_ring, output_ring);   // the analysers' spectra
//   live.disconnect();                            // stop and close, bounded
//   for (const LiveEvent& e : live.take_events()) ... // a stop or close that failed
//
// Threads: every member runs on the driving thread.
namespace ostrel {

struct RateCheck {
  Outcome outcome;
  std::int64_t sample_rate = 0;  // the input's default rate, truncated; when ok
};

enum class LossReason {
  jack_shut_down,  // the library ended a stream on JACK
  ended,           // the library ended the stream (server gone, device removed)
  stalled,         // no block for longer than the watch's limit
  process_ended,   // the audio process ended (process_end says how)
  period_changed,  // the server changed its period under a stream filtered per period
  rate_changed,    // the graph changed its rate under the stream (PipeWire)
  server_gone,     // the PipeWire server went away
};

enum class LiveEventKind {
  lost,            // the stream stopped on its own: loss, silent_for
  blocks_flagged,  // blocks with status flags since the last poll: status
  output_muted,    // the processor muted an output that ran away (a feedback loop)
  release_failed,  // a stop or close returned an error: stop_error, close_error
  library_output,  // at a loss: the audio library printed library_lines lines
  input_not_finite,  // blocks whose input held NaN or infinity played silence:
                     // nonfinite_blocks, at most one event a second
  period_changed,  // the server's period changed and the filter plays on at
                   // period_frames, without a new stream
  filter_changed,  // the filter of change_filter(serial) plays
  filter_refused,  // the filter of change_filter(serial) was refused: host_error
};

struct LiveEvent {
  LiveEventKind kind = LiveEventKind::lost;
  LossReason loss = LossReason::ended;
  std::chrono::duration<double> silent_for{};
  std::string process_end;  // process_ended: "signal 6", "exit status 1"
  BlockStatus status;
  std::string stop_error;   // empty when the stop succeeded or was not made
  std::string close_error;  // empty when the close succeeded or was not made
  std::uint64_t library_lines = 0;
  std::string first_library_line;
  // lost by period_changed: the server's new period; period_changed: the
  // filter's new period.
  std::uint32_t period_frames = 0;
  std::uint64_t nonfinite_blocks = 0;
  std::uint64_t serial = 0;  // filter_changed, filter_refused
  std::string host_error;    // filter_refused: why
  std::int64_t sample_rate = 0;  // lost by rate_changed: the graph's new rate
};

// How the audio process cuts the sound for the filter.
struct StreamBlocks {
  // false: blocks of BlockProcessor::block_frames, with the analysers' spectra
  // (the window). true: each period of the sound server as it comes, no block
  // of buffering and no spectra (the headless service).
  bool per_period = false;
  // per_period: the frames per period asked for, from 16 to 8192
  // (LiveConvolver::accepts_period()); 0 for the server's own.
  std::uint32_t period_frames = 0;
};

// What a stream on PipeWire makes of its node in the graph.
struct StreamNode {
  // A virtual sink (the stream's input) or source (its output) of its own,
  // under this description.
  VirtualDevice virtual_device = VirtualDevice::none;
  std::string virtual_name;
  // The delay the filter adds, frames, which the node tells the graph.
  std::uint32_t latency_frames = 0;
};

// The callback's counters, as the shared region holds them.
struct StreamCounters {
  std::uint64_t blocks = 0;
  std::uint64_t flagged_blocks = 0;
  std::uint64_t flagged_by_kind[status_flag_kinds] = {};
  std::uint64_t mutes = 0;
  std::uint64_t nonfinite_blocks = 0;
  float input_peak = 0.0F;
  float output_peak = 0.0F;
  std::chrono::nanoseconds last_callback{};
  std::chrono::nanoseconds longest_callback{};
};

// The largest absolute sample of each channel ([left, right]) since the last take.
struct StreamPeaks {
  float input[share_channels] = {};
  float output[share_channels] = {};
};

// Builds with a sanitizer run every call many times slower, the audio process
// included; the deadlines are stretched by this much there (as the test presets
// stretch their own bounds).
#if defined(__SANITIZE_THREAD__)
inline constexpr int slow_build_scale = 5;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int slow_build_scale = 3;
#else
inline constexpr int slow_build_scale = 1;
#endif

// How long the driving thread waits for the audio process at the most. A live
// server answers within a block period or two; the library's start-up probes
// every host API. Together they keep every connect, disconnect and close of a
// front end within a few seconds, however the library behaves.
struct LiveStreamLimits {
  std::chrono::milliseconds hello{3000};   // spawn to the device list
  std::chrono::milliseconds open{3000};    // open and start
  // Stop and close. A live server stops a stream within a block period or
  // two; a stop that takes longer is met on a server that went away, where the
  // process is ended anyway, so that a close or SIGTERM ends well within 2 s.
  std::chrono::milliseconds stop{1000};
  std::chrono::milliseconds finish{500};   // the process's own end after the socket closes
  std::chrono::milliseconds reap{1000};    // a killed process's end
};

// Where a connection stands.
enum class ConnectionState {
  no_process,  // none runs: the next connect or refresh starts one
  ready,       // a process with its device list, no stream
  playing,     // a stream started
  lost,        // the stream stopped on its own; its process was ended
};

class LiveStream {
 public:
  using Clock = StreamWatch::Clock;

  // Starts the audio process and takes its device list (bounded by limits.hello).
  explicit LiveStream(AudioProcessLaunch launch = {}, LiveStreamLimits limits = {},
                      BlockProcessor::Spectra spectra = BlockProcessor::Spectra::taken);
  // Stops the stream (bounded) and lets the process go.
  ~LiveStream();
  LiveStream(const LiveStream&) = delete;
  LiveStream& operator=(const LiveStream&) = delete;

  ConnectionState state() const noexcept { return state_; }

  bool session_ok() const noexcept { return session_.ok(); }
  const Outcome& session_outcome() const noexcept { return session_; }

  // The devices of the last audio process (empty with error set when it failed).
  const DeviceQuery& devices() const noexcept { return devices_; }
  std::optional<int> find_input(const std::string& name) const;
  std::optional<int> find_output(const std::string& name) const;
  const DeviceDescription* device(int index) const;

  // The process that listed the devices has gone (a loss, a missed deadline),
  // or no stream has played since a loss: refresh_devices() starts a new one
  // and lists what the servers offer now. It stays so until a stream plays
  // again, since a server may come back between two tries.
  bool needs_refresh() const noexcept {
    return stale_ || state_ == ConnectionState::no_process || state_ == ConnectionState::lost;
  }
  Outcome refresh_devices();

  // The input device's default rate, or why there is none.
  RateCheck check_connect(int input_device, int output_device) const;
  // Opens and starts a stream through the filter of these coefficients (empty:
  // the sound passes as it is), "Filter Active" set to filter_on.
  Outcome connect(int input_device, int output_device, std::int64_t sample_rate,
                  std::span<const double> coeffs, bool filter_on);
  void set_filter_active(bool on) noexcept;
  // Hands a new filter (coeffs empty: the sound passes as it is) to a playing
  // stream filtered per period: the audio process prepares it off the audio
  // thread, warms it up beside the one that plays and cross-fades to it, with
  // no gap. A later poll() says filter_changed with this serial once it plays
  // (or filter_refused). False when no such stream plays or the process is gone.
  // latency_frames: the delay the new filter adds, which a host that tells the
  // graph one (PipeWire) tells once it plays.
  bool change_filter(std::span<const double> coeffs, std::uint64_t serial,
                     std::uint32_t latency_frames = 0);
  // For the connects from now on.
  void set_blocks(StreamBlocks blocks) noexcept { blocks_ = blocks; }
  void set_node(StreamNode node) { node_ = std::move(node); }
  // The arguments of the audio processes started from now on.
  void set_launch_arguments(std::vector<std::string> arguments) {
    launch_.arguments = std::move(arguments);
  }
  // The audio host that the last audio process said it runs ("pipewire",
  // "jack", "alsa", "portaudio"); empty before one said so.
  const std::string& host_name() const noexcept { return host_name_; }

  bool is_active() const noexcept { return state_ == ConnectionState::playing; }
  // The frames of each block the filter takes, and the latencies that the
  // library reports for the stream (seconds): of the last stream started.
  std::uint32_t stream_period() const noexcept { return stream_period_; }
  // The frames that the library buffers to hand the filter whole blocks (0:
  // none, each period as it comes): added to the sound's delay.
  std::uint32_t buffered_frames() const noexcept { return buffered_frames_; }
  double input_latency() const noexcept { return input_latency_; }
  double output_latency() const noexcept { return output_latency_; }
  // The delay that the last stream's node reports to the graph, frames.
  std::uint32_t reported_latency() const noexcept { return reported_latency_; }

  // Stops and closes the stream within limits.stop; a process that does not
  // answer in time is ended.
  void disconnect();

  // The watch: flagged blocks, a mute, a loss (the process is then ended, and
  // its library's output summed up once). Every 100 ms or so while connected.
  std::vector<LiveEvent> poll(Clock::time_point now = Clock::now());
  // The events gathered since the last poll or take, without watching.
  std::vector<LiveEvent> take_events();

  // Appends the spectra that the callback left since the last take (the rings
  // keep their newest entries); how many pairs.
  std::size_t take_spectra(SpectrumRing& input, SpectrumRing& output);
  // Drops the spectra not yet taken.
  void skip_spectra();

  // The callback's counters of the current (or last) stream.
  StreamCounters counters() const noexcept;
  // The peaks of each channel since the last take (zeros while no stream plays).
  StreamPeaks take_peaks() noexcept;
  // How many audio processes were started so far.
  std::uint64_t processes_started() const noexcept { return processes_started_; }
  AudioProcess& process() noexcept { return process_; }

 private:
  Outcome start_process();
  void lose(LossReason reason, std::string process_end = {}, std::uint32_t period_frames = 0,
            std::int64_t sample_rate = 0);
  void end_process();
  void gather();

  AudioProcessLaunch launch_;
  LiveStreamLimits limits_;
  BlockProcessor::Spectra spectra_;
  StreamBlocks blocks_;
  StreamNode node_;
  std::string host_name_;
  std::uint32_t stream_period_ = 0;
  std::uint32_t reported_latency_ = 0;
  std::uint32_t buffered_frames_ = 0;
  double input_latency_ = 0.0;
  double output_latency_ = 0.0;
  AudioProcess process_;
  ConnectionState state_ = ConnectionState::no_process;
  Outcome session_;
  DeviceQuery devices_;
  bool on_jack_ = false;
  bool stale_ = false;
  bool filter_on_ = false;
  StreamWatch watch_;
  std::vector<LiveEvent> events_;
  StreamCounters last_counters_;
  // What the events have reported so far of the counters.
  std::uint64_t reported_flagged_ = 0;
  std::uint64_t reported_by_kind_[status_flag_kinds] = {};
  std::uint64_t reported_mutes_ = 0;
  std::uint64_t reported_nonfinite_ = 0;
  // Input that is not finite is said at most once a second.
  Clock::time_point nonfinite_said_at_{};
  std::uint64_t processes_started_ = 0;
};

}  // namespace ostrel
