// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/audio_host.h"
#include "audio/device_query.h"
#include "audio/stream_watch.h"
#include "dsp/block_processor.h"
#include "dsp/live_filter.h"

// One live stream's whole life, from "these two devices, this filter" to sound
// and back: the audio host's session (initialise, terminate, both bounded), the
// device list, open and start (bounded, off the driving thread), the callback
// gate, the watch over the callback's progress, the lost-stream rules, release,
// and abandoning a stream that will not answer. It knows nothing of who drives
// it and has no texts for the user: it answers with plain values.
//
// How a front end drives it (the window on its timers, ostrel-live in its own
// loop; both on one thread, the "driving thread", which never waits longer than
// the limits below):
//
//   LiveStream live(make_portaudio_host());      // initialises the host, bounded
//   if (!live.session_ok()) ...                  // live.session_error()
//   live.devices(), live.find_input(name), ...   // the host's device list
//   // To connect (after a loss, refresh_devices() first where needs_refresh()):
//   RateCheck rate = live.check_connect(in, out); // the input's default rate
//   Outcome usable = live.check_server(in, out);  // JACK gone for good?
//   ... design into live.filter(): bandpass_coeffs, bp_state_left/right ...
//   Outcome started = live.open_and_start(in, out, rate.sample_rate);
//   // or all of that in one call, for a front end that designed already:
//   Outcome started = live.connect(in, out, rate, coeffs, filter_on);
//   // then every 100 ms or so while connected:
//   for (const LiveEvent& e : live.poll()) ...    // loss, flagged blocks, mute
//   live.disconnect();                            // stop and close, bounded
//   for (const LiveEvent& e : live.take_events()) ... // a stop or close that failed
//
// After a loss (LiveEventKind::lost) the stream is already out of the front
// end's hands; the core releases it at the next poll(), disconnect() or connect,
// or when the front end calls release_lost_stream(). can_reconnect() says
// whether a later connect can work in this process (not after JACK's server
// went away, nor after a call that never returned).
//
// Threads: every member runs on the driving thread. The audio thread only runs
// the gate and the LiveFilter's process(); a helper thread of bounded_call.h
// runs each host call that may wait on a server.
namespace ostrel {

// Why a connect, or a restart of the host, did not go through.
enum class Refusal {
  none,
  session_failed,        // the host could not be initialised: host_error
  server_not_answering,  // initialise, terminate, open or start did not return in time
  wedged,                // an earlier host call never returned: not usable in this process
  jack_lost,             // JACK's server went away: JACK is not usable in this process
  no_input_info,         // no such input device (device)
  no_output_info,        // no such output device (device)
  unusable_rate,         // the input device reports no usable default rate (device)
  open_failed,           // the host refused to open: host_error
  start_failed,          // the host refused to start: host_error
};

struct Outcome {
  Refusal refusal = Refusal::none;
  std::string host_error;  // the host's own text, where it gave one
  int device = -1;         // the device concerned, where one is
  bool ok() const noexcept { return refusal == Refusal::none; }
};

struct RateCheck {
  Outcome outcome;
  std::int64_t sample_rate = 0;  // the input's default rate, truncated; when ok
};

enum class LossReason {
  jack_shut_down,  // the JACK server shut the stream down
  ended,           // the host ended the stream (server gone, device removed)
  stalled,         // no callback for longer than the watch's limit
};

enum class LiveEventKind {
  lost,            // the stream stopped on its own: loss, silent_for
  blocks_flagged,  // blocks with status flags since the last poll: status
  output_muted,    // the processor muted an output that ran away (a feedback loop)
  release_failed,  // a stop or close returned an error: stop_error, close_error
};

struct LiveEvent {
  LiveEventKind kind = LiveEventKind::lost;
  LossReason loss = LossReason::ended;
  std::chrono::duration<double> silent_for{};
  BlockStatus status;
  std::string stop_error;   // empty when the stop succeeded or was not made
  std::string close_error;  // empty when the close succeeded or was not made
};

// Bounds for host calls that wait on a sound server. A live server answers
// within a block period or two; together they keep every connect, disconnect
// and close of a front end well under two seconds.
struct LiveStreamLimits {
  std::chrono::milliseconds initialise{1500};
  std::chrono::milliseconds terminate{1000};
  std::chrono::milliseconds open{1500};
  std::chrono::milliseconds start{1500};
  std::chrono::milliseconds stop{1000};
  std::chrono::milliseconds close{500};
  std::chrono::milliseconds gate{200};
};

class LiveStream {
 public:
  using Clock = StreamWatch::Clock;

  // Initialises the host (bounded by limits.initialise).
  explicit LiveStream(std::unique_ptr<AudioHost> host, LiveStreamLimits limits = {});
  // Releases the stream (also one open but not running); the host is
  // terminated only where that cannot wait on a lost server.
  ~LiveStream();
  LiveStream(const LiveStream&) = delete;
  LiveStream& operator=(const LiveStream&) = delete;

  bool session_ok() const noexcept;
  // Why the session is not usable: the host's text, or a text of the refusal.
  const Outcome& session_outcome() const noexcept;

  // The devices of the last initialise (empty with error set when it failed).
  const DeviceQuery& devices() const noexcept;
  // The index of the device of exactly that name with inputs (outputs).
  std::optional<int> find_input(const QString& name) const;
  std::optional<int> find_output(const QString& name) const;
  const DeviceDescription* device(int index) const;

  // A stream stopped on its own since the devices were listed, and the host
  // can be restarted: refresh_devices() lists what the servers offer now.
  bool needs_refresh() const noexcept;
  // Terminates and initialises the host again, both within the initialise
  // limit; then devices() is renewed. Refused (jack_lost, or wedged) where the
  // host cannot be restarted in this process: JACK's server went away, a stream
  // was abandoned, or a call never returned. A host that did not answer in time
  // is never called again.
  Outcome refresh_devices();
  // Whether a connect can still work in this process.
  bool can_reconnect() const noexcept;

  // The filter the next (or the running) stream's callback uses. A fresh one
  // after a stream was abandoned with the old one.
  LiveFilter& filter() noexcept;
  std::shared_ptr<LiveFilter> shared_filter() const noexcept;

  // Releases a stream left open but not running, and a lost one; refuses when
  // the host is wedged or the input device has no usable default rate.
  RateCheck check_connect(int input_device, int output_device);
  // Refuses a JACK device once JACK's server went away.
  Outcome check_server(int input_device, int output_device);
  // Prepares filter() at sample_rate, then opens and starts the stream (each
  // bounded). On a refusal after a successful open, the stream stays open and
  // not running (as the host left it) until the next release.
  Outcome open_and_start(int input_device, int output_device, std::int64_t sample_rate);
  // All of the above for a front end that designed already: coeffs go into
  // filter() with the steady states, filter_on into its filter_active.
  Outcome connect(int input_device, int output_device, std::int64_t sample_rate,
                  std::span<const double> coeffs, bool filter_on);

  // Whether a stream is open, and whether the host reports it running.
  bool has_stream() const noexcept;
  bool is_active() const;
  HostStream stream() const noexcept;

  // Stops (when the host reports it running) and closes the stream; with
  // close_inactive a stream that is open but not running is closed too. A
  // stream that cannot be handed to the host safely, or whose stop or close
  // does not return in time, is abandoned with its filter.
  void release(bool close_inactive);
  void disconnect() { release(false); }
  // Releases a lost stream now (cancel of the ALSA thread, then stop, then
  // close, each bounded), or abandons it.
  void release_lost_stream();

  // The watch: flagged blocks, a mute, a loss, a lost stream's release, an
  // abandoned JACK stream released once its server answers again. Call it every
  // 100 ms or so while connected.
  std::vector<LiveEvent> poll(Clock::time_point now = Clock::now());
  // The events gathered since the last poll or take, without watching.
  std::vector<LiveEvent> take_events();

  // How many streams were abandoned (left open for good, their filters kept).
  std::size_t abandoned_streams() const noexcept;
  // Whether an abandoned JACK stream waits for its server to answer again, so
  // that poll() can release it: a front end keeps polling while this holds,
  // also when disconnected.
  bool awaits_release() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel
