// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/process/audio_service.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <utility>

#include "audio/process/period_plan.h"
#include "audio/protocol/outcome.h"
#include "dsp/live_convolver.h"
#include "dsp/period_engine.h"

namespace ostrel {
namespace {

using audio_protocol::AudioMessage;
using audio_protocol::Kind;

// One block through the stream's filter. Audio thread; real-time safe.
void block_callback(const float* in, float* out, std::size_t frames, unsigned long status,
                    void* data) noexcept {
  static_cast<LiveFilter*>(data)->process(in, out, frames, status);
}

// One period of separate channel buffers through the lean stream's filter.
// Audio thread; real-time safe.
void period_callback(const float* const* in, float* const* out, std::size_t frames,
                     unsigned long status, void* data) noexcept {
  static_cast<LiveFilter*>(data)->process_channels(in, out, frames, status);
}

// Two blocks of buffering in each direction, or the device's own high-latency
// default when that is larger. The callback's work is bounded well under one
// block period, but a desktop can delay the audio thread by tens of milliseconds
// (a compositor, a page fault, another process's burst); a second block of
// headroom absorbs that without an underflow, and at 2048-frame blocks the added
// delay is small beside the block itself and the filter's own group delay. Under
// JACK the server's period decides the buffering and this value changes nothing.
double suggested_latency(double device_high_latency, double rate) {
  const double two_blocks = 2.0 * static_cast<double>(BlockProcessor::block_frames) / rate;
  return std::max(device_high_latency, two_blocks);
}

}  // namespace

std::vector<double> read_coefficients(int fd, std::uint64_t taps) {
  struct stat status {};
  if (fd < 0 || ::fstat(fd, &status) != 0 ||
      static_cast<std::uint64_t>(status.st_size) != taps * sizeof(double)) {
    return {};
  }
  std::vector<double> coeffs(static_cast<std::size_t>(taps));
  const std::size_t bytes = coeffs.size() * sizeof(double);
  std::size_t done = 0;
  auto* into = reinterpret_cast<char*>(coeffs.data());
  while (done < bytes) {
    const ssize_t got = ::pread(fd, into + done, bytes - done, static_cast<off_t>(done));
    if (got <= 0) return {};
    done += static_cast<std::size_t>(got);
  }
  return coeffs;
}

AudioService::AudioService(AudioHost& host, StreamShare& share, int socket) noexcept
    : host_(host), share_(share), socket_(socket), filter_(share) {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

AudioService::~AudioService() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void AudioService::send(const AudioMessage& message) noexcept {
  static_cast<void>(audio_protocol::send_message(socket_, message));
}

void AudioService::refuse(Refusal refusal, const std::string& text, int device,
                          std::uint64_t serial) {
  AudioMessage reply;
  reply.kind = Kind::refused;
  reply.refusal = static_cast<std::int32_t>(refusal);
  reply.input_device = device;
  reply.serial = serial;
  reply.set_text(text);
  send(reply);
}

void AudioService::run() {
  const int result = host_.initialise();
  if (result != host_ok) {
    AudioMessage failed;
    failed.kind = Kind::session_failed;
    failed.set_text(host_.error_text(result));
    send(failed);
  } else {
    initialised_ = true;
    devices_ = host_.query_devices();
    AudioMessage hello;
    hello.kind = Kind::hello;
    hello.set_text(host_.name());
    send(hello);
    if (devices_.error) {
      AudioMessage failed;
      failed.kind = Kind::session_failed;
      failed.set_text(*devices_.error);
      send(failed);
    } else {
      for (const DeviceDescription& d : devices_.devices) {
        AudioMessage device;
        device.kind = Kind::device;
        device.input_device = d.index;
        device.max_input_channels = d.max_input_channels;
        device.max_output_channels = d.max_output_channels;
        device.sample_rate = d.default_sample_rate;
        device.input_latency = d.default_high_input_latency;
        device.output_latency = d.default_high_output_latency;
        device.flags = d.on_jack ? audio_protocol::flag_on_jack : 0;
        device.set_text(d.name);
        device.set_text2(d.node_name);
        send(device);
      }
      AudioMessage end;
      end.kind = Kind::devices_end;
      send(end);
    }
  }
  for (;;) {
    std::array<pollfd, 2> waits{pollfd{socket_, POLLIN, 0}, pollfd{wake_fd_, POLLIN, 0}};
    const int ready = ::poll(waits.data(), wake_fd_ >= 0 ? 2 : 1, watch_interval_ms);
    if (ready > 0 && (waits[1].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      static_cast<void>(::read(wake_fd_, &count, sizeof count));
    }
    if (ready > 0 && (waits[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      AudioMessage command;
      int passed_fd = -1;
      switch (audio_protocol::receive_message(socket_, command, &passed_fd)) {
        case audio_protocol::Received::closed:
        case audio_protocol::Received::foreign:
          return;
        case audio_protocol::Received::nothing:
          // POLLHUP without data: the front end went away.
          if ((waits[0].revents & (POLLHUP | POLLERR)) != 0) return;
          break;
        case audio_protocol::Received::message:
          serve(command, passed_fd);
          if (passed_fd >= 0) ::close(passed_fd);
          break;
      }
    }
    watch();
  }
}

void AudioService::serve(const AudioMessage& command, int passed_fd) {
  try {
    switch (command.kind) {
      case Kind::open:
        open(command, passed_fd);
        return;
      case Kind::set_filter:
        set_filter(command, passed_fd);
        return;
      case Kind::stop:
        stop();
        return;
      default:
        // Nothing else is a command; a front end of another make is not answered.
        return;
    }
  } catch (const std::exception& failure) {
    // Out of memory, no FFTW plan, a period the engine refuses: the command is
    // refused with the reason, and the process serves on.
    if (command.kind == Kind::open) {
      if (stream_ != nullptr) {
        AudioMessage unasked;
        release(unasked);
      }
      refuse(Refusal::open_failed, failure.what(), -1);
    } else if (command.kind == Kind::set_filter) {
      refuse(Refusal::open_failed, failure.what(), -1, command.serial);
    } else {
      throw;
    }
  }
}

void AudioService::open(const AudioMessage& command, int coeffs_fd) {
  if (!initialised_) {
    refuse(Refusal::session_failed, "the audio library is not set up", -1);
    return;
  }
  if (stream_ != nullptr) {
    // A stream the front end did not stop first goes without a reply of its own.
    AudioMessage unasked;
    release(unasked);
  }
  const DeviceDescription* input = find_device(devices_, command.input_device);
  const DeviceDescription* output = find_device(devices_, command.output_device);
  const VirtualDevice virtual_device =
      (command.flags & audio_protocol::flag_virtual_sink) != 0     ? VirtualDevice::sink
      : (command.flags & audio_protocol::flag_virtual_source) != 0 ? VirtualDevice::source
                                                                   : VirtualDevice::none;
  if (input == nullptr && virtual_device != VirtualDevice::sink) {
    refuse(Refusal::no_input_info, {}, command.input_device);
    return;
  }
  if (output == nullptr && virtual_device != VirtualDevice::source) {
    refuse(Refusal::no_output_info, {}, command.output_device);
    return;
  }
  const double rate = command.sample_rate;
  std::vector<double> coeffs;
  if (command.taps > 0) {
    coeffs = read_coefficients(coeffs_fd, command.taps);
    if (coeffs.empty()) {
      refuse(Refusal::open_failed, "the filter's coefficients did not arrive whole", -1);
      return;
    }
  }
  const bool per_period = (command.flags & audio_protocol::flag_per_period) != 0;
  share_.reset_counters();
  HostStreamRequest request;
  request.input_device = command.input_device;
  request.output_device = command.output_device;
  request.sample_rate = rate;
  request.callback_data = &filter_;
  request.virtual_device = virtual_device;
  request.virtual_name = command.get_text();
  request.latency_frames = command.latency_frames;
  if (virtual_device != VirtualDevice::none && (!per_period || !host_.hands_on_cycles())) {
    refuse(Refusal::open_failed, "a sink or source of the stream's own needs PipeWire", -1);
    return;
  }
  unsigned long period = BlockProcessor::block_frames;
  unsigned long buffered = 0;
  per_period_ = per_period;
  rate_ = rate;
  if (per_period && host_.hands_on_cycles()) {
    // Each of the graph's cycles as it comes: the engine starts at the
    // quantum the graph runs now, and meets another one as the server's
    // period changes (follow_engine).
    on_jack_ = false;
    const unsigned long quantum = host_.server_period();
    period = LiveConvolver::accepts_period(quantum) ? quantum : alsa_period_frames;
  } else if (per_period) {
    on_jack_ = input->on_jack || output->on_jack;
    const PeriodPlan plan =
        plan_period(on_jack_, on_jack_ ? host_.server_period() : 0, command.period_frames);
    period = plan.period;
    buffered = plan.buffered;
    request.frames_per_buffer = plan.frames_per_buffer;
    // The lowest latency the library offers for each device. Through ALSA
    // never less than two periods: through PipeWire's ALSA plug-in a period
    // buffered only once underflows in most periods.
    request.input_latency = input->default_low_input_latency;
    request.output_latency = output->default_low_output_latency;
    if (!on_jack_) {
      const double two_periods = 2.0 * static_cast<double>(period) / rate;
      request.input_latency = std::max(request.input_latency, two_periods);
      request.output_latency = std::max(request.output_latency, two_periods);
    }
  }
  if (per_period) {
    coeffs_ = std::move(coeffs);
    coeffs_serial_ = 0;
    pending_serial_ = 0;
    earlier_misfit_ = 0;
    filter_.prepare_per_period(coeffs_, static_cast<std::int64_t>(rate), period, wake_fd_);
    request.channels_callback = &period_callback;
  } else {
    coeffs_.clear();
    filter_.prepare(std::move(coeffs), static_cast<std::int64_t>(rate),
                    (command.flags & audio_protocol::flag_spectra_taken) != 0
                        ? BlockProcessor::Spectra::taken
                        : BlockProcessor::Spectra::skipped);
    request.frames_per_buffer = BlockProcessor::block_frames;
    request.input_latency = suggested_latency(input->default_high_input_latency, rate);
    request.output_latency = suggested_latency(output->default_high_output_latency, rate);
    request.block_callback = &block_callback;
  }
  HostStream opened = nullptr;
  if (const int err = host_.open(request, &opened); err != host_ok) {
    refuse(Refusal::open_failed, host_.error_text(err), -1);
    return;
  }
  stream_ = opened;
  if (const int err = host_.start(stream_); err != host_ok) {
    const std::string text = host_.error_text(err);
    static_cast<void>(host_.close(std::exchange(stream_, nullptr)));
    refuse(Refusal::start_failed, text, -1);
    return;
  }
  running_ = true;
  AudioMessage started;
  started.kind = Kind::started;
  started.period_frames = static_cast<std::uint32_t>(period);
  started.buffered_frames = static_cast<std::uint32_t>(buffered);
  const StreamLatency latency = host_.latency(stream_);
  started.input_latency = latency.input;
  started.output_latency = latency.output;
  started.latency_frames = latency.reported_frames;
  send(started);
}

void AudioService::set_filter(const AudioMessage& command, int coeffs_fd) {
  if (!running_ || !per_period_) {
    refuse(Refusal::open_failed, "no stream filtered per period plays", -1, command.serial);
    return;
  }
  std::vector<double> coeffs;
  if (command.taps > 0) {
    coeffs = read_coefficients(coeffs_fd, command.taps);
    if (coeffs.empty()) {
      refuse(Refusal::open_failed, "the filter's coefficients did not arrive whole", -1,
             command.serial);
      return;
    }
  }
  // Prepared here, off the audio thread; the audio thread warms it up beside
  // the filter that plays and fades over to it.
  auto engine = std::make_unique<PeriodEngine>(coeffs, filter_.periods().engine_period(),
                                               command.serial);
  coeffs_ = std::move(coeffs);
  coeffs_serial_ = command.serial;
  pending_serial_ = command.serial;
  pending_latency_ = command.latency_frames;
  filter_.periods().offer(std::move(engine));
}

void AudioService::stop() {
  AudioMessage stopped;
  stopped.kind = Kind::stopped;
  release(stopped);
  send(stopped);
}

void AudioService::release(AudioMessage& stopped) {
  if (stream_ == nullptr) return;
  running_ = false;
  HostStream const released = std::exchange(stream_, nullptr);
  if (host_.is_active(released) == 1) {
    if (const int err = host_.stop(released); err != host_ok) {
      stopped.set_text(host_.error_text(err));
    }
  }
  // No callback runs any more: the engines hand their states back.
  filter_.sync_states();
  filter_.periods().collect();
  if (const int err = host_.close(released); err != host_ok) {
    stopped.set_text2(host_.error_text(err));
  }
}

void AudioService::lose_for_period(std::uint32_t frames) {
  // The front end opens the stream again, in a new process, for the period
  // the server now runs (with the library's buffering where it must).
  running_ = false;
  const unsigned long server = on_jack_ ? host_.server_period() : 0;
  AudioMessage lost;
  lost.kind = Kind::lost;
  lost.flags = audio_protocol::flag_period_changed;
  lost.period_frames = server != 0 ? static_cast<std::uint32_t>(server) : frames;
  send(lost);
}

void AudioService::follow_engine() {
  PeriodProcessor& periods = filter_.periods();
  periods.collect();
  if (const std::uint32_t misfit = periods.take_misfit(); misfit != 0) {
    const Clock::time_point now = Clock::now();
    const std::uint32_t earlier =
        earlier_misfit_ != 0 && now - misfit_at_ < misfit_episode ? earlier_misfit_ : 0;
    earlier_misfit_ = misfit;
    misfit_at_ = now;
    const unsigned long period = period_after(misfit, earlier);
    if (period == 0) {
      lose_for_period(misfit);
      return;
    }
    periods.offer(std::make_unique<PeriodEngine>(coeffs_, period, coeffs_serial_));
    AudioMessage changed;
    changed.kind = Kind::period_changed;
    changed.period_frames = static_cast<std::uint32_t>(period);
    send(changed);
  }
  if (pending_serial_ != 0 && periods.playing_serial() >= pending_serial_) {
    AudioMessage set;
    set.kind = Kind::filter_set;
    set.serial = pending_serial_;
    pending_serial_ = 0;
    host_.tell_latency(stream_, pending_latency_);
    set.latency_frames = host_.latency(stream_).reported_frames;
    send(set);
  }
}

void AudioService::watch() {
  if (!running_ || stream_ == nullptr) return;
  if (per_period_) {
    try {
      follow_engine();
    } catch (const std::exception&) {
      // No memory or no plan for the new period's engine: the stream is
      // opened again, in a new process.
      lose_for_period(0);
      return;
    }
    if (!running_) return;
  }
  if (const double now = host_.running_rate(stream_); now > 0.0 && now != rate_) {
    // The graph runs at another rate than the filter was designed for: the
    // front end designs it again and opens another stream.
    running_ = false;
    AudioMessage lost;
    lost.kind = Kind::lost;
    lost.flags = audio_protocol::flag_rate_changed;
    lost.sample_rate = now;
    send(lost);
    return;
  }
  if (host_.is_active(stream_) == 1) return;
  // Ended by the library: the stream is left as it is, since a stop or close
  // of a stream whose server went away can wait for minutes. The front end
  // ends this process and starts another.
  running_ = false;
  AudioMessage lost;
  lost.kind = Kind::lost;
  send(lost);
}

void AudioService::finish() {
  if (stream_ != nullptr && running_) {
    HostStream const released = std::exchange(stream_, nullptr);
    static_cast<void>(host_.stop(released));
    static_cast<void>(host_.close(released));
  }
  if (initialised_) static_cast<void>(host_.terminate());
  initialised_ = false;
}

}  // namespace ostrel
