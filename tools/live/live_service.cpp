// SPDX-License-Identifier: GPL-3.0-or-later
#include "live/live_service.h"

#include "audio/live_event_text.h"
#include "dsp/live_filter.h"
#include "live/live_failure.h"

#include <memory>
#include <string>

namespace ostrel::live {
namespace {

// What the core's refusal means, for a line on standard error.
std::string outcome_text(const Outcome& outcome) {
  const std::string device = std::to_string(outcome.device);
  switch (outcome.refusal) {
    case Refusal::none:
      return "no failure";
    case Refusal::session_failed:
      return outcome.host_error.empty() ? "the audio library could not be set up"
                                        : outcome.host_error;
    case Refusal::server_not_answering:
      return "the sound server did not answer";
    case Refusal::wedged:
      return "the audio library did not answer in time and cannot be used again in this process";
    case Refusal::jack_lost:
      return "the JACK server went away, and PortAudio cannot use JACK again in this process";
    case Refusal::no_input_info:
      return "no information for input device " + device;
    case Refusal::no_output_info:
      return "no information for output device " + device;
    case Refusal::unusable_rate:
      return "input device " + device + " reports no usable default sample rate";
    case Refusal::open_failed:
    case Refusal::start_failed:
      return outcome.host_error.empty() ? "the audio library refused the stream" : outcome.host_error;
  }
  return "unknown failure";
}

// Refusals after which only a new process can reach the server again.
bool needs_new_process(const Outcome& outcome) {
  return outcome.refusal == Refusal::wedged || outcome.refusal == Refusal::jack_lost;
}

}  // namespace

LiveService::LiveService(LiveOptions options, std::unique_ptr<AudioHost> host, std::ostream& err)
    : options_(std::move(options)),
      err_(err),
      // No analysers here: the callback takes no spectra.
      live_(std::move(host), {}, [] {
        auto filter = std::make_shared<LiveFilter>();
        filter->spectra = BlockProcessor::Spectra::skipped;
        return filter;
      }) {}

void LiveService::line(const std::string& text) { err_ << text << '\n' << std::flush; }

void LiveService::flagged_line(const std::optional<BlockStatus>& status) {
  if (!status) return;
  LiveEvent event;
  event.kind = LiveEventKind::blocks_flagged;
  event.status = *status;
  if (const std::string text = event_line(event); !text.empty()) line(text);
}

std::optional<int> LiveService::start() {
  if (!live_.session_ok()) {
    line("ostrel-live: " + outcome_text(live_.session_outcome()));
    return needs_new_process(live_.session_outcome()) ? exit_tempfail : exit_failed;
  }
  try {
    configuration_ = read_configuration(options_);
    plan_ = plan_stream(configuration_, live_.devices().devices);
  } catch (const LiveFailure& failure) {
    line(failure.what());
    return failure.exit_status;
  }
  bool connected = false;
  if (const std::optional<int> status = connect(false, &connected)) return status;
  if (!connected) return exit_failed;
  return std::nullopt;
}

std::optional<int> LiveService::connect(bool reconnect, bool* connected) {
  *connected = false;
  const Outcome outcome = live_.connect(plan_.input.index, plan_.output.index, plan_.sample_rate,
                                        plan_.coeffs, !plan_.coeffs.empty());
  if (!outcome.ok()) {
    // While trying again after a loss, a server that is not back yet is the
    // expected answer: the loss was reported once, and so is the return.
    if (!reconnect) {
      line("ostrel-live: Stream Error: Failed to start audio stream: " + outcome_text(outcome));
    }
    if (needs_new_process(outcome) || !live_.can_reconnect()) {
      if (reconnect) line("ostrel-live: " + outcome_text(outcome) + "; exiting so that it can be started again");
      return exit_tempfail;
    }
    return reconnect ? std::nullopt : std::optional<int>(exit_failed);
  }
  *connected = true;
  playing_ = true;
  next_try_.reset();
  line(reconnect ? "ostrel-live: reconnected, " + stream_description(plan_) : start_line(plan_));
  return std::nullopt;
}

std::optional<int> LiveService::tick(Clock::time_point now) {
  for (const LiveEvent& event : live_.poll(now)) {
    if (const std::optional<int> status = report(event, now)) return status;
  }
  flagged_line(flagged_.due(now));
  if (!playing_ && next_try_ && now >= *next_try_) {
    next_try_ = now + retry_interval;
    return retry();
  }
  return std::nullopt;
}

std::optional<int> LiveService::report(const LiveEvent& event, Clock::time_point now) {
  // The window's line for the event; flagged blocks exactly as the window
  // writes them, the rest marked as ours and told what happens next.
  const std::string text = event_line(event);
  switch (event.kind) {
    case LiveEventKind::blocks_flagged:
      // At most one line a second, the blocks of the second gathered in it.
      flagged_line(flagged_.add(event.status, now));
      return std::nullopt;
    case LiveEventKind::release_failed:
      line("ostrel-live: " + text);
      return std::nullopt;
    case LiveEventKind::output_muted:
      playing_ = false;
      flagged_line(flagged_.rest());
      live_.disconnect();
      line("ostrel-live: " + text + "; trying again every 2 s");
      next_try_ = now + retry_interval;
      return std::nullopt;
    case LiveEventKind::lost:
      playing_ = false;
      flagged_line(flagged_.rest());
      // PortAudio's JACK back end cannot open a stream again in a process whose
      // server went away (or froze): a new process can, so the service manager
      // is asked for one.
      if (plan_.input.on_jack || plan_.output.on_jack) {
        line("ostrel-live: " + text +
             "; PortAudio cannot use JACK again in this process, exiting so that it can be "
             "started again");
        return exit_tempfail;
      }
      if (!live_.can_reconnect()) {
        line("ostrel-live: " + text +
             "; the audio library cannot be used again in this process, exiting so that it can "
             "be started again");
        return exit_tempfail;
      }
      line("ostrel-live: " + text + "; trying again every 2 s");
      next_try_ = now + retry_interval;
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<int> LiveService::retry() {
  // The lost stream goes first: a refresh of the device list needs the host
  // free of it.
  live_.release_lost_stream();
  if (live_.needs_refresh()) {
    const Outcome refreshed = live_.refresh_devices();
    if (!refreshed.ok()) {
      if (needs_new_process(refreshed) || !live_.can_reconnect()) {
        line("ostrel-live: " + outcome_text(refreshed) + "; exiting so that it can be started again");
        return exit_tempfail;
      }
      return std::nullopt;
    }
  }
  try {
    plan_ = plan_stream(configuration_, live_.devices().devices);
  } catch (const LiveFailure&) {
    // A device of a server that is not back yet: the next try may find it.
    return std::nullopt;
  }
  bool connected = false;
  return connect(true, &connected);
}

std::optional<int> LiveService::reload() {
  LiveConfiguration configuration;
  StreamPlan plan;
  try {
    configuration = read_configuration(options_);
    plan = plan_stream(configuration, live_.devices().devices);
  } catch (const LiveFailure& failure) {
    line(std::string(failure.what()) +
         (playing_ ? "; the stream plays on as it was" : "; the settings stay as they were"));
    return std::nullopt;
  }
  configuration_ = std::move(configuration);
  plan_ = std::move(plan);
  if (!playing_) {
    // Waiting for a server: the new settings are tried at once.
    next_try_ = Clock::now();
    return std::nullopt;
  }
  playing_ = false;
  live_.disconnect();
  for (const LiveEvent& event : live_.take_events()) {
    if (const std::optional<int> status = report(event, Clock::now())) return status;
  }
  bool connected = false;
  if (const std::optional<int> status = connect(false, &connected)) {
    if (*status == exit_tempfail) return status;
  }
  if (!connected) next_try_ = Clock::now() + retry_interval;
  return std::nullopt;
}

void LiveService::stop() {
  playing_ = false;
  live_.disconnect();
  for (const LiveEvent& event : live_.take_events()) report(event, Clock::now());
  flagged_line(flagged_.rest());
}

int list_devices(std::unique_ptr<AudioHost> host, std::ostream& out, std::ostream& err) {
  const LiveStream live(std::move(host));
  if (!live.session_ok()) {
    err << "ostrel-live: " << outcome_text(live.session_outcome()) << '\n';
    return exit_failed;
  }
  if (const std::optional<QString>& error = live.devices().error) {
    err << "ostrel-live: An error occurred while querying devices: " << error->toLocal8Bit().toStdString()
        << '\n';
    return exit_failed;
  }
  out << device_list_text(live.devices().devices) << std::flush;
  return exit_stopped;
}

}  // namespace ostrel::live
