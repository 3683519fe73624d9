// SPDX-License-Identifier: GPL-3.0-or-later
#include "live/live_service.h"

#include "audio/client/live_event_text.h"
#include "dsp/band_reach.h"
#include "live/live_failure.h"
#include "settings/filter_fields.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace ostrel::live {
namespace {

// What the core's refusal means, for a line on standard error.
std::string outcome_text(const Outcome& outcome) {
  return outcome.ok() ? std::string("no failure") : refusal_text(outcome);
}

constexpr std::string_view line_mark = "ostrel-live: ";

// A line without its mark, for a control client.
std::string unmarked(const std::string& text) {
  return text.starts_with(line_mark) ? text.substr(line_mark.size()) : text;
}

// The renderer's warning for a band or cut-off that the taps cannot make, for
// a plan that filters. Only where a design is new (the start, an accepted
// reload): a retry after a loss plans the same filter again every 2 s, and the
// line again each time would flood a service's journal.
std::optional<std::string> band_line(const StreamPlan& plan) {
  if (plan.coeffs.empty()) return std::nullopt;
  const std::optional<std::string> warning =
      band_warning(plan.linear_coeffs, plan.low_cutoff, plan.high_cutoff, static_cast<int>(plan.sample_rate));
  if (!warning) return std::nullopt;
  return "ostrel-live: " + *warning;
}

}  // namespace

std::vector<std::string> backend_arguments(const LiveOptions& options) {
  return {"--backend", options.backend.value_or("auto")};
}

LiveService::LiveService(LiveOptions options, AudioProcessLaunch launch, std::ostream& err)
    : options_(std::move(options)),
      err_(err),
      pin_backend_(launch.arguments == std::vector<std::string>{"--backend", "auto"}),
      // No analysers here: the callback takes no spectra.
      live_(std::move(launch), {}, BlockProcessor::Spectra::skipped) {
  // Each period of the server as it comes: no delay beyond the filter's own.
  live_.set_blocks(StreamBlocks{true, options_.block_frames.value_or(0)});
}

void LiveService::line(const std::string& text) { err_ << text << '\n' << std::flush; }

void LiveService::line(const std::string& text, ControlEvent event) {
  line(text);
  if (event_sink_) event_sink_(event, unmarked(text));
}

void LiveService::flagged_line(const std::optional<BlockStatus>& status) {
  if (!status) return;
  if (const std::string text = flagged_block_line(*status); !text.empty()) {
    line(text, ControlEvent::flagged);
  }
}

std::optional<int> LiveService::start() {
  if (!live_.session_ok()) {
    line("ostrel-live: " + outcome_text(live_.session_outcome()));
    return live_.session_outcome().refusal == Refusal::process_failed ? exit_tempfail
                                                                       : exit_failed;
  }
  const std::string& host = live_.host_name();
  if (pin_backend_ && (host == "pipewire" || host == "jack" || host == "alsa")) {
    // A server that goes away and comes back is met through the same host.
    live_.set_launch_arguments({"--backend", host});
  }
  if ((options_.sink_name || options_.source_name) && host != "pipewire") {
    line(std::string("ostrel-live: ") + (options_.sink_name ? "--sink" : "--source") +
         " needs PipeWire, and no PipeWire server answers");
    return exit_failed;
  }
  try {
    configuration_ = read_configuration(options_);
    plan_ = plan_stream(configuration_, live_.devices().devices, nullptr, on_pipewire());
  } catch (const LiveFailure& failure) {
    line(failure.what());
    return failure.exit_status;
  }
  if (const std::optional<std::string> warning = band_line(plan_)) line(*warning);
  bool connected = false;
  if (const std::optional<int> status = connect(false, &connected)) return status;
  if (!connected) return exit_failed;
  return std::nullopt;
}

std::optional<int> LiveService::connect(bool reconnect, bool* connected) {
  *connected = false;
  live_.set_node(StreamNode{plan_.virtual_device, configuration_.virtual_name, plan_.latency_frames});
  const Outcome outcome = live_.connect(plan_.input.index, plan_.output.index, plan_.sample_rate,
                                        plan_.coeffs, plan_.filter_on);
  if (!outcome.ok()) {
    const std::string text =
        "ostrel-live: Stream Error: Failed to start audio stream: " + outcome_text(outcome);
    if (!reconnect) {
      line(text);
      return exit_failed;
    }
    // While trying again after a loss, each try that fails in a new way is
    // said once, and the same failure again at most once a minute, so that a
    // retry that can never succeed is never silent and never floods.
    retry_line(text);
    return std::nullopt;
  }
  *connected = true;
  retry_said_.clear();
  if (reconnect) ++reconnects_;
  playing_ = true;
  next_try_.reset();
  // At the start nobody listens yet; after a reload it is the stream opened
  // again, as after a loss.
  line((reconnect ? "ostrel-live: reconnected, " + stream_description(plan_) : start_line(plan_)) +
           latency_text(),
       ControlEvent::reconnected);
  if (const std::uint32_t buffered = live_.buffered_frames(); buffered != 0) {
    char delay[32];
    std::snprintf(delay, sizeof delay, "%.1f",
                  1000.0 * buffered / static_cast<double>(plan_.sample_rate));
    line("ostrel-live: the sound server's periods reach the filter in pieces that it cannot "
         "take as they come; the audio library gathers them into blocks of " +
         std::to_string(live_.stream_period()) + " frames, which adds " +
         std::to_string(buffered) + " frames (" + delay + " ms) of delay");
  }
  return std::nullopt;
}

void LiveService::retry_line(const std::string& text, Clock::time_point now) {
  if (text == retry_said_ && now - retry_said_at_ < retry_repeat) return;
  retry_said_ = text;
  retry_said_at_ = now;
  line(text + "; trying again every 2 s");
}

bool LiveService::on_pipewire() const { return live_.host_name() == "pipewire"; }

std::string LiveService::latency_text() const {
  if (!on_pipewire()) return {};
  const std::uint32_t frames = live_.reported_latency();
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "; its node tells the graph it adds %u frames (%.1f ms)",
                frames,
                plan_.sample_rate > 0 ? 1000.0 * frames / static_cast<double>(plan_.sample_rate) : 0.0);
  return buffer;
}

std::optional<int> LiveService::tick(Clock::time_point now) {
  for (const LiveEvent& event : live_.poll(now)) {
    if (const std::optional<int> status = report(event, now)) return status;
  }
  flagged_line(flagged_.due(now));
  if (!changes_.empty() && changes_.front().handed_at &&
      now - *changes_.front().handed_at > change_deadline) {
    return change_overdue(now);
  }
  if (!playing_ && next_try_ && now >= *next_try_) {
    next_try_ = now + retry_interval;
    return retry();
  }
  return std::nullopt;
}

std::optional<int> LiveService::report(const LiveEvent& event, Clock::time_point now) {
  // The window's line for the event, marked as ours; a loss or a mute also
  // says what happens next.
  const std::string text = event_line(event);
  switch (event.kind) {
    case LiveEventKind::blocks_flagged:
      // At most one line a second, the blocks of the second gathered in it.
      flagged_line(flagged_.add(event.status, now));
      return std::nullopt;
    case LiveEventKind::release_failed:
    case LiveEventKind::library_output:
    case LiveEventKind::input_not_finite:
      line("ostrel-live: " + text);
      return std::nullopt;
    case LiveEventKind::period_changed:
      // The sound plays on; the status tells the period.
      return std::nullopt;
    case LiveEventKind::filter_changed:
      change_played(event.serial);
      return std::nullopt;
    case LiveEventKind::filter_refused:
      change_refused(event.serial, event.host_error);
      return std::nullopt;
    case LiveEventKind::output_muted:
      playing_ = false;
      flagged_line(flagged_.rest());
      live_.disconnect();
      line("ostrel-live: " + text + "; trying again every 2 s", ControlEvent::muted);
      drop_changes("the output was muted before the new filter played; the filter stays as it was");
      next_try_ = now + retry_interval;
      return std::nullopt;
    case LiveEventKind::lost:
      playing_ = false;
      flagged_line(flagged_.rest());
      drop_changes("the stream was lost before the new filter played; the filter stays as it was");
      if (event.loss == LossReason::rate_changed) {
        // The graph runs at another rate: the filter is designed for it (the
        // graph's rate wins over --rate, which only asks for one).
        configuration_.sample_rate = event.sample_rate;
      }
      if (event.loss == LossReason::period_changed || event.loss == LossReason::rate_changed) {
        // The server is there, at another period: open again for it at once.
        line("ostrel-live: " + text + "; opening the stream again for it", ControlEvent::lost);
        next_try_ = now;
        return retry();
      }
      // The core has ended the audio process; the next try starts a new one,
      // with a fresh audio library, through JACK as through PipeWire.
      line("ostrel-live: " + text + "; trying again every 2 s", ControlEvent::lost);
      next_try_ = now + retry_interval;
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<int> LiveService::retry() {
  // A new audio process lists what the servers offer now. One that cannot be
  // started at all (its program missing) will not start on the next try either.
  if (live_.needs_refresh()) {
    const Outcome refreshed = live_.refresh_devices();
    if (!refreshed.ok()) {
      if (refreshed.refusal == Refusal::process_failed && live_.process().error().size() > 0) {
        line("ostrel-live: " + outcome_text(refreshed));
        return exit_tempfail;
      }
      retry_line("ostrel-live: " + outcome_text(refreshed));
      return std::nullopt;
    }
  }
  try {
    plan_ = plan_stream(configuration_, live_.devices().devices, &plan_, on_pipewire());
  } catch (const LiveFailure& failure) {
    // A device of a server that is not back yet: the next try may find it.
    retry_line(failure.what());
    return std::nullopt;
  }
  bool connected = false;
  return connect(true, &connected);
}

std::optional<int> LiveService::reload(ChangeDone done) {
  const auto answer = [&done](const std::optional<std::string>& error) {
    if (done) done(error);
  };
  LiveConfiguration configuration;
  StreamPlan plan;
  try {
    configuration = read_configuration(options_);
    plan = plan_stream(configuration, live_.devices().devices, &plan_, on_pipewire());
  } catch (const LiveFailure& failure) {
    const std::string text = std::string(failure.what()) + (playing_ ? "; the stream plays on as it was"
                                                                     : "; the settings stay as they were");
    line(text);
    answer(unmarked(text));
    return std::nullopt;
  }
  if (const std::optional<std::string> warning = band_line(plan)) line(*warning);
  if (!playing_) {
    // Waiting for a server: the new settings are tried at once.
    configuration_ = std::move(configuration);
    plan_ = std::move(plan);
    next_try_ = Clock::now();
    answer(std::nullopt);
    return std::nullopt;
  }
  if (plan.input.index == plan_.input.index && plan.output.index == plan_.output.index &&
      plan.sample_rate == plan_.sample_rate) {
    // What plays stays open; only the filter changes, after those asked for
    // before it.
    PendingChange change;
    change.configuration = std::move(configuration);
    change.plan = std::move(plan);
    change.done = std::move(done);
    change.from_reload = true;
    queue_change(std::move(change));
    return std::nullopt;
  }
  drop_changes("a reload opened the stream again for other devices or another rate before the new "
               "filter played");
  configuration_ = std::move(configuration);
  plan_ = std::move(plan);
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
  answer(connected ? std::nullopt
                   : std::optional<std::string>(
                         "the stream could not be opened with the new settings; ostrel-live tries "
                         "again every 2 s"));
  return std::nullopt;
}

void LiveService::set_filter(const FilterChange& change, ChangeDone done) {
  if (!playing_) {
    done("no stream plays now (ostrel-live tries again every 2 s); the filter stays as it was");
    return;
  }
  PendingChange next;
  next.configuration = latest_configuration();
  next.plan = latest_plan();
  FilterTexts& texts = next.configuration.filter;
  if (change.low_cutoff) texts.low_cutoff = change.low_cutoff;
  if (change.high_cutoff) texts.high_cutoff = change.high_cutoff;
  if (change.taps) texts.taps = change.taps;
  const bool active = change.active.value_or(next.plan.filter_on);
  const bool values_given = change.low_cutoff || change.high_cutoff || change.taps;
  if (values_given || (active && next.plan.coeffs.empty())) {
    const StreamPlan base = next.plan;
    if (const std::optional<DesignRefusal> refusal =
            design_filter(texts, next.configuration.phase, next.plan, &base)) {
      // The window's text, as a person at the window would read it.
      done(refusal_text(*refusal, next.plan.sample_rate).toStdString());
      return;
    }
    if (const std::optional<std::string> warning = band_line(next.plan)) line(*warning);
  }
  next.plan.filter_on = active;
  next.configuration.no_filter = !active;
  next.done = std::move(done);
  queue_change(std::move(next));
}

const LiveConfiguration& LiveService::latest_configuration() const {
  return changes_.empty() ? configuration_ : changes_.back().configuration;
}

const StreamPlan& LiveService::latest_plan() const {
  return changes_.empty() ? plan_ : changes_.back().plan;
}

void LiveService::queue_change(PendingChange change) {
  change.serial = ++last_serial_;
  changes_.push_back(std::move(change));
  if (changes_.size() == 1) hand_over_next(Clock::now());
}

void LiveService::hand_over_next(Clock::time_point now) {
  while (!changes_.empty() && !changes_.front().handed_at) {
    const StreamPlan& next = changes_.front().plan;
    if (playing_ && next.filter_on == plan_.filter_on && next.coeffs == plan_.coeffs) {
      // The filter that plays already (a reload of the same file, a set of
      // the same values): nothing to hand over, and so nothing to wait for.
      commit_front();
      continue;
    }
    if (playing_ && hand_over_filter(changes_.front())) {
      changes_.front().handed_at = now;
      return;
    }
    // No stream to take it: the change is answered and dropped.
    PendingChange refused = std::move(changes_.front());
    changes_.pop_front();
    if (refused.done) {
      refused.done("no stream plays now (ostrel-live tries again every 2 s); the filter stays as it "
                   "was");
    }
  }
}

void LiveService::change_played(std::uint64_t serial) {
  // A change given up as overdue ended its stream: nothing of it comes later.
  if (changes_.empty() || changes_.front().serial != serial) return;
  commit_front();
  hand_over_next(Clock::now());
}

void LiveService::commit_front() {
  PendingChange played = std::move(changes_.front());
  changes_.pop_front();
  configuration_ = std::move(played.configuration);
  plan_ = std::move(played.plan);
  line(start_line(plan_) + latency_text(), ControlEvent::filter);
  if (played.done) played.done(std::nullopt);
}

void LiveService::change_refused(std::uint64_t serial, const std::string& why) {
  if (changes_.empty() || changes_.front().serial != serial) return;
  PendingChange refused = std::move(changes_.front());
  changes_.pop_front();
  line("ostrel-live: the audio process refused a new filter: " + why + "; the filter stays as it was");
  if (refused.done) {
    refused.done("the audio process refused the new filter: " + why + "; the filter stays as it was");
  }
  hand_over_next(Clock::now());
}

void LiveService::drop_changes(const std::string& why) {
  std::deque<PendingChange> dropped;
  dropped.swap(changes_);
  for (PendingChange& change : dropped) {
    if (change.done) change.done(why);
  }
}

std::optional<int> LiveService::change_overdue(Clock::time_point now) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(change_deadline).count();
  drop_changes("the audio process did not play the new filter within " + std::to_string(seconds) +
               " s; the stream is opened again with the filter that played before");
  line("ostrel-live: a new filter did not play within " + std::to_string(seconds) +
       " s; opening the stream again");
  playing_ = false;
  live_.disconnect();
  for (const LiveEvent& event : live_.take_events()) {
    if (const std::optional<int> status = report(event, now)) return status;
  }
  next_try_ = now;
  return retry();
}

bool LiveService::hand_over_filter(const PendingChange& change) {
  // Off, the stream is handed no filter at all: it cross-fades to the sound
  // as it is, as it does to a new filter.
  const std::span<const double> coeffs =
      change.plan.filter_on ? std::span<const double>(change.plan.coeffs) : std::span<const double>();
  return live_.change_filter(coeffs, change.serial,
                             change.plan.filter_on ? change.plan.latency_frames : 0);
}

StreamPeaks LiveService::take_peaks() { return live_.take_peaks(); }

FilterState LiveService::filter_state() const {
  FilterState filter;
  filter.active = plan_.filter_on;
  if (!plan_.coeffs.empty()) {
    filter.low_cutoff = plan_.low_cutoff;
    filter.high_cutoff = plan_.high_cutoff;
    filter.taps = plan_.linear_coeffs.size();
    filter.phase = plan_.phase;
  }
  return filter;
}

ServiceStatus LiveService::status(Clock::time_point now) {
  ServiceStatus status;
  status.state = playing_ ? ServiceState::playing : ServiceState::retrying;
  status.input = plan_.input.name;
  status.output = plan_.output.name;
  status.rate = plan_.sample_rate;
  status.period = live_.stream_period();
  status.filter = filter_state();
  status.uptime = std::chrono::duration_cast<std::chrono::seconds>(now - started_at_);
  const StreamCounters c = live_.counters();
  status.blocks = c.blocks;
  for (std::size_t k = 0; k < status.flagged.size(); ++k) status.flagged[k] = c.flagged_by_kind[k];
  status.reconnects = reconnects_;
  status.peaks = take_peaks();
  status.callback_last = c.last_callback;
  status.callback_longest = c.longest_callback;
  // Filtering each period as it comes adds nothing of its own: only what the
  // library gathers into blocks when the server's periods come in pieces.
  status.latency_frames = playing_ ? live_.buffered_frames() : 0;
  return status;
}

void LiveService::stop() {
  drop_changes("ostrel-live is stopping");
  playing_ = false;
  live_.disconnect();
  for (const LiveEvent& event : live_.take_events()) report(event, Clock::now());
  flagged_line(flagged_.rest());
}

std::string LiveService::status_text(Clock::time_point now) const {
  static constexpr const char* flag_names[] = {"input underflow", "input overflow",
                                               "output underflow", "output overflow",
                                               "priming output"};
  const StreamCounters c = live_.counters();
  const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(now - started_at_).count();
  char buffer[160];
  std::string text = "ostrel-live: status: ";
  text += playing_ ? stream_description(plan_) : "waiting for the sound server";
  std::snprintf(buffer, sizeof buffer, "; up %lld s; %llu blocks",
                static_cast<long long>(uptime), static_cast<unsigned long long>(c.blocks));
  text += buffer;
  text += "; flagged " + std::to_string(c.flagged_blocks);
  if (c.flagged_blocks > 0) {
    std::string kinds;
    for (std::size_t k = 0; k < std::size(flag_names); ++k) {
      if (c.flagged_by_kind[k] == 0) continue;
      kinds += (kinds.empty() ? "" : ", ") + std::string(flag_names[k]) + ' ' +
               std::to_string(c.flagged_by_kind[k]);
    }
    text += " (" + kinds + ")";
  }
  text += "; " + std::to_string(reconnects_) + (reconnects_ == 1 ? " reconnect" : " reconnects");
  const auto dbfs = [](float peak) {
    return peak > 0.0F ? 20.0 * std::log10(static_cast<double>(peak)) : -INFINITY;
  };
  const std::uint32_t period = live_.stream_period();
  const double block_ms = plan_.sample_rate > 0 ? 1000.0 * static_cast<double>(period) /
                                                      static_cast<double>(plan_.sample_rate)
                                                : 0.0;
  std::snprintf(buffer, sizeof buffer,
                "; peak in %.1f dBFS, out %.1f dBFS; callback %.2f ms (longest %.2f ms) of a "
                "%.1f ms period of %u frames",
                dbfs(c.input_peak), dbfs(c.output_peak),
                std::chrono::duration<double, std::milli>(c.last_callback).count(),
                std::chrono::duration<double, std::milli>(c.longest_callback).count(), block_ms,
                period);
  text += buffer;
  if (on_pipewire()) {
    text += latency_text();
  } else {
    std::snprintf(buffer, sizeof buffer, "; the library's latency in %.1f ms, out %.1f ms",
                  1000.0 * live_.input_latency(), 1000.0 * live_.output_latency());
    text += buffer;
  }
  return text;
}

int list_devices(AudioProcessLaunch launch, std::ostream& out, std::ostream& err) {
  const LiveStream live(std::move(launch), {}, BlockProcessor::Spectra::skipped);
  if (!live.session_ok()) {
    err << "ostrel-live: " << outcome_text(live.session_outcome()) << '\n';
    return exit_failed;
  }
  if (const std::optional<std::string>& error = live.devices().error) {
    err << "ostrel-live: An error occurred while querying devices: " << *error << '\n';
    return exit_failed;
  }
  if (const std::optional<std::string> none = no_device_line(live.devices().devices)) {
    err << *none << '\n';
    return exit_failed;
  }
  out << device_list_text(live.devices().devices) << std::flush;
  return exit_stopped;
}

}  // namespace ostrel::live
