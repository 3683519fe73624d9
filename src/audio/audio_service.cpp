// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/audio_service.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "audio/outcome.h"
#include "dsp/live_convolver.h"

namespace ostrel {
namespace {

using audio_protocol::AudioMessage;
using audio_protocol::Kind;

// One block through the stream's filter. Audio thread; real-time safe.
int filter_callback(const void* indata, void* outdata, unsigned long frames,
                    const PaStreamCallbackTimeInfo* /*time*/, PaStreamCallbackFlags status,
                    void* data) {
  static_cast<LiveFilter*>(data)->process(static_cast<const float*>(indata),
                                          static_cast<float*>(outdata), frames, status);
  return paContinue;
}

// One period of separate channel buffers through the lean stream's filter.
// Audio thread; real-time safe.
int period_callback(const void* indata, void* outdata, unsigned long frames,
                    const PaStreamCallbackTimeInfo* /*time*/, PaStreamCallbackFlags status,
                    void* data) {
  static_cast<LiveFilter*>(data)->process_channels(static_cast<const float* const*>(indata),
                                                   static_cast<float* const*>(outdata), frames,
                                                   status);
  return paContinue;
}

// The same for a host that hands on the server's own cycles. Audio thread;
// real-time safe.
void channels_callback(const float* const* in, float* const* out, std::size_t frames,
                       unsigned long status, void* data) noexcept {
  static_cast<LiveFilter*>(data)->process_channels(in, out, frames, status);
}

// The period of a lean stream through ALSA when none is asked for: the 1024
// frames that PipeWire's graph runs at by default at 48 kHz. Shorter periods
// through PipeWire's ALSA plug-in, with the one period of buffering that the
// device's lowest latency gives, underflow in most periods (measured on a
// graph of 2048 frames: 256 frames with 2 periods buffered flagged 24 of 69
// periods at 44.1 kHz), and so does any period buffered only once.
constexpr unsigned long alsa_period = 1024;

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
    : host_(host), share_(share), socket_(socket), filter_(share) {}

void AudioService::send(const AudioMessage& message) noexcept {
  static_cast<void>(audio_protocol::send_message(socket_, message));
}

void AudioService::refuse(Refusal refusal, const std::string& text, int device) {
  AudioMessage reply;
  reply.kind = Kind::refused;
  reply.refusal = static_cast<std::int32_t>(refusal);
  reply.input_device = device;
  reply.set_text(text);
  send(reply);
}

void AudioService::run() {
  const int result = host_.initialise();
  if (result != paNoError) {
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
    pollfd wait{socket_, POLLIN, 0};
    const int ready = ::poll(&wait, 1, watch_interval_ms);
    if (ready > 0) {
      AudioMessage command;
      int passed_fd = -1;
      switch (audio_protocol::receive_message(socket_, command, &passed_fd)) {
        case audio_protocol::Received::closed:
          return;
        case audio_protocol::Received::nothing:
          // POLLHUP without data: the front end went away.
          if ((wait.revents & (POLLHUP | POLLERR)) != 0) return;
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
  switch (command.kind) {
    case Kind::open:
      open(command, passed_fd);
      return;
    case Kind::stop:
      stop();
      return;
    default:
      // Nothing else is a command; a front end of another make is not answered.
      return;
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
  if (!std::isfinite(rate) || rate < 1.0 || rate >= 1e15) {
    refuse(Refusal::unusable_rate, {}, command.input_device);
    return;
  }
  std::vector<double> coeffs;
  if (command.taps > 0) {
    coeffs = read_coefficients(coeffs_fd, command.taps);
    if (coeffs.empty()) {
      refuse(Refusal::open_failed, "the filter's coefficients did not arrive whole", -1);
      return;
    }
  }
  const bool per_period = (command.flags & audio_protocol::flag_per_period) != 0;
  if (per_period && command.period_frames != 0 &&
      !LiveConvolver::accepts_period(command.period_frames)) {
    refuse(Refusal::open_failed, "the period is not a power of two from 32 to 8192", -1);
    return;
  }
  share_.reset_counters();
  HostStreamRequest request;
  request.input_device = command.input_device;
  request.output_device = command.output_device;
  request.sample_rate = rate;
  request.callback_data = &filter_;
  unsigned long period = BlockProcessor::block_frames;
  request.channels_callback = &channels_callback;
  request.virtual_device = virtual_device;
  request.virtual_name = command.get_text();
  request.latency_frames = command.latency_frames;
  if (per_period && host_.hands_on_cycles()) {
    period = host_.server_period();
    filter_.prepare_per_period(std::move(coeffs), static_cast<std::int64_t>(rate), period);
  } else if (per_period) {
    period = plan_period(request, *input, *output, command.period_frames);
    filter_.prepare_per_period(std::move(coeffs), static_cast<std::int64_t>(rate), period);
    request.non_interleaved = true;
    request.callback = &period_callback;
  } else {
    filter_.prepare(std::move(coeffs), static_cast<std::int64_t>(rate),
                    (command.flags & audio_protocol::flag_spectra_taken) != 0
                        ? BlockProcessor::Spectra::taken
                        : BlockProcessor::Spectra::skipped);
    request.frames_per_buffer = BlockProcessor::block_frames;
    request.input_latency = suggested_latency(input->default_high_input_latency, rate);
    request.output_latency = suggested_latency(output->default_high_output_latency, rate);
    request.callback = &filter_callback;
  }
  HostStream opened = nullptr;
  if (const int err = host_.open(request, &opened); err != paNoError) {
    refuse(Refusal::open_failed, host_.error_text(err), -1);
    return;
  }
  stream_ = opened;
  if (const int err = host_.start(stream_); err != paNoError) {
    const std::string text = host_.error_text(err);
    static_cast<void>(host_.close(std::exchange(stream_, nullptr)));
    refuse(Refusal::start_failed, text, -1);
    return;
  }
  running_ = true;
  stream_rate_ = rate;
  AudioMessage started;
  started.kind = Kind::started;
  started.period_frames = static_cast<std::uint32_t>(period);
  const StreamLatency latency = host_.latency(stream_);
  started.input_latency = latency.input;
  started.output_latency = latency.output;
  started.latency_frames = latency.reported_frames;
  send(started);
}

unsigned long AudioService::plan_period(HostStreamRequest& request,
                                        const DeviceDescription& input,
                                        const DeviceDescription& output,
                                        unsigned long asked) {
  const double rate = request.sample_rate;
  // The lowest latency the library offers for each device.
  request.input_latency = input.default_low_input_latency;
  request.output_latency = output.default_low_output_latency;
  if (input.on_jack || output.on_jack) {
    // JACK calls back once per period with the server's own buffers; the
    // library adds a whole block of buffering whenever it is asked for a block
    // length, even the period's. So it is asked for none: it then hands the
    // period on as it comes, in pieces of at most 1024 frames (its buffer for
    // a host of unknown buffer size), all within the server's cycle. The filter
    // takes that piece, or a length that divides it; one that does not is left
    // to the library's buffering: exact, one block later.
    constexpr unsigned long largest_piece = 1024;
    const unsigned long server = host_.server_period();
    const unsigned long piece = server != 0 ? std::min(server, largest_piece) : largest_piece;
    if (asked == 0) {
      request.frames_per_buffer = 0;
      return piece;
    }
    request.frames_per_buffer = piece % asked == 0 ? 0 : asked;
    return asked;
  }
  // Through ALSA the library sets the device's period to the block asked for
  // where the device allows it, and then adds nothing of its own; the device
  // buffers the lowest latency it offers, but never less than two periods.
  const unsigned long period = asked != 0 ? asked : alsa_period;
  request.frames_per_buffer = period;
  const double two_periods = 2.0 * static_cast<double>(period) / rate;
  request.input_latency = std::max(request.input_latency, two_periods);
  request.output_latency = std::max(request.output_latency, two_periods);
  return period;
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
    if (const int err = host_.stop(released); err != paNoError) {
      stopped.set_text(host_.error_text(err));
    }
  }
  // No callback runs any more: the engines hand their states back.
  filter_.sync_states();
  if (const int err = host_.close(released); err != paNoError) {
    stopped.set_text2(host_.error_text(err));
  }
}

void AudioService::watch() {
  if (!running_ || stream_ == nullptr) return;
  if (const std::uint32_t frames = filter_.take_period_change(); frames != 0) {
    // The server's period changed under the stream: the front end opens it
    // again, and this process with it, for the new one.
    running_ = false;
    AudioMessage lost;
    lost.kind = Kind::lost;
    lost.flags = audio_protocol::flag_period_changed;
    lost.period_frames = frames;
    send(lost);
    return;
  }
  if (const double now = host_.running_rate(stream_); now > 0.0 && now != stream_rate_) {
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
