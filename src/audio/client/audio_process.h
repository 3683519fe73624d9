// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/protocol/audio_protocol.h"
#include "audio/protocol/stream_share.h"

// One audio process seen from its front end: spawned with posix_spawn (never
// fork, the front end has threads), reached through the socket and the shared
// region of audio_protocol.h, its standard error read through a pipe, and
// ended whole with SIGKILL. Nothing here waits longer than the deadline it is
// given.
//
// Threads: every member runs on the front end's driving thread. The audio
// process's callback meets the front end only in the shared region (share()).
namespace ostrel {

// What to start: the program, and arguments after the front end's process id
// (the audio process's first argument). A test starts a scripted stand-in.
struct AudioProcessLaunch {
  std::string program;  // empty: the installed ostrel-audio, beside the front end
  std::vector<std::string> arguments;
};

// The ostrel-audio beside the running program: in the same folder (a build
// tree's bin), or in the package's own library folder, as installed.
std::string default_audio_program();

class AudioProcess {
 public:
  using Clock = std::chrono::steady_clock;

  AudioProcess() = default;
  // Ends the process, if one runs (SIGKILL), and reaps it.
  ~AudioProcess();
  AudioProcess(const AudioProcess&) = delete;
  AudioProcess& operator=(const AudioProcess&) = delete;

  // Spawns a new process with a fresh shared region. False, with error()
  // saying why, when it could not be started at all.
  bool start(const AudioProcessLaunch& launch);
  const std::string& error() const noexcept { return error_; }
  bool running() const noexcept { return pid_ > 0; }
  pid_t pid() const noexcept { return pid_; }

  StreamShare& share() noexcept { return *share_; }

  // One command; false when the process is gone.
  bool send(const audio_protocol::AudioMessage& message, int passed_fd = -1);

  enum class Wait { message, timeout, closed };
  // Waits until a message comes, the process goes, or the deadline passes,
  // reading its standard error meanwhile.
  Wait wait_message(audio_protocol::AudioMessage& message, Clock::time_point deadline);
  // A message already there, without waiting.
  Wait next_message(audio_protocol::AudioMessage& message);

  // Reads what the process wrote on standard error so far: the lines are
  // counted and the first kept, the rest dropped. Never waits.
  void read_output();
  std::uint64_t output_lines() const noexcept { return output_lines_; }
  const std::string& first_output_line() const noexcept { return first_line_; }
  void forget_output() noexcept;

  // SIGKILL, then reaps it within the limit; a process not reaped by then is
  // reaped later (by the next start, or the destructor, without waiting).
  void kill_and_reap(std::chrono::milliseconds limit);
  // Closes the socket, which ends the process by itself; kills it when it has
  // not ended within the limit.
  void let_go(std::chrono::milliseconds limit);
  // How the last process ended, as "exit status N" or "signal N"; empty while
  // it runs or when it was ended here.
  const std::string& how_it_ended() const noexcept { return how_it_ended_; }
  // The last process sent a message that is not one of ours (another kind,
  // version or size, or fields that break its kind's rules).
  bool broke_protocol() const noexcept { return foreign_; }

 private:
  void close_channels() noexcept;
  bool reap(std::chrono::milliseconds limit, bool killed);
  void reap_stragglers() noexcept;

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int socket_ = -1;
  int output_ = -1;
  StreamShare* share_ = nullptr;
  std::string error_;
  std::string how_it_ended_;
  bool foreign_ = false;
  std::uint64_t output_lines_ = 0;
  std::string first_line_;
  // Killed processes that were not reaped in time.
  std::vector<pid_t> stragglers_;
};

}  // namespace ostrel
