// SPDX-License-Identifier: GPL-3.0-or-later
#include "scripted_host.h"

#include "dsp/block_processor.h"

#include <stdexcept>

// Plays the part of the audio library for a test, with results taken from a script instead of a
// device. Lifecycle calls go through enter(), which counts and logs them and picks success, an
// error code or an exception; the caller then updates the stream flags. A successful open() keeps
// the request, and deliver_samples() later uses its callback to push a block through and stores
// what came out.
ScriptedHost::ScriptedHost(Script script) : script_(std::move(script)) {}

// Counts and logs before it decides, so a failing call still shows in calls(). With fail_at {stop:
// 1} the first stop returns paInternalError; the second counts 2 and succeeds. The mutex is not
// recursive, so callers must lock it only after this returns.
int ScriptedHost::enter(const std::string& call) {
  const std::lock_guard lock(mutex_);
  const int occurrence = ++counts_[call];
  calls_ << QString::fromStdString(call);
  if (const auto fail = script_.fail_at.find(call);
      fail != script_.fail_at.end() && fail->second == occurrence) {
    return paInternalError;
  }
  if (const auto fail = script_.throw_at.find(call);
      fail != script_.throw_at.end() && fail->second == occurrence) {
    throw std::runtime_error("the scripted host's " + call + " threw");
  }
  return paNoError;
}

int ScriptedHost::initialise() { return enter("initialise"); }

// The flags are cleared even when an error code is returned; a scripted throw leaves them as they
// were.
int ScriptedHost::terminate() {
  const int result = enter("terminate");
  const std::lock_guard lock(mutex_);
  open_ = false;
  active_ = false;
  return result;
}

std::string ScriptedHost::error_text(int error) {
  return error == paInternalError ? "Internal PortAudio error" : "error " + std::to_string(error);
}

ostrel::DeviceQuery ScriptedHost::query_devices() {
  ostrel::DeviceQuery query;
  query.devices.push_back(
      ostrel::DeviceDescription{0, "capture", 2, 0, 48000.0, 0.04, 0.04, false, 0.004, 0.004});
  query.devices.push_back(
      ostrel::DeviceDescription{1, "playback", 0, 2, 44100.0, 0.03, 0.5, false, 0.003, 0.006});
  query.devices.push_back(
      ostrel::DeviceDescription{2, "system", 2, 2, 48000.0, 0.01, 0.01, true, 0.01, 0.01});
  return query;
}

int ScriptedHost::open(const ostrel::HostStreamRequest& request, ostrel::HostStream* stream) {
  const int result = enter("open");
  if (result != paNoError) return result;
  const std::lock_guard lock(mutex_);
  request_ = request;
  open_ = true;
  // Without this, a stream opened after end_stream() would never read as active.
  ended_ = false;
  *stream = &stream_token_;
  return paNoError;
}

int ScriptedHost::start(ostrel::HostStream) {
  const int result = enter("start");
  const std::lock_guard lock(mutex_);
  if (result == paNoError) active_ = true;
  return result;
}

// Leaves open_ set, so deliver() still reaches the callback until close().
int ScriptedHost::stop(ostrel::HostStream) {
  const int result = enter("stop");
  const std::lock_guard lock(mutex_);
  active_ = false;
  return result;
}

int ScriptedHost::close(ostrel::HostStream) {
  const int result = enter("close");
  const std::lock_guard lock(mutex_);
  open_ = false;
  active_ = false;
  return result;
}

int ScriptedHost::is_active(ostrel::HostStream) {
  const std::lock_guard lock(mutex_);
  return active_ && !ended_ ? 1 : 0;
}

QStringList ScriptedHost::calls() const {
  const std::lock_guard lock(mutex_);
  return calls_;
}

unsigned long ScriptedHost::server_period() {
  // The returned code is dropped, so only a throw_at entry can make this call fail.
  enter("server_period");
  const std::lock_guard lock(mutex_);
  return script_.server_period;
}

ostrel::StreamLatency ScriptedHost::latency(ostrel::HostStream /*stream*/) {
  return ostrel::StreamLatency{0.005, 0.006};
}

ostrel::HostStreamRequest ScriptedHost::request() const {
  const std::lock_guard lock(mutex_);
  return request_;
}

int ScriptedHost::deliver(float input, unsigned long status_flags) {
  return deliver_samples(std::vector<float>(2 * ostrel::BlockProcessor::block_frames, input),
                         status_flags);
}

int ScriptedHost::deliver_samples(const std::vector<float>& input, unsigned long status_flags) {
  ostrel::HostStreamRequest request;
  {
    // Copied so that the callback runs without the mutex, leaving other threads free to call the
    // host meanwhile.
    const std::lock_guard lock(mutex_);
    if (!open_) return -1;
    request = request_;
  }
  const std::size_t frames = input.size() / 2;
  // 9.0 lies far above the tests' 0.5 tones, so a sample the callback never wrote stands out.
  std::vector<float> out(input.size(), 9.0F);
  if (request.channels_callback != nullptr) {
    std::vector<float> left(frames);
    std::vector<float> right(frames);
    for (std::size_t t = 0; t < frames; ++t) {
      // Frame 3 comes from input[6] and input[7].
      left[t] = input[2 * t];
      right[t] = input[2 * t + 1];
    }
    std::vector<float> left_out(frames, 9.0F);
    std::vector<float> right_out(frames, 9.0F);
    const float* in_channels[2] = {left.data(), right.data()};
    float* out_channels[2] = {left_out.data(), right_out.data()};
    request.channels_callback(in_channels, out_channels, frames, status_flags,
                              request.callback_data);
    for (std::size_t t = 0; t < frames; ++t) {
      out[2 * t] = left_out[t];
      out[2 * t + 1] = right_out[t];
    }
  } else {
    request.block_callback(input.data(), out.data(), frames, status_flags, request.callback_data);
  }
  // Reached only after a delivery; a -1 above keeps the previous output.
  const std::lock_guard lock(mutex_);
  output_ = std::move(out);
  return 0;
}

std::vector<float> ScriptedHost::last_output() const {
  const std::lock_guard lock(mutex_);
  return output_;
}

void ScriptedHost::end_stream() {
  const std::lock_guard lock(mutex_);
  // active_ stays set; is_active() combines the two.
  ended_ = true;
}
