// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/live_stream.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "audio/bounded_call.h"
#include "audio/callback_gate.h"
#include "dsp/bandpass_design.h"

namespace ostrel {
namespace {

// The gate's target: one block through the stream's filter. Audio thread;
// real-time safe.
int filter_callback(const void* indata, void* outdata, unsigned long frames,
                    const PaStreamCallbackTimeInfo* /*time*/, PaStreamCallbackFlags status,
                    void* data) {
  static_cast<LiveFilter*>(data)->process(static_cast<const float*>(indata),
                                          static_cast<float*>(outdata), frames, status);
  return paContinue;
}

// Two blocks of buffering in each direction, or the device's own high-latency
// default when that is larger. The callback's work is bounded well under one
// block period, but a desktop can delay the audio thread by tens of milliseconds
// (a compositor, a page fault, another process's burst); a second block of
// headroom absorbs that without an underflow, and at 2048-frame blocks the added
// delay is small beside the block itself and the filter's own group delay. Under
// JACK the server's period decides the buffering and this value changes nothing.
double suggested_latency(double device_high_latency, std::int64_t rate) {
  const double two_blocks =
      2.0 * static_cast<double>(BlockProcessor::block_frames) / static_cast<double>(rate);
  return std::max(device_high_latency, two_blocks);
}

// A stream left open for good: its host may still call its gate, and through
// the gate (were it open) its filter, so neither is ever freed. A JACK stream
// abandoned while its server was frozen is released (stopped and closed on a
// helper thread) once the server calls back again.
struct Abandoned {
  HostStream stream = nullptr;
  std::unique_ptr<CallbackGate> gate;
  std::shared_ptr<LiveFilter> filter;
  bool on_jack = false;
  std::unique_ptr<BoundedCall> release;
  bool released = false;
};

// Where the abandoned streams of a LiveStream that has gone are kept: until the
// process ends, and past its static destructors, since a host thread may call a
// gate until the very end.
struct Graveyard {
  std::mutex mutex;
  std::vector<Abandoned> entries;
};

Graveyard& graveyard() {
  static Graveyard* const kept = std::make_unique<Graveyard>().release();
  return *kept;
}

Outcome refused(Refusal refusal, std::string host_error = {}, int device = -1) {
  return Outcome{refusal, std::move(host_error), device};
}

}  // namespace

struct LiveStream::Impl {
  // Shared with the helper threads of host calls that did not return in time.
  std::shared_ptr<AudioHost> host;
  LiveStreamLimits limits;
  Outcome session;
  bool initialised = false;
  // A stream was abandoned: the host is never terminated from now on.
  bool held = false;
  // A host call was left running on a thread of its own: the host is in a state
  // nobody knows and is not called again.
  bool wedged = false;
  // A stream stopped on its own since the devices were listed: the list may no
  // longer be what the host would find. It stays stale until a stream runs
  // again, so that every connect until then lists the devices afresh (the server
  // may come back between two attempts).
  bool stale = false;
  DeviceQuery devices;
  std::shared_ptr<LiveFilter> filter = std::make_shared<LiveFilter>();

  HostStream stream = nullptr;
  std::unique_ptr<CallbackGate> gate;
  bool on_jack = false;
  // The stream was started: the watch looks at it.
  bool started = false;
  StreamWatch watch;

  // A stream that stopped on its own and awaits its release.
  HostStream lost_stream = nullptr;
  std::unique_ptr<CallbackGate> lost_gate;
  std::shared_ptr<LiveFilter> lost_filter;

  std::vector<Abandoned> abandoned;
  std::vector<LiveEvent> events;

  std::optional<int> bounded(std::function<int(AudioHost&)> call, std::chrono::milliseconds limit) {
    return call_with_deadline([h = host, call = std::move(call)] { return call(*h); }, limit);
  }

  void wedge() noexcept {
    held = true;
    wedged = true;
  }

  bool can_terminate() const { return initialised && !held && !host->jack_server_lost(); }

  void initialise() {
    const std::optional<int> result =
        bounded([](AudioHost& h) { return h.initialise(); }, limits.initialise);
    if (!result) {
      wedge();
      session = refused(Refusal::server_not_answering);
      devices = DeviceQuery{};
      return;
    }
    if (*result != paNoError) {
      session = refused(Refusal::session_failed, host->error_text(*result));
      devices = DeviceQuery{};
      devices.error = QString::fromStdString(session.host_error);
      return;
    }
    initialised = true;
    session = Outcome{};
    devices = host->query_devices();
  }

  // Keeps a stream (or only a gate, with stream null) with its filter for good;
  // the next connect gets a fresh filter. A gate still open is shut first: its
  // result does not matter, since nothing here is ever freed.
  void abandon(HostStream abandoned_stream, std::unique_ptr<CallbackGate> abandoned_gate,
               const std::shared_ptr<LiveFilter>& used, bool jack) {
    if (abandoned_gate) static_cast<void>(abandoned_gate->close(limits.gate));
    Abandoned entry;
    entry.stream = abandoned_stream;
    entry.gate = std::move(abandoned_gate);
    entry.filter = used;
    entry.on_jack = jack;
    entry.released = abandoned_stream == nullptr;
    abandoned.push_back(std::move(entry));
    if (abandoned_stream != nullptr) held = true;
    if (used == filter) {
      auto fresh = std::make_shared<LiveFilter>();
      fresh->filter_active.store(filter->filter_active.load());
      filter = std::move(fresh);
    }
  }

  void abandon_current() {
    abandon(std::exchange(stream, nullptr), std::move(gate), filter, on_jack);
  }

  void report_release(std::optional<int> stop_result, std::optional<int> close_result) {
    LiveEvent event;
    event.kind = LiveEventKind::release_failed;
    if (stop_result && *stop_result != paNoError) event.stop_error = host->error_text(*stop_result);
    if (close_result && *close_result != paNoError) {
      event.close_error = host->error_text(*close_result);
    }
    if (!event.stop_error.empty() || !event.close_error.empty()) events.push_back(event);
  }

  // What the filter noted since the last look: flagged blocks, a mute.
  void gather() {
    if (const BlockStatus status = filter->take_status(); status.blocks > 0) {
      LiveEvent event;
      event.kind = LiveEventKind::blocks_flagged;
      event.status = status;
      events.push_back(event);
    }
    if (filter->take_muted()) {
      LiveEvent event;
      event.kind = LiveEventKind::output_muted;
      events.push_back(event);
    }
  }

  void lose(LossReason reason) {
    LiveEvent event;
    event.kind = LiveEventKind::lost;
    event.loss = reason;
    event.silent_for = watch.silent_for();
    events.push_back(event);
    stale = true;
    if (on_jack) {
      // JACK's back end waits ten minutes in abort and close once its server is
      // gone or frozen, and then ends the process: the stream is never handed
      // to it again.
      abandon_current();
      return;
    }
    // Released at the next poll, connect or disconnect, so that the front end
    // can show the loss first.
    lost_stream = std::exchange(stream, nullptr);
    lost_gate = std::move(gate);
    lost_filter = filter;
  }

  void release_thawed_jack_streams() {
    for (Abandoned& entry : abandoned) {
      if (entry.released || !entry.on_jack || !entry.gate) continue;
      if (entry.release) {
        if (const std::optional<int> result =
                entry.release->wait_for(std::chrono::milliseconds(0))) {
          entry.released = true;
          entry.release.reset();
          if (*result != paNoError) report_release(std::nullopt, result);
        }
        continue;
      }
      // A call that reached the shut gate means the server answers again. Its
      // stop and close then return; they run on a helper thread all the same,
      // since the server may freeze again at any moment.
      if (wedged || host->jack_server_lost() || entry.gate->refused_calls() == 0) continue;
      HostStream const frozen = entry.stream;
      entry.release = std::make_unique<BoundedCall>([h = host, frozen] {
        static_cast<void>(h->stop(frozen));
        return h->close(frozen);
      });
    }
  }
};

LiveStream::LiveStream(std::unique_ptr<AudioHost> host, LiveStreamLimits limits)
    : impl_(std::make_unique<Impl>()) {
  impl_->host = std::move(host);
  impl_->limits = limits;
  impl_->initialise();
}

LiveStream::~LiveStream() {
  release_lost_stream();
  release(true);
  if (impl_->can_terminate()) {
    static_cast<void>(
        impl_->bounded([](AudioHost& h) { return h.terminate(); }, impl_->limits.terminate));
  }
  if (!impl_->abandoned.empty()) {
    Graveyard& kept = graveyard();
    const std::lock_guard lock(kept.mutex);
    for (Abandoned& entry : impl_->abandoned) {
      // A release still under way goes on by itself (its thread detached); a
      // finished one is joined.
      entry.release.reset();
      kept.entries.push_back(std::move(entry));
    }
  }
}

bool LiveStream::session_ok() const noexcept { return impl_->session.ok(); }
const Outcome& LiveStream::session_outcome() const noexcept { return impl_->session; }
const DeviceQuery& LiveStream::devices() const noexcept { return impl_->devices; }

std::optional<int> LiveStream::find_input(const QString& name) const {
  for (const DeviceDescription& d : impl_->devices.devices) {
    if (d.max_input_channels > 0 && d.name == name) return d.index;
  }
  return std::nullopt;
}

std::optional<int> LiveStream::find_output(const QString& name) const {
  for (const DeviceDescription& d : impl_->devices.devices) {
    if (d.max_output_channels > 0 && d.name == name) return d.index;
  }
  return std::nullopt;
}

const DeviceDescription* LiveStream::device(int index) const {
  return find_device(impl_->devices, index);
}

bool LiveStream::needs_refresh() const noexcept {
  return impl_->stale && !impl_->wedged && !impl_->held && !impl_->host->jack_server_lost();
}

Outcome LiveStream::refresh_devices() {
  Impl& s = *impl_;
  if (s.wedged) return refused(Refusal::wedged);
  if (s.host->jack_server_lost()) return refused(Refusal::jack_lost);
  if (s.held) return refused(Refusal::wedged);
  release_lost_stream();
  release(true);
  if (s.wedged) return refused(Refusal::wedged);
  // Terminate and initialise in one bounded call: together they wait no longer
  // than one initialise may, so a connect after a loss never holds the driving
  // thread longer than an open does. Pa_Initialize on a frozen PipeWire waits in
  // ALSA's pulse plug-in for as long as the server is stopped.
  const bool was_initialised = s.initialised;
  s.initialised = false;
  const std::optional<int> result = s.bounded(
      [was_initialised](AudioHost& h) {
        if (was_initialised) static_cast<void>(h.terminate());
        return h.initialise();
      },
      s.limits.initialise);
  if (!result) {
    s.wedge();
    s.session = refused(Refusal::server_not_answering);
    s.devices = DeviceQuery{};
    return s.session;
  }
  if (*result != paNoError) {
    s.session = refused(Refusal::session_failed, s.host->error_text(*result));
    s.devices = DeviceQuery{};
    s.devices.error = QString::fromStdString(s.session.host_error);
    return s.session;
  }
  s.initialised = true;
  s.session = Outcome{};
  s.devices = s.host->query_devices();
  return s.session;
}

bool LiveStream::can_reconnect() const noexcept {
  return !impl_->wedged && !impl_->host->jack_server_lost();
}

LiveFilter& LiveStream::filter() noexcept { return *impl_->filter; }
std::shared_ptr<LiveFilter> LiveStream::shared_filter() const noexcept { return impl_->filter; }

RateCheck LiveStream::check_connect(int input_device, int output_device) {
  static_cast<void>(output_device);
  Impl& s = *impl_;
  // A stream left open but not running (started never, or failed to start)
  // still holds its devices and its filter: release it before a new one asks
  // for them and before anything it uses is replaced.
  release_lost_stream();
  release(true);
  RateCheck check;
  if (s.wedged) {
    check.outcome = refused(Refusal::wedged);
    return check;
  }
  if (!s.session.ok()) {
    check.outcome = s.session;
    return check;
  }
  const DeviceDescription* input = device(input_device);
  if (input == nullptr) {
    check.outcome = refused(Refusal::no_input_info, {}, input_device);
    return check;
  }
  const double rate = input->default_sample_rate;
  if (!std::isfinite(rate) || std::fabs(rate) >= 1e15) {
    check.outcome = refused(Refusal::unusable_rate, {}, input_device);
    return check;
  }
  check.sample_rate = static_cast<std::int64_t>(rate);
  return check;
}

Outcome LiveStream::check_server(int input_device, int output_device) {
  const DeviceDescription* input = device(input_device);
  const DeviceDescription* output = device(output_device);
  const bool uses_jack =
      (input != nullptr && input->on_jack) || (output != nullptr && output->on_jack);
  if (uses_jack && impl_->host->jack_server_lost()) return refused(Refusal::jack_lost);
  return {};
}

Outcome LiveStream::open_and_start(int input_device, int output_device, std::int64_t sample_rate) {
  Impl& s = *impl_;
  if (s.wedged) return refused(Refusal::wedged);
  const DeviceDescription* input = device(input_device);
  const DeviceDescription* output = device(output_device);
  if (input == nullptr) return refused(Refusal::no_input_info, {}, input_device);
  if (output == nullptr) return refused(Refusal::no_output_info, {}, output_device);
  if (sample_rate <= 0) return refused(Refusal::unusable_rate, {}, input_device);

  s.started = false;
  s.filter->prepare(sample_rate);
  auto gate = std::make_unique<CallbackGate>(&filter_callback, s.filter.get(), 2);
  HostStreamRequest request;
  request.input_device = input_device;
  request.output_device = output_device;
  request.sample_rate = static_cast<double>(sample_rate);
  request.frames_per_buffer = BlockProcessor::block_frames;
  request.input_latency = suggested_latency(input->default_high_input_latency, sample_rate);
  request.output_latency = suggested_latency(output->default_high_output_latency, sample_rate);
  request.callback = &CallbackGate::pa_callback;
  request.callback_data = gate.get();

  // Open and start wait on the sound server; both are bounded, so that a server
  // that stopped answering cannot hold the driving thread.
  auto opened = std::make_shared<HostStream>(nullptr);
  const std::optional<int> open_result = s.bounded(
      [request, opened](AudioHost& h) { return h.open(request, opened.get()); }, s.limits.open);
  if (!open_result) {
    // The stream, if it ever opens, belongs to the thread left waiting; its gate
    // and filter stay alive for good.
    s.wedge();
    s.abandon(nullptr, std::move(gate), s.filter, false);
    return refused(Refusal::server_not_answering);
  }
  if (*open_result != paNoError) {
    return refused(Refusal::open_failed, s.host->error_text(*open_result));
  }
  s.stream = *opened;
  s.gate = std::move(gate);
  s.on_jack = input->on_jack || output->on_jack;

  HostStream const starting = s.stream;
  const std::optional<int> start_result =
      s.bounded([starting](AudioHost& h) { return h.start(starting); }, s.limits.start);
  if (!start_result) {
    s.wedge();
    s.abandon_current();
    return refused(Refusal::server_not_answering);
  }
  if (*start_result != paNoError) {
    return refused(Refusal::start_failed, s.host->error_text(*start_result));
  }
  const double block_seconds =
      static_cast<double>(BlockProcessor::block_frames) / static_cast<double>(sample_rate);
  s.watch.start(Clock::now(), StreamWatch::stall_limit(block_seconds));
  s.started = true;
  s.stale = false;
  return {};
}

Outcome LiveStream::connect(int input_device, int output_device, std::int64_t sample_rate,
                            std::span<const double> coeffs, bool filter_on) {
  release_lost_stream();
  release(true);
  if (impl_->wedged) return refused(Refusal::wedged);
  if (Outcome usable = check_server(input_device, output_device); !usable.ok()) return usable;
  LiveFilter& f = filter();
  f.bandpass_coeffs.assign(coeffs.begin(), coeffs.end());
  if (!f.bandpass_coeffs.empty()) {
    f.bp_state_left = steady_state(f.bandpass_coeffs);
    f.bp_state_right = f.bp_state_left;
  }
  f.filter_active.store(filter_on);
  return open_and_start(input_device, output_device, sample_rate);
}

bool LiveStream::has_stream() const noexcept { return impl_->stream != nullptr; }

bool LiveStream::is_active() const {
  return impl_->stream != nullptr && !impl_->wedged && impl_->host->is_active(impl_->stream) == 1;
}

HostStream LiveStream::stream() const noexcept { return impl_->stream; }

void LiveStream::release(bool close_inactive) {
  Impl& s = *impl_;
  if (s.stream == nullptr) return;
  // A stream on a JACK server that has gone must never reach the host again;
  // nor may any stream once a host call was left running.
  if (s.wedged || (s.on_jack && s.host->jack_server_lost())) {
    s.abandon_current();
    return;
  }
  const bool active = s.host->is_active(s.stream) == 1;
  if (!active && !close_inactive) return;
  HostStream const released = s.stream;
  std::optional<int> stop_result;
  if (active) {
    stop_result = s.bounded([released](AudioHost& h) { return h.stop(released); }, s.limits.stop);
    if (!stop_result) {
      s.wedge();
      s.abandon_current();
      return;
    }
  }
  // The host will not call back once stopped; should a call still be inside the
  // filter all the same, the stream is left open with its filter for good.
  if (!s.gate->close(s.limits.gate)) {
    s.report_release(stop_result, std::nullopt);
    s.abandon_current();
    return;
  }
  // No callback runs any more: the filter engines hand their states back.
  if (active) s.filter->sync_states();
  // The server may have died while the stream stopped: then closing it waits
  // on the dead server too.
  if (s.on_jack && s.host->jack_server_lost()) {
    s.report_release(stop_result, std::nullopt);
    s.abandon_current();
    return;
  }
  const std::optional<int> close_result =
      s.bounded([released](AudioHost& h) { return h.close(released); }, s.limits.close);
  if (!close_result) {
    s.report_release(stop_result, std::nullopt);
    s.wedge();
    s.abandon_current();
    return;
  }
  s.report_release(stop_result, close_result);
  s.stream = nullptr;
  s.gate.reset();
}

void LiveStream::release_lost_stream() {
  Impl& s = *impl_;
  if (s.lost_stream == nullptr) return;
  HostStream const lost = std::exchange(s.lost_stream, nullptr);
  std::shared_ptr<LiveFilter> used = std::move(s.lost_filter);
  // The one thread cancel of the program, and why it is needed and safe.
  //
  // A stream is lost here only through PortAudio's ALSA host API (a JACK stream
  // is abandoned instead). On a device that broke under it, PortAudio 19.6's
  // ALSA callback thread can spin in one of two loops: one notices a stop
  // request but never waits on the device; the other waits on the device but
  // never looks at the stop request. A stop alone (Pa_StopStream sets the
  // request and joins the thread with no time limit) ends only the first; a
  // cancel alone (what Pa_AbortStream does) ends only the second, since that
  // thread disables cancellation everywhere except around its own poll() on
  // the device's descriptors (alsa-lib is not cancel-safe). So the thread is
  // cancelled first, then stopped: whichever way it spins, it ends, and the
  // stop's join returns. The cancel can act only in that poll(), exactly where
  // PortAudio's own abort would act, and the thread is not yet joined (only the
  // stop that follows joins it), so its id is still valid.
  //
  // Neither ends a third loop, measured in about one loss in five through
  // PipeWire: the retry at the error label of PaAlsaStream_WaitForFrames, where
  // a failed xrun recovery jumps back to the recovery again, forever, with no
  // poll() and no look at the stop request. The stop then does not return in
  // time and the stream is abandoned; that thread spins on until the process
  // ends.
  if (s.lost_gate && s.lost_gate->called()) {
    s.host->cancel_callback_thread(s.lost_gate->calling_thread());
  }
  const std::optional<int> stop_result =
      s.bounded([lost](AudioHost& h) { return h.stop(lost); }, s.limits.stop);
  // A stop that did not return, or a call still inside the filter after it
  // did: the stream is left as it is, with its gate and filter, for good.
  if (!stop_result || !s.lost_gate->close(s.limits.gate)) {
    if (stop_result) {
      s.report_release(stop_result, std::nullopt);
    } else {
      s.wedge();
    }
    s.abandon(lost, std::move(s.lost_gate), used, false);
    return;
  }
  const std::optional<int> close_result =
      s.bounded([lost](AudioHost& h) { return h.close(lost); }, s.limits.close);
  s.report_release(stop_result, close_result);
  if (!close_result) {
    s.wedge();
    s.abandon(lost, std::move(s.lost_gate), used, false);
    return;
  }
  s.lost_gate.reset();
}

std::vector<LiveEvent> LiveStream::poll(Clock::time_point now) {
  Impl& s = *impl_;
  release_lost_stream();
  s.release_thawed_jack_streams();
  s.gather();
  if (s.stream != nullptr && s.gate && s.started) {
    // Asking whether the stream is active only reads a flag: it never waits on
    // the server.
    const bool jack_gone = s.on_jack && s.host->jack_server_lost();
    const bool active = !jack_gone && !s.wedged && s.host->is_active(s.stream) == 1;
    switch (s.watch.look(now, s.gate->calls(), active)) {
      case StreamVerdict::running:
        break;
      case StreamVerdict::ended:
        s.lose(s.on_jack ? LossReason::jack_shut_down : LossReason::ended);
        break;
      case StreamVerdict::stalled:
        s.lose(LossReason::stalled);
        break;
    }
  }
  return std::exchange(s.events, {});
}

std::vector<LiveEvent> LiveStream::take_events() {
  impl_->gather();
  return std::exchange(impl_->events, {});
}

bool LiveStream::awaits_release() const {
  if (impl_->wedged || impl_->host->jack_server_lost()) return false;
  return std::any_of(impl_->abandoned.begin(), impl_->abandoned.end(), [](const Abandoned& entry) {
    return entry.on_jack && !entry.released && entry.gate;
  });
}

std::size_t LiveStream::abandoned_streams() const noexcept {
  return static_cast<std::size_t>(
      std::count_if(impl_->abandoned.begin(), impl_->abandoned.end(),
                    [](const Abandoned& entry) { return entry.stream != nullptr; }));
}

}  // namespace ostrel
