// SPDX-License-Identifier: GPL-3.0-or-later
#include "scripted_host.h"

#include <chrono>

#include "dsp/block_processor.h"

ScriptedHost::ScriptedHost(Script script) : script_(std::move(script)) {}

ScriptedHost::~ScriptedHost() {
  release();
  join_delivery();
}

int ScriptedHost::enter(const std::string& call) {
  std::unique_lock lock(mutex_);
  const int occurrence = ++counts_[call];
  calls_ << QString::fromStdString(call);
  changed_.notify_all();
  if (const auto hang = script_.hang_at.find(call);
      hang != script_.hang_at.end() && hang->second == occurrence) {
    changed_.wait(lock, [this] { return released_; });
    return paNoError;
  }
  if (const auto fail = script_.fail_at.find(call);
      fail != script_.fail_at.end() && fail->second == occurrence) {
    return paInternalError;
  }
  return paNoError;
}

int ScriptedHost::initialise() { return enter("initialise"); }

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
  query.devices.push_back(ostrel::DeviceDescription{0, QStringLiteral("capture"), 2, 0, 48000.0,
                                                    0.04, 0.04, script_.on_jack});
  query.devices.push_back(ostrel::DeviceDescription{1, QStringLiteral("playback"), 0, 2, 44100.0,
                                                    0.04, 0.04, script_.on_jack});
  return query;
}

int ScriptedHost::open(const ostrel::HostStreamRequest& request, ostrel::HostStream* stream) {
  const int result = enter("open");
  if (result != paNoError) return result;
  const std::lock_guard lock(mutex_);
  request_ = request;
  open_ = true;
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

int ScriptedHost::stop(ostrel::HostStream) {
  const int result = enter("stop");
  const std::lock_guard lock(mutex_);
  active_ = false;
  return result;
}

int ScriptedHost::abort(ostrel::HostStream) {
  const int result = enter("abort");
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

bool ScriptedHost::jack_server_lost() {
  const std::lock_guard lock(mutex_);
  return jack_lost_;
}

void ScriptedHost::cancel_callback_thread(pthread_t) {
  const std::lock_guard lock(mutex_);
  calls_ << QStringLiteral("cancel");
  changed_.notify_all();
}

QStringList ScriptedHost::calls() const {
  const std::lock_guard lock(mutex_);
  return calls_;
}

bool ScriptedHost::wait_for_call(const std::string& call, int times, int limit_ms) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(limit_ms),
                           [&] { return counts_[call] >= times; });
}

int ScriptedHost::deliver(float input, unsigned long status_flags) {
  ostrel::HostStreamRequest request;
  {
    const std::lock_guard lock(mutex_);
    if (!open_) return -1;
    request = request_;
  }
  const std::size_t samples = 2 * ostrel::BlockProcessor::block_frames;
  const std::vector<float> in(samples, input);
  std::vector<float> out(samples, 9.0F);
  const int result = request.callback(in.data(), out.data(), ostrel::BlockProcessor::block_frames,
                                      nullptr, status_flags, request.callback_data);
  const std::lock_guard lock(mutex_);
  output_ = std::move(out);
  return result;
}

void ScriptedHost::deliver_on_thread(float input, unsigned long status_flags) {
  join_delivery();
  delivery_ = std::thread([this, input, status_flags] { deliver(input, status_flags); });
}

void ScriptedHost::join_delivery() {
  if (delivery_.joinable()) delivery_.join();
}

std::vector<float> ScriptedHost::last_output() const {
  const std::lock_guard lock(mutex_);
  return output_;
}

void ScriptedHost::end_stream() {
  const std::lock_guard lock(mutex_);
  ended_ = true;
}

void ScriptedHost::lose_jack_server() {
  const std::lock_guard lock(mutex_);
  jack_lost_ = true;
}

void ScriptedHost::release() {
  const std::lock_guard lock(mutex_);
  released_ = true;
  changed_.notify_all();
}
