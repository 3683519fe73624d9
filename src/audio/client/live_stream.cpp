// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/client/live_stream.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <utility>

namespace ostrel {
namespace {

using audio_protocol::AudioMessage;
using audio_protocol::Kind;

// Runs one audio stream through a separate process: it starts the process, collects its device
// list, opens a stream by message and ends the process when an answer is late or the stream is
// lost. Commands and replies pass through process_, while counters, peaks, spectra and the filter
// switch go through its share(). state_ decides what a call may do: connect() works from ready, or
// starts a process to get there, and gather(), take_spectra() and take_peaks() act only while
// playing. Events wait in events_ until poll() or take_events() hands them out.
template <typename Duration>
Duration scaled(Duration limit) {
  return limit * slow_build_scale;
}

Outcome refused(Refusal refusal, std::string text = {}, int device = -1) {
  return Outcome{refusal, std::move(text), device};
}

// The coefficients for the open command: a sealed memfd the audio process
// reads, so that a filter of any length goes in one message.
int coefficients_fd(std::span<const double> coeffs) {
  const int fd = ::memfd_create("ostrel-coefficients", MFD_CLOEXEC);
  if (fd < 0) return -1;
  const std::size_t bytes = coeffs.size() * sizeof(double);
  const auto* from = reinterpret_cast<const char*>(coeffs.data());
  std::size_t done = 0;
  // write() may take fewer bytes than it was offered, so the loop goes on from done until all are
  // in. An error or a write of nothing closes the descriptor here, and the caller sees only -1.
  while (done < bytes) {
    const ssize_t wrote = ::write(fd, from + done, bytes - done);
    if (wrote <= 0) {
      ::close(fd);
      return -1;
    }
    done += static_cast<std::size_t>(wrote);
  }
  // The caller owns the descriptor and must close it. Its file offset is left at the end of the
  // data.
  return fd;
}

}  // namespace

LiveStream::LiveStream(AudioProcessLaunch launch, LiveStreamLimits limits,
                       BlockProcessor::Spectra spectra)
    : launch_(std::move(launch)), limits_(limits), spectra_(spectra) {
  // A failed start does not throw: the refusal stays in session_, and check_connect() hands it
  // back.
  session_ = start_process();
}

LiveStream::~LiveStream() {
  // This may already end the process when the stop goes unanswered, hence the check that follows.
  disconnect();
  if (process_.running()) process_.let_go(scaled(limits_.finish));
}

// Reads messages until devices_end arrives after a hello. Each failure leaves devices_ without
// entries but with its error set, and state_ at no_process; the callers store the returned Outcome
// in session_.
Outcome LiveStream::start_process() {
  end_process();
  devices_ = DeviceQuery{};
  // Counts attempts, so a launch that fails is counted too.
  ++processes_started_;
  if (!process_.start(launch_)) {
    devices_.error = refusal_text(refused(Refusal::process_failed, process_.error()));
    return refused(Refusal::process_failed, process_.error());
  }
  // One deadline covers the whole exchange: each wait gets the same time point, so a long device
  // list cannot stretch it.
  const Clock::time_point deadline = Clock::now() + scaled(limits_.hello);
  bool hello = false;
  for (;;) {
    AudioMessage message;
    const AudioProcess::Wait got = process_.wait_message(message, deadline);
    if (got != AudioProcess::Wait::message) {
      // The process is ended before how_it_ended() is asked, since an exit status is known only
      // once a process has been reaped. The devices received so far are then dropped, so that half
      // a list is never offered.
      end_process();
      const std::string how = process_.how_it_ended();
      devices_ = DeviceQuery{};
      const Outcome failed = got == AudioProcess::Wait::timeout
                                 ? refused(Refusal::server_not_answering)
                                 : refused(Refusal::process_failed,
                                           how.empty() ? "it ended at once" : "it ended with " + how);
      devices_.error = refusal_text(failed);
      return failed;
    }
    switch (message.kind) {
      case Kind::hello:
        hello = true;
        host_name_ = message.get_text();
        break;
      case Kind::device: {
        DeviceDescription d;
        d.index = message.input_device;
        d.name = message.get_text();
        d.node_name = message.get_text2();
        d.max_input_channels = message.max_input_channels;
        d.max_output_channels = message.max_output_channels;
        d.default_sample_rate = message.sample_rate;
        d.default_high_input_latency = message.input_latency;
        d.default_high_output_latency = message.output_latency;
        d.on_jack = (message.flags & audio_protocol::flag_on_jack) != 0;
        devices_.devices.push_back(std::move(d));
        break;
      }
      case Kind::devices_end:
        // An end of the list without a hello before it is passed over, and the wait goes on until
        // the deadline.
        if (!hello) break;
        state_ = ConnectionState::ready;
        // What the library printed while it probed its host APIs is not news.
        process_.read_output();
        process_.forget_output();
        return {};
      case Kind::session_failed: {
        const std::string text = message.get_text();
        end_process();
        devices_ = DeviceQuery{};
        // Only the list's error gets a text of its own when the message has none; the returned
        // Outcome carries the text as it came.
        devices_.error = text.empty() ? std::string("the audio library could not be set up") : text;
        return refused(Refusal::session_failed, text);
      }
      default:
        break;
    }
  }
}

// May be called with no process running. state_ becomes no_process in either case, so lose() has
// to set its own state afterwards.
void LiveStream::end_process() {
  if (process_.running()) process_.kill_and_reap(limits_.reap);
  state_ = ConnectionState::no_process;
}

std::optional<int> LiveStream::find_input(const std::string& name) const {
  const DeviceDescription* d = find_input_device(devices_, name);
  return d != nullptr ? std::optional<int>(d->index) : std::nullopt;
}

std::optional<int> LiveStream::find_output(const std::string& name) const {
  const DeviceDescription* d = find_output_device(devices_, name);
  return d != nullptr ? std::optional<int>(d->index) : std::nullopt;
}

const DeviceDescription* LiveStream::device(int index) const {
  return find_device(devices_, index);
}

Outcome LiveStream::refresh_devices() {
  // A stream that still plays is killed with its process here, without a stop command or an event.
  session_ = start_process();
  return session_;
}

RateCheck LiveStream::check_connect(int input_device, int output_device) const {
  // The rate comes from the input alone; connect() checks the output.
  static_cast<void>(output_device);
  RateCheck check;
  if (!session_.ok()) {
    check.outcome = session_;
    return check;
  }
  const DeviceDescription* input = device(input_device);
  if (input == nullptr) {
    check.outcome = refused(Refusal::no_input_info, {}, input_device);
    return check;
  }
  const double rate = input->default_sample_rate;
  // Converting NaN, infinity or a value beyond the integer's range would be undefined, so these
  // are refused before the cast. A rate of 44100.9 passes and becomes 44100.
  if (!std::isfinite(rate) || std::fabs(rate) >= 1e15) {
    check.outcome = refused(Refusal::unusable_rate, {}, input_device);
    return check;
  }
  check.sample_rate = static_cast<std::int64_t>(rate);
  return check;
}

Outcome LiveStream::connect(int input_device, int output_device, std::int64_t sample_rate,
                            std::span<const double> coeffs, bool filter_on) {
  // A stop that is answered leaves ready, and the same process is used again. One that is not
  // leaves no_process, and the next check starts a new process.
  if (state_ == ConnectionState::playing) disconnect();
  if (state_ != ConnectionState::ready) {
    if (Outcome started = refresh_devices(); !started.ok()) return started;
  }
  // Looked up only after the possible refresh above, which replaces the list.
  const DeviceDescription* input = device(input_device);
  const DeviceDescription* output = device(output_device);
  // The stream's own virtual device stands in for the device at that end.
  if (input == nullptr && node_.virtual_device != VirtualDevice::sink) {
    return refused(Refusal::no_input_info, {}, input_device);
  }
  if (output == nullptr && node_.virtual_device != VirtualDevice::source) {
    return refused(Refusal::no_output_info, {}, output_device);
  }
  // check_connect() lets zero and negative rates through. They must stop here, as the rate is a
  // divisor further down.
  if (sample_rate <= 0) return refused(Refusal::unusable_rate, {}, input_device);

  AudioMessage open;
  open.kind = Kind::open;
  open.input_device = input_device;
  open.output_device = output_device;
  open.sample_rate = static_cast<double>(sample_rate);
  // With per_period set, the spectra flag stays off even when spectra_ is taken.
  open.flags = (filter_on ? audio_protocol::flag_filter_on : 0U) |
               (spectra_ == BlockProcessor::Spectra::taken && !blocks_.per_period
                    ? audio_protocol::flag_spectra_taken
                    : 0U) |
               (blocks_.per_period ? audio_protocol::flag_per_period : 0U) |
               (node_.virtual_device == VirtualDevice::sink ? audio_protocol::flag_virtual_sink : 0U) |
               (node_.virtual_device == VirtualDevice::source ? audio_protocol::flag_virtual_source
                                                               : 0U);
  open.set_text(node_.virtual_name);
  open.latency_frames = node_.latency_frames;
  open.period_frames = blocks_.per_period ? blocks_.period_frames : 0;
  open.taps = coeffs.size();
  // An empty filter goes out as zero taps with no descriptor, so -1 is not an error here.
  int fd = -1;
  if (!coeffs.empty()) {
    fd = coefficients_fd(coeffs);
    if (fd < 0) return refused(Refusal::open_failed, "the filter could not be handed over");
  }
  // No stream runs: the spectra and counters of the last one are dropped here,
  // the reader's side of the ring.
  process_.share().spectra.skip();
  // Stored before the open is sent, so that the share holds the choice before the stream can
  // start.
  process_.share().filter_active.store(filter_on, std::memory_order_relaxed);
  filter_on_ = filter_on;
  const bool sent = process_.send(open, fd);
  // Closed whether or not the send worked, or each connect would leak a descriptor.
  if (fd >= 0) ::close(fd);
  AudioMessage reply;
  const AudioProcess::Wait got =
      sent ? process_.wait_message(reply, Clock::now() + scaled(limits_.open))
           : AudioProcess::Wait::closed;
  // Pushed before the reply cannot be (only a started stream is lost), but a
  // late answer of an earlier command could: only started or refused count.
  if (got != AudioProcess::Wait::message) {
    end_process();
    if (got == AudioProcess::Wait::timeout) return refused(Refusal::server_not_answering);
    return refused(Refusal::process_failed, process_.broke_protocol()
                                                ? "it answered the open with a message that is not ours"
                                                : "it ended while opening the stream");
  }
  // A refusal leaves the process running and state_ at ready, so the next connect can try again
  // without a new start.
  if (reply.kind == Kind::refused) {
    return refused(static_cast<Refusal>(reply.refusal), reply.get_text(), reply.input_device);
  }
  // Any other answer means that commands and replies are out of step, so the process is not kept.
  if (reply.kind != Kind::started) {
    end_process();
    return refused(Refusal::server_not_answering);
  }
  on_jack_ = (input != nullptr && input->on_jack) || (output != nullptr && output->on_jack);
  reported_latency_ = reply.latency_frames;
  // gather() reports only what exceeds these marks. A mark of 40 left over from the last stream
  // would keep it silent until the new count passed 40.
  reported_flagged_ = 0;
  reported_mutes_ = 0;
  reported_nonfinite_ = 0;
  for (std::uint64_t& count : reported_by_kind_) count = 0;
  stream_period_ = reply.period_frames != 0 ? reply.period_frames
                                            : static_cast<std::uint32_t>(BlockProcessor::block_frames);
  buffered_frames_ = reply.buffered_frames;
  input_latency_ = reply.input_latency;
  output_latency_ = reply.output_latency;
  const double block_seconds =
      static_cast<double>(stream_period_) / static_cast<double>(sample_rate);
  // The watch starts after the reply, so the time spent on opening does not count as silence. For
  // 480 frames at 48000 Hz, block_seconds is 0.01.
  watch_.start(Clock::now(), StreamWatch::stall_limit(block_seconds) * slow_build_scale);
  state_ = ConnectionState::playing;
  // Only a started stream clears this mark, so a connect that fails after a loss still leaves
  // needs_refresh() true.
  stale_ = false;
  process_.read_output();
  process_.forget_output();
  return {};
}

// Uses the shared flag instead of a message, so there is no reply to wait for. connect() stores
// its own argument over whatever was set before it.
void LiveStream::set_filter_active(bool on) noexcept {
  filter_on_ = on;
  if (process_.running()) process_.share().filter_active.store(on, std::memory_order_relaxed);
}

bool LiveStream::change_filter(std::span<const double> coeffs, std::uint64_t serial,
                               std::uint32_t latency_frames) {
  if (state_ != ConnectionState::playing || !blocks_.per_period) return false;
  AudioMessage set;
  set.kind = Kind::set_filter;
  set.taps = coeffs.size();
  set.serial = serial;
  set.latency_frames = latency_frames;
  int fd = -1;
  if (!coeffs.empty()) {
    fd = coefficients_fd(coeffs);
    if (fd < 0) return false;
  }
  // reported_latency_ is left alone here; poll() updates it when filter_set arrives, so a refused
  // filter does not change it.
  const bool sent = process_.send(set, fd);
  if (fd >= 0) ::close(fd);
  return sent;
}

void LiveStream::disconnect() {
  if (state_ != ConnectionState::playing) return;
  // Both this and the snapshot need state_ to be playing still. Afterwards counters() returns
  // last_counters_, so blocks that pass between here and the stop are not counted.
  gather();
  last_counters_ = counters();
  AudioMessage stop;
  stop.kind = Kind::stop;
  AudioMessage reply;
  const Clock::time_point deadline = Clock::now() + scaled(limits_.stop);
  // A send that fails counts as closed and goes straight to ending the process. The deadline is
  // shared by all the waits, so passing over messages does not extend it.
  AudioProcess::Wait got =
      process_.send(stop) ? process_.wait_message(reply, deadline) : AudioProcess::Wait::closed;
  // What the process pushed before it read the stop (a filter that now plays,
  // a new period) is passed over.
  while (got == AudioProcess::Wait::message && reply.kind != Kind::stopped) {
    got = process_.wait_message(reply, deadline);
  }
  if (got == AudioProcess::Wait::message && reply.kind == Kind::stopped) {
    state_ = ConnectionState::ready;
    // An error text from the stop or close does not cost the process: state_ is already ready, and
    // the texts only become an event.
    if (reply.text[0] != '\0' || reply.text2[0] != '\0') {
      LiveEvent event;
      event.kind = LiveEventKind::release_failed;
      event.stop_error = reply.get_text();
      event.close_error = reply.get_text2();
      events_.push_back(std::move(event));
    }
    return;
  }
  // A stop that does not come back in time: the process is ended whole, and
  // the next connect starts another.
  end_process();
}

// Turns the growth of the counters since the last call into events. It must run before state_
// leaves playing, or the last changes go unreported.
void LiveStream::gather() {
  if (state_ != ConnectionState::playing) return;
  const StreamCounters now = counters();
  if (now.flagged_blocks > reported_flagged_) {
    LiveEvent event;
    event.kind = LiveEventKind::blocks_flagged;
    // With 7 flagged blocks now and 5 reported before, the event says 2. Its flags get one bit for
    // each kind that grew, so kind 2 sets the value 4.
    event.status.blocks = now.flagged_blocks - reported_flagged_;
    for (int kind = 0; kind < status_flag_kinds; ++kind) {
      if (now.flagged_by_kind[kind] > reported_by_kind_[kind]) event.status.flags |= 1UL << kind;
      reported_by_kind_[kind] = now.flagged_by_kind[kind];
    }
    reported_flagged_ = now.flagged_blocks;
    events_.push_back(event);
  }
  const Clock::time_point at = Clock::now();
  // Within the second the mark is not moved, so blocks held back are added to the next event:
  // after a report at 3, a count of 10 is later told as 7.
  if (now.nonfinite_blocks > reported_nonfinite_ && at - nonfinite_said_at_ >= std::chrono::seconds(1)) {
    LiveEvent event;
    event.kind = LiveEventKind::input_not_finite;
    event.nonfinite_blocks = now.nonfinite_blocks - reported_nonfinite_;
    reported_nonfinite_ = now.nonfinite_blocks;
    nonfinite_said_at_ = at;
    events_.push_back(event);
  }
  if (now.mutes > reported_mutes_) {
    // Several mutes between two calls make one event.
    reported_mutes_ = now.mutes;
    LiveEvent event;
    event.kind = LiveEventKind::output_muted;
    events_.push_back(event);
  }
}

void LiveStream::lose(LossReason reason, std::string process_end, std::uint32_t period_frames,
                      std::int64_t sample_rate) {
  // Events and counters are taken first, while state_ is still playing and the process still runs.
  gather();
  last_counters_ = counters();
  LiveEvent event;
  event.kind = LiveEventKind::lost;
  event.loss = reason;
  event.period_frames = period_frames;
  event.sample_rate = sample_rate;
  event.silent_for = watch_.silent_for();
  end_process();
  // Set after end_process(), which would otherwise leave no_process.
  state_ = ConnectionState::lost;
  stale_ = true;
  event.process_end = process_end.empty() ? process_.how_it_ended() : std::move(process_end);
  events_.push_back(std::move(event));
  if (process_.output_lines() > 0) {
    LiveEvent output;
    output.kind = LiveEventKind::library_output;
    output.library_lines = process_.output_lines();
    output.first_library_line = process_.first_output_line();
    events_.push_back(std::move(output));
  }
  process_.forget_output();
}

std::vector<LiveEvent> LiveStream::poll(Clock::time_point now) {
  if (state_ == ConnectionState::playing) {
    // Read before the messages, so that a loss found below can sum up what the library printed.
    process_.read_output();
    AudioMessage message;
    for (;;) {
      const AudioProcess::Wait got = process_.next_message(message);
      // A timeout only means that no message is left for now.
      if (got == AudioProcess::Wait::timeout) break;
      if (got == AudioProcess::Wait::closed) {
        lose(LossReason::process_ended);
        break;
      }
      if (message.kind == Kind::period_changed) {
        stream_period_ = message.period_frames;
        LiveEvent event;
        event.kind = LiveEventKind::period_changed;
        event.period_frames = message.period_frames;
        events_.push_back(event);
        continue;
      }
      if (message.kind == Kind::filter_set || message.kind == Kind::refused) {
        LiveEvent event;
        event.kind = message.kind == Kind::filter_set ? LiveEventKind::filter_changed
                                                      : LiveEventKind::filter_refused;
        event.serial = message.serial;
        event.host_error = message.get_text();
        if (message.kind == Kind::filter_set) reported_latency_ = message.latency_frames;
        events_.push_back(std::move(event));
        continue;
      }
      if (message.kind == Kind::lost) {
        if ((message.flags & audio_protocol::flag_period_changed) != 0) {
          lose(LossReason::period_changed, {}, message.period_frames);
        } else if ((message.flags & audio_protocol::flag_rate_changed) != 0) {
          lose(LossReason::rate_changed, {}, 0, static_cast<std::int64_t>(message.sample_rate));
        } else {
          // on_jack_ is tested first, so a stream with either end on JACK is told as a JACK
          // shutdown even when the host is PipeWire.
          lose(on_jack_                     ? LossReason::jack_shut_down
               : host_name_ == "pipewire" ? LossReason::server_gone
                                           : LossReason::ended);
        }
        break;
      }
    }
  }
  // Checked again because lose() may have run in the loop, and a lost stream must not be lost
  // twice.
  if (state_ == ConnectionState::playing) {
    gather();
    const std::uint64_t blocks = process_.share().blocks.load(std::memory_order_acquire);
    if (watch_.look(now, blocks, true) != StreamVerdict::running) lose(LossReason::stalled);
  }
  return std::exchange(events_, {});
}

std::vector<LiveEvent> LiveStream::take_events() {
  gather();
  return std::exchange(events_, {});
}

std::size_t LiveStream::take_spectra(SpectrumRing& input, SpectrumRing& output) {
  if (state_ != ConnectionState::playing) return 0;
  return process_.share().spectra.take(input, output);
}

void LiveStream::skip_spectra() {
  if (process_.running()) process_.share().spectra.skip();
}

StreamCounters LiveStream::counters() const noexcept {
  if (state_ != ConnectionState::playing) return last_counters_;
  // share() is called on a non-const process, but the code below only loads.
  StreamShare& share = const_cast<AudioProcess&>(process_).share();
  StreamCounters c;
  // The acquire keeps the loads below from moving ahead of this one. The values are still read one
  // by one, so they may belong to different blocks.
  c.blocks = share.blocks.load(std::memory_order_acquire);
  c.flagged_blocks = share.flagged_blocks.load(std::memory_order_relaxed);
  for (std::size_t k = 0; k < std::size(c.flagged_by_kind); ++k) {
    c.flagged_by_kind[k] = share.flagged_by_kind[k].load(std::memory_order_relaxed);
  }
  c.mutes = share.mutes.load(std::memory_order_relaxed);
  c.nonfinite_blocks = share.nonfinite_blocks.load(std::memory_order_relaxed);
  c.input_peak = share.input_peak.load(std::memory_order_relaxed);
  c.output_peak = share.output_peak.load(std::memory_order_relaxed);
  c.last_callback = std::chrono::nanoseconds(share.last_callback_ns.load(std::memory_order_relaxed));
  c.longest_callback =
      std::chrono::nanoseconds(share.longest_callback_ns.load(std::memory_order_relaxed));
  return c;
}

StreamPeaks LiveStream::take_peaks() noexcept {
  StreamPeaks peaks;
  if (state_ != ConnectionState::playing) return peaks;
  StreamShare& share = process_.share();
  for (std::size_t c = 0; c < share_channels; ++c) {
    // Reading and zeroing in one step keeps a peak that is stored between the two from being wiped
    // unseen.
    peaks.input[c] = share.input_peak_since[c].exchange(0.0F, std::memory_order_relaxed);
    peaks.output[c] = share.output_peak_since[c].exchange(0.0F, std::memory_order_relaxed);
  }
  return peaks;
}

}  // namespace ostrel
