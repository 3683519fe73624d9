// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_host.h"

// An audio host whose every answer the test writes: a call that fails, one that
// never returns (until the test lets it go), a stream that ends or stops calling
// back, a JACK server that goes away. It logs each call by name, in order.
// Nothing in it depends on timing: blocks are delivered when the test says so,
// and a call that hangs waits on a latch, not on a clock.
//
// Threads: the live stream calls it from its helper threads and from the test's
// thread; every member takes the host's mutex. deliver() runs the stream's
// callback on the calling thread, as an audio thread would.
class ScriptedHost final : public ostrel::AudioHost {
 public:
  struct Script {
    // Call name -> the occurrence (1-based) that fails with paInternalError.
    std::map<std::string, int> fail_at;
    // Call name -> the occurrence (1-based) that never returns until release().
    std::map<std::string, int> hang_at;
    bool on_jack = false;
  };

  explicit ScriptedHost(Script script);
  ~ScriptedHost() override;

  int initialise() override;
  int terminate() override;
  std::string error_text(int error) override;
  ostrel::DeviceQuery query_devices() override;
  int open(const ostrel::HostStreamRequest& request, ostrel::HostStream* stream) override;
  int start(ostrel::HostStream stream) override;
  int stop(ostrel::HostStream stream) override;
  int abort(ostrel::HostStream stream) override;
  int close(ostrel::HostStream stream) override;
  int is_active(ostrel::HostStream stream) override;
  bool jack_server_lost() override;
  void cancel_callback_thread(pthread_t thread) override;

  // The calls so far (is_active left out: it is a read the watch makes often).
  QStringList calls() const;
  // Waits (up to limit_ms) until `call` has been made `times` times.
  bool wait_for_call(const std::string& call, int times, int limit_ms);

  // One block through the open stream's callback on this thread; the callback's
  // result, or -1 when no stream is open. input fills both channels.
  int deliver(float input = 0.25F, unsigned long status_flags = 0);
  // The same on a thread of the host's own (joined by join_delivery()).
  void deliver_on_thread(float input = 0.25F, unsigned long status_flags = 0);
  void join_delivery();
  // The output of the last block delivered.
  std::vector<float> last_output() const;

  // The stream ends on its own (is_active answers 0 from now on).
  void end_stream();
  // JACK's server shut the client down.
  void lose_jack_server();
  // Every hanging call returns (with paNoError).
  void release();

 private:
  int enter(const std::string& call);

  Script script_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, int> counts_;
  QStringList calls_;
  bool released_ = false;
  bool active_ = false;
  bool ended_ = false;
  bool jack_lost_ = false;
  bool open_ = false;
  ostrel::HostStreamRequest request_;
  std::vector<float> output_;
  std::thread delivery_;
  int stream_token_ = 0;
};
