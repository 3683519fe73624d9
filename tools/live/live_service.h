// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "audio/client/audio_process.h"
#include "audio/client/live_stream.h"
#include "live/flagged_block_lines.h"
#include "live/live_configuration.h"
#include "live/live_options.h"
#include "live/stream_plan.h"

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>

// ostrel-live's front end on the live stream core: it plans and connects the
// stream, reads the core's events on its loop and turns them into lines on
// standard error and exit statuses, reconnects after a loss where the host can,
// and reloads the settings on request. It never prints to standard output.
//
// Threads: every member runs on the program's main loop (the core's driving
// thread). The core bounds each wait on the audio process, so a member returns
// within the sum of those bounds.
namespace ostrel::live {

class LiveService {
 public:
  using Clock = LiveStream::Clock;
  // How often a lost stream is tried again.
  static constexpr std::chrono::seconds retry_interval{2};
  // How often the loop should call tick(): the window's watch interval, so that
  // flagged blocks are gathered and reported as the window does.
  static constexpr std::chrono::milliseconds tick_interval{100};
  // How often a retry that keeps failing the same way says so again.
  static constexpr std::chrono::seconds retry_repeat{60};

  LiveService(LiveOptions options, AudioProcessLaunch launch, std::ostream& err);

  LiveStream& stream() noexcept { return live_; }

  // Reads the settings, chooses the devices, designs the filter and starts the
  // sound; one line when it plays. An exit status when it cannot (the line
  // written), nullopt while it plays.
  std::optional<int> start();

  // The core's events since the last tick, and a new try when a lost stream is
  // due for one. An exit status when the program must end.
  std::optional<int> tick(Clock::time_point now = Clock::now());

  // SIGHUP: reads the settings file again and reconnects with it. A file that
  // is refused (bad values, a missing device) leaves the stream as it was, with
  // one line saying why. An exit status when the program must end.
  std::optional<int> reload();

  // SIGINT, SIGTERM: stops and closes the stream, each bounded.
  void stop();

  // SIGUSR1: one line of where the service stands, from the callback's shared
  // counters: devices, rate, band and taps, uptime, blocks, flagged blocks by
  // kind, reconnects, the input and output peaks, the callback's time.
  std::string status_text(Clock::time_point now = Clock::now()) const;

  bool playing() const noexcept { return playing_; }

 private:
  // Connects plan_; an exit status when it failed in a way that retrying in
  // this process cannot mend.
  std::optional<int> connect(bool reconnect, bool* connected);
  std::optional<int> retry();
  std::optional<int> report(const LiveEvent& event, Clock::time_point now);
  void line(const std::string& text);
  // A failed try after a loss: said when it is new, and again at most once a
  // retry_repeat while it stays the same.
  void retry_line(const std::string& text, Clock::time_point now = Clock::now());
  // Writes the flagged-block line for `status`, if any.
  void flagged_line(const std::optional<BlockStatus>& status);

  LiveOptions options_;
  std::ostream& err_;
  LiveStream live_;
  LiveConfiguration configuration_;
  StreamPlan plan_;
  bool playing_ = false;
  // While not playing after a loss: when to try again.
  std::optional<Clock::time_point> next_try_;
  FlaggedBlockLines flagged_;
  Clock::time_point started_at_ = Clock::now();
  std::uint64_t reconnects_ = 0;
  // The last failed retry said, and when.
  std::string retry_said_;
  Clock::time_point retry_said_at_{};
};

// Lists the audio process's devices as --list-devices prints them (to out), or
// a line on err (also when no device at all is listed); the exit status.
int list_devices(AudioProcessLaunch launch, std::ostream& out, std::ostream& err);

}  // namespace ostrel::live
