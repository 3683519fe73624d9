// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <portaudio.h>

#include <QStringList>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "audio/process/audio_host.h"

// An audio host whose every answer the test writes: a call that fails, a
// stream that ends on its own. It logs each call by name, in order. Nothing in
// it depends on timing: blocks are delivered when the test says so.
//
// Threads: the audio service calls it from its own thread and the test from
// its thread; every member takes the host's mutex. deliver() runs the stream's
// callback on the calling thread, as an audio thread would.
class ScriptedHost final : public ostrel::AudioHost {
 public:
  struct Script {
    // Call name -> the occurrence (1-based) that fails with paInternalError.
    std::map<std::string, int> fail_at;
    // Call name -> the occurrence (1-based) that throws std::runtime_error, as
    // a library's C++ wrapper or an allocation might.
    std::map<std::string, int> throw_at{};
    // What server_period() answers (0: no JACK server).
    unsigned long server_period = 0;
  };

  explicit ScriptedHost(Script script);

  std::string name() const override { return "scripted"; }
  int initialise() override;
  int terminate() override;
  std::string error_text(int error) override;
  ostrel::DeviceQuery query_devices() override;
  int open(const ostrel::HostStreamRequest& request, ostrel::HostStream* stream) override;
  unsigned long server_period() override;
  ostrel::StreamLatency latency(ostrel::HostStream stream) override;
  int start(ostrel::HostStream stream) override;
  int stop(ostrel::HostStream stream) override;
  int close(ostrel::HostStream stream) override;
  int is_active(ostrel::HostStream stream) override;

  // The calls so far (is_active left out: it is a read the watch makes often).
  QStringList calls() const;
  // The request of the last open.
  ostrel::HostStreamRequest request() const;

  // One block through the open stream's callback on this thread; 0, or -1 when
  // no stream is open. input fills both channels.
  int deliver(float input = 0.25F, unsigned long status_flags = 0);
  // One block of the given interleaved stereo input (any frame count); a
  // stream of separate channel buffers gets it taken apart, and its output
  // interleaved again for last_output().
  int deliver_samples(const std::vector<float>& input, unsigned long status_flags = 0);
  // The output of the last block delivered.
  std::vector<float> last_output() const;

  // The stream ends on its own (is_active answers 0 from now on).
  void end_stream();

 private:
  int enter(const std::string& call);

  Script script_;
  mutable std::mutex mutex_;
  std::map<std::string, int> counts_;
  QStringList calls_;
  bool active_ = false;
  bool ended_ = false;
  bool open_ = false;
  ostrel::HostStreamRequest request_;
  std::vector<float> output_;
  int stream_token_ = 0;
};
