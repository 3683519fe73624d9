// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "audio/client/audio_process.h"
#include "audio/client/live_stream.h"
#include "live/control_reply.h"
#include "live/control_request.h"
#include "live/flagged_block_lines.h"
#include "live/live_configuration.h"
#include "live/live_options.h"
#include "live/service_status.h"
#include "live/stream_plan.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// ostrel-live's front end on the live stream core: it plans and connects the
// stream, reads the core's events on its loop and turns them into lines on
// standard error and exit statuses, reconnects after a loss where the host can,
// and reloads the settings on request. It never prints to standard output.
//
// A new filter for a stream that plays (a set from the control socket, or a
// reload whose devices and rate are those that play) is handed to the playing
// stream, which cross-fades to it without a gap: one change at a time, in the
// order asked, each answered once it plays or has failed. Only a reload that
// names other devices or another rate opens the stream again.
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

  // How long a handed-over filter may take to play before the change is
  // given up and the stream opened again with the filter that played before.
  static constexpr std::chrono::seconds change_deadline{10 * slow_build_scale};

  // The answer to a change of what plays: nullopt once it plays, else why it
  // did not (one line for a person; what played before plays on).
  using ChangeDone = std::function<void(const std::optional<std::string>& error)>;
  // Each line written to standard error that a control client may want as an
  // event: the kind and the text without "ostrel-live: ".
  using EventSink = std::function<void(ControlEvent event, const std::string& text)>;

  LiveService(LiveOptions options, AudioProcessLaunch launch, std::ostream& err);

  LiveStream& stream() noexcept { return live_; }

  // Reads the settings, chooses the devices, designs the filter and starts the
  // sound; one line when it plays. An exit status when it cannot (the line
  // written), nullopt while it plays.
  std::optional<int> start();

  // The core's events since the last tick, and a new try when a lost stream is
  // due for one. An exit status when the program must end.
  std::optional<int> tick(Clock::time_point now = Clock::now());

  // SIGHUP: reads the settings file again. With the devices and the rate that
  // play, the new filter is handed over without a gap (and its start line
  // written once it plays); otherwise the stream is opened again with them. A
  // file that is refused (bad values, a missing device) leaves the stream as
  // it was, with one line saying why. done, when given, hears how it ended.
  // An exit status when the program must end.
  std::optional<int> reload(ChangeDone done = {});

  // A control client's set: the given fields over the filter that plays (or
  // that the changes before it will leave), read and refused as the settings
  // file's; refused values are answered at once with the window's text. done
  // is called once the new filter plays, or with why not. Until the next
  // reload or restart, which read the settings again.
  void set_filter(const FilterChange& change, ChangeDone done);

  // The control socket's status; takes the peaks since the last take.
  ServiceStatus status(Clock::time_point now = Clock::now());
  // The input and output peaks since the last take (zero while nothing plays).
  StreamPeaks take_peaks();
  // The filter as it plays now.
  FilterState filter_state() const;

  void set_event_sink(EventSink sink) { event_sink_ = std::move(sink); }

  // SIGINT, SIGTERM: stops and closes the stream, each bounded.
  void stop();

  // SIGUSR1: one line of where the service stands, from the callback's shared
  // counters: devices, rate, band and taps, uptime, blocks, flagged blocks by
  // kind, reconnects, the input and output peaks, the callback's time.
  std::string status_text(Clock::time_point now = Clock::now()) const;

  bool playing() const noexcept { return playing_; }

 private:
  // A change of the filter, waiting or handed over.
  struct PendingChange {
    std::uint64_t serial = 0;
    LiveConfiguration configuration;
    StreamPlan plan;
    ChangeDone done;
    bool from_reload = false;
    std::optional<Clock::time_point> handed_at;
  };

  // Connects plan_; an exit status when it failed in a way that retrying in
  // this process cannot mend.
  std::optional<int> connect(bool reconnect, bool* connected);
  std::optional<int> retry();
  std::optional<int> report(const LiveEvent& event, Clock::time_point now);
  // Queues a change and hands it over when it is the first.
  void queue_change(PendingChange change);
  void hand_over_next(Clock::time_point now);
  // The change of this serial plays: it becomes what plays.
  void change_played(std::uint64_t serial);
  // The audio process refused the change of this serial: answered, dropped.
  void change_refused(std::uint64_t serial, const std::string& why);
  // The first change becomes what plays, said and answered.
  void commit_front();
  // Answers every waiting change with `why` and drops them.
  void drop_changes(const std::string& why);
  // The handed-over change is overdue: dropped, the stream opened again.
  std::optional<int> change_overdue(Clock::time_point now);
  // What the next change builds on: the last one waiting, or what plays.
  const LiveConfiguration& latest_configuration() const;
  const StreamPlan& latest_plan() const;
  // Hands the change's filter to the playing stream; false when it takes none.
  bool hand_over_filter(const PendingChange& change);
  void line(const std::string& text);
  // A line that is also an event for the control's subscribers.
  void line(const std::string& text, ControlEvent event);
  // A failed try after a loss: said when it is new, and again at most once a
  // retry_repeat while it stays the same.
  void retry_line(const std::string& text, Clock::time_point now = Clock::now());
  // Writes the flagged-block line for `status`, if any.
  void flagged_line(const std::optional<BlockStatus>& status);
  // What the stream's node tells the graph, for the start line and the status.
  std::string latency_text() const;
  // The audio process runs PipeWire's own node (not a server through ALSA).
  bool on_pipewire() const;

  LiveOptions options_;
  std::ostream& err_;
  // Started with --backend auto: the audio processes after the first are
  // asked for the host that the first one chose.
  bool pin_backend_ = false;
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
  std::deque<PendingChange> changes_;
  std::uint64_t last_serial_ = 0;
  EventSink event_sink_;
};

// The audio process's arguments for the sound server --backend names (unset:
// the first that answers).
std::vector<std::string> backend_arguments(const LiveOptions& options);

// Lists the audio process's devices as --list-devices prints them (to out), or
// a line on err (also when no device at all is listed); the exit status.
int list_devices(AudioProcessLaunch launch, std::ostream& out, std::ostream& err);

}  // namespace ostrel::live
