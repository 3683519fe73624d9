// SPDX-License-Identifier: GPL-3.0-or-later
// A live stream's rules against a scripted audio process (scripted_audio_process):
// an audio process that never says hello, ends at once, cannot set the library
// up, refuses, answers late or never, whose heartbeat stops, that says the
// stream was lost, dies by a signal, floods its standard error, or never
// answers a stop. Each row checks the outcome, the events, where the
// connection stands, that a process ended is gone (killed and reaped), and
// what the next connect does; no row leaves a child process behind. Only the
// deadline under test is short; the others are far beyond what the scripted
// process needs, so that no row depends on how fast the build runs.
#include <signal.h>
#include <sys/types.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cmath>
#include <thread>

#include "audio/client/live_stream.h"
#include "scripted_process.h"

using namespace std::chrono_literals;
using ostrel::ConnectionState;
using ostrel::LiveEvent;
using ostrel::LiveEventKind;
using ostrel::LiveStream;
using ostrel::Refusal;

namespace {

enum class Action {
  construct,   // the constructor alone
  connect,     // a connect whose outcome the row is about
  play,        // a connect, then polls until the stream is lost
  stall,       // a connect, five blocks, then a poll a minute later
  disconnect,  // a connect, three blocks, then a disconnect
};

enum class Next {
  same_process,   // the next connect plays in the same audio process
  new_process,    // the next connect starts a new one, which plays
  refused_again,  // the same process refuses the next connect too
};

const char* refusal_name(Refusal refusal) {
  switch (refusal) {
    case Refusal::none:
      return "none";
    case Refusal::session_failed:
      return "session_failed";
    case Refusal::server_not_answering:
      return "server_not_answering";
    case Refusal::process_failed:
      return "process_failed";
    case Refusal::no_input_info:
      return "no_input_info";
    case Refusal::no_output_info:
      return "no_output_info";
    case Refusal::unusable_rate:
      return "unusable_rate";
    case Refusal::open_failed:
      return "open_failed";
    case Refusal::start_failed:
      return "start_failed";
  }
  return "?";
}

const char* state_name(ConnectionState state) {
  switch (state) {
    case ConnectionState::no_process:
      return "no_process";
    case ConnectionState::ready:
      return "ready";
    case ConnectionState::playing:
      return "playing";
    case ConnectionState::lost:
      return "lost";
  }
  return "?";
}

QString describe(const LiveEvent& event) {
  switch (event.kind) {
    case LiveEventKind::lost:
      switch (event.loss) {
        case ostrel::LossReason::jack_shut_down:
          return QStringLiteral("lost:jack");
        case ostrel::LossReason::ended:
          return QStringLiteral("lost:ended");
        case ostrel::LossReason::stalled:
          return QStringLiteral("lost:stalled");
        case ostrel::LossReason::process_ended:
          return QStringLiteral("lost:process_ended:") + QString::fromStdString(event.process_end);
        case ostrel::LossReason::period_changed:
          return QStringLiteral("lost:period_changed:%1").arg(event.period_frames);
        case ostrel::LossReason::rate_changed:
          return QStringLiteral("lost:rate_changed:%1").arg(event.sample_rate);
        case ostrel::LossReason::server_gone:
          return QStringLiteral("lost:server_gone");
      }
      break;
    case LiveEventKind::blocks_flagged:
      return QStringLiteral("flagged:%1:%2").arg(event.status.blocks).arg(event.status.flags);
    case LiveEventKind::output_muted:
      return QStringLiteral("muted");
    case LiveEventKind::release_failed:
      return QStringLiteral("release_failed:%1/%2")
          .arg(QString::fromStdString(event.stop_error), QString::fromStdString(event.close_error));
    case LiveEventKind::library_output:
      return QStringLiteral("library_output:%1:%2")
          .arg(event.library_lines)
          .arg(QString::fromStdString(event.first_library_line));
    case LiveEventKind::input_not_finite:
      return QStringLiteral("not_finite:%1").arg(event.nonfinite_blocks);
    case LiveEventKind::period_changed:
      return QStringLiteral("period:%1").arg(event.period_frames);
    case LiveEventKind::filter_changed:
      return QStringLiteral("filter:%1").arg(event.serial);
    case LiveEventKind::filter_refused:
      return QStringLiteral("filter_refused:%1:%2")
          .arg(event.serial)
          .arg(QString::fromStdString(event.host_error));
  }
  return QStringLiteral("?");
}

// Far beyond what the scripted process needs: a deadline that is not under
// test is never met.
constexpr std::chrono::milliseconds generous{20000};
constexpr std::chrono::milliseconds short_limit{400};

ostrel::LiveStreamLimits limits_with_short(const QString& which) {
  ostrel::LiveStreamLimits limits;
  limits.hello = which == QLatin1String("hello") ? short_limit : generous;
  limits.open = which == QLatin1String("open") ? short_limit : generous;
  limits.stop = which == QLatin1String("stop") ? short_limit : generous;
  limits.finish = 2000ms;
  limits.reap = 2000ms;
  return limits;
}

// Polls as a front end's timer would, every 10 ms, until `done` or the
// deadline (stretched as LiveStream stretches its own); the events seen are
// appended to `seen`.
template <typename Done>
bool poll_until(LiveStream& live, QStringList& seen, Done done,
                std::chrono::milliseconds limit = generous) {
  const auto deadline = LiveStream::Clock::now() + limit * ostrel::slow_build_scale;
  for (;;) {
    for (const LiveEvent& event : live.poll()) seen << describe(event);
    if (done()) return true;
    if (LiveStream::Clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

bool gone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

}  // namespace

class TestLiveStream : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void lists_the_devices();
  void misbehaving_process_data();
  void misbehaving_process();
  void flagged_blocks_and_mutes_become_events();
  void filter_and_coefficients_reach_the_process();
  void spectra_arrive_in_pairs_data();
  void spectra_arrive_in_pairs();

 private:
  // The words of every process of a test, with the count and the log.
  QStringList base_words() const;
  QStringList log_lines() const;

  std::unique_ptr<QTemporaryDir> dir_;
};

void TestLiveStream::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  QVERIFY2(no_child_left(), "a child process was left by an earlier test");
}

void TestLiveStream::cleanup() {
  QVERIFY2(no_child_left(), "the live stream left a child process behind");
  dir_.reset();
}

QStringList TestLiveStream::base_words() const {
  return {QStringLiteral("count=") + dir_->filePath(QStringLiteral("count")),
          QStringLiteral("log=") + dir_->filePath(QStringLiteral("log"))};
}

QStringList TestLiveStream::log_lines() const {
  QFile file(dir_->filePath(QStringLiteral("log")));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void TestLiveStream::lists_the_devices() {
  LiveStream live(scripted_launch(base_words()), limits_with_short({}));
  QVERIFY(live.session_ok());
  QCOMPARE(QString(state_name(live.state())), QStringLiteral("ready"));
  QVERIFY(!live.needs_refresh());
  QCOMPARE(live.processes_started(), std::uint64_t{1});
  QCOMPARE(live.devices().devices.size(), std::size_t{3});
  QVERIFY(!live.devices().error);
  QCOMPARE(live.find_input("capture"), std::optional<int>(0));
  QCOMPARE(live.find_output("playback"), std::optional<int>(1));
  QCOMPARE(live.find_output("capture"), std::optional<int>());
  QCOMPARE(live.find_input("playback"), std::optional<int>());
  QCOMPARE(live.find_input("system"), std::optional<int>(2));
  QVERIFY(live.device(2)->on_jack);
  QVERIFY(!live.device(0)->on_jack);
  QCOMPARE(live.device(0)->max_input_channels, 2);
  QCOMPARE(live.device(1)->max_output_channels, 2);
  QCOMPARE(live.device(0)->default_high_input_latency, 0.04);
  const ostrel::RateCheck rate = live.check_connect(0, 1);
  QVERIFY(rate.outcome.ok());
  QCOMPARE(rate.sample_rate, std::int64_t{48000});
  QCOMPARE(QString(refusal_name(live.check_connect(7, 1).outcome.refusal)),
           QStringLiteral("no_input_info"));
  // Devices that the list does not hold are refused before anything is sent.
  QCOMPARE(QString(refusal_name(live.connect(0, 7, 48000, {}, false).refusal)),
           QStringLiteral("no_output_info"));
  QCOMPARE(log_lines(), QStringList{"1 start"});
}

void TestLiveStream::misbehaving_process_data() {
  QTest::addColumn<QStringList>("words");  // for the first process; the next ones behave
  QTest::addColumn<bool>("jack");          // through the JACK device, else capture to playback
  QTest::addColumn<int>("action");
  QTest::addColumn<QString>("short_limit");  // hello, open, stop or none
  QTest::addColumn<QString>("session");
  QTest::addColumn<QString>("session_text");
  QTest::addColumn<QString>("connect");
  QTest::addColumn<QString>("connect_text");
  QTest::addColumn<QStringList>("events");
  QTest::addColumn<QString>("state");
  QTest::addColumn<bool>("first_gone");  // the first process was ended (killed and reaped)
  QTest::addColumn<int>("next");

  const auto row = [](const char* name, QStringList words, bool jack, Action action,
                      QString short_limit, QString session, QString session_text, QString connect,
                      QString connect_text, QStringList events, QString state, bool first_gone,
                      Next next) {
    QTest::newRow(name) << words << jack << int(action) << short_limit << session << session_text
                        << connect << connect_text << events << state << first_gone << int(next);
  };
  const QString none = QStringLiteral("none");
  const QString nothing;

  row("connect, then a clean stop", {}, false, Action::disconnect, nothing, none, nothing, none,
      nothing, {}, "ready", false, Next::same_process);
  row("no hello in time", {"hello=never"}, false, Action::construct, "hello",
      "server_not_answering", nothing, nothing, nothing, {}, "no_process", true, Next::new_process);
  row("ends before its hello", {"exit=3"}, false, Action::construct, nothing, "process_failed",
      "it ended with exit status 3", nothing, nothing, {}, "no_process", true, Next::new_process);
  // The socket and the region are close-on-exec in the process: a helper it
  // started holds neither, so its end is seen at once, not at the deadline.
  row("ends before its hello, its helper living on", {"helper=10", "exit=3"}, false,
      Action::construct, nothing, "process_failed", "it ended with exit status 3", nothing,
      nothing, {}, "no_process", true, Next::new_process);
  row("the library cannot be set up", {"session_failed=ALSA lib: cannot find card '0'"}, false,
      Action::construct, nothing, "session_failed", "ALSA lib: cannot find card '0'", nothing,
      nothing, {}, "no_process", true, Next::new_process);
  row("open refused", {"refuse=7:Device unavailable"}, false, Action::connect, nothing, none,
      nothing, "open_failed", "Device unavailable", {}, "ready", false, Next::refused_again);
  row("a refusal that refuses nothing", {"refuse=0:"}, false, Action::connect, nothing, none,
      nothing, "process_failed", "it answered the open with a message that is not ours", {},
      "no_process", true, Next::new_process);
  row("start refused", {"refuse=8:Invalid sample rate"}, false, Action::connect, nothing, none,
      nothing, "start_failed", "Invalid sample rate", {}, "ready", false, Next::refused_again);
  row("open answered late", {"open_delay_ms=60000"}, false, Action::connect, "open", none,
      nothing, "server_not_answering", nothing, {}, "no_process", true, Next::new_process);
  row("open never answered", {"open=ignore"}, false, Action::connect, "open", none, nothing,
      "server_not_answering", nothing, {}, "no_process", true, Next::new_process);
  row("the heartbeat stops", {"stall_after=5"}, false, Action::stall, nothing, none, nothing, none,
      nothing, {"lost:stalled"}, "lost", true, Next::new_process);
  row("lost through ALSA", {"lost_after=3"}, false, Action::play, nothing, none, nothing, none,
      nothing, {"lost:ended"}, "lost", true, Next::new_process);
  row("lost through JACK", {"lost_after=3"}, true, Action::play, nothing, none, nothing, none,
      nothing, {"lost:jack"}, "lost", true, Next::new_process);
  row("dies by SIGABRT", {"abort_after=3"}, false, Action::play, nothing, none, nothing, none,
      nothing, {"lost:process_ended:signal 6"}, "lost", true, Next::new_process);
  row("a million lines on standard error, then lost", {"flood=1000000", "lost_after=flood"},
      false, Action::play, nothing, none, nothing, none, nothing,
      {"lost:ended", "library_output:1000000:scripted library: line 1"}, "lost", true,
      Next::new_process);
  row("what the library printed while probing is not news", {"chatter=100", "lost_after=3"},
      false, Action::play, nothing, none, nothing, none, nothing, {"lost:ended"}, "lost", true,
      Next::new_process);
  row("standard error flooded without end, then a stop", {"flood=0"}, false, Action::disconnect,
      nothing, none, nothing, none, nothing, {}, "ready", false, Next::same_process);
  row("a stop never answered", {"stop=ignore"}, false, Action::disconnect, "stop", none, nothing,
      none, nothing, {}, "no_process", true, Next::new_process);
  row("a stop and a close that fail",
      {"stop_error=Stream is stopped", "close_error=Bad stream pointer"}, false, Action::disconnect,
      nothing, none, nothing, none, nothing,
      {"release_failed:Stream is stopped/Bad stream pointer"}, "ready", false, Next::same_process);
}

void TestLiveStream::misbehaving_process() {
  QFETCH(QStringList, words);
  QFETCH(bool, jack);
  QFETCH(int, action);
  QFETCH(QString, short_limit);
  QFETCH(QString, session);
  QFETCH(QString, session_text);
  QFETCH(QString, connect);
  QFETCH(QString, connect_text);
  QFETCH(QStringList, events);
  QFETCH(QString, state);
  QFETCH(bool, first_gone);
  QFETCH(int, next);

  QStringList all = base_words();
  for (const QString& word : words) all << QStringLiteral("@1:") + word;
  const ostrel::LiveStreamLimits limits = limits_with_short(short_limit);
  const int in = jack ? 2 : 0;
  const int out = jack ? 2 : 1;
  const std::vector<double> coeffs{0.25, 0.5, 0.25};
  QStringList seen;
  {
    LiveStream live(scripted_launch(all), limits);
    QCOMPARE(QString(refusal_name(live.session_outcome().refusal)), session);
    QCOMPARE(QString::fromStdString(live.session_outcome().host_error), session_text);
    if (!live.session_ok()) {
      QVERIFY(live.devices().devices.empty());
      QVERIFY(live.devices().error.has_value());
    }
    const pid_t first = live.process().pid();
    QCOMPARE(first > 0, live.session_ok());

    if (Action(action) != Action::construct) {
      const ostrel::Outcome connected = live.connect(in, out, 48000, coeffs, false);
      QCOMPARE(QString(refusal_name(connected.refusal)), connect);
      QCOMPARE(QString::fromStdString(connected.host_error), connect_text);
      // The cue for a flood to begin, once the start has been taken.
      if (connected.ok()) live.set_filter_active(true);
      // A connect that did not play is not watched: no loss.
      if (!connected.ok()) {
        for (const LiveEvent& event : live.poll()) seen << describe(event);
      }
    }
    const auto blocks_reach = [&live](std::uint64_t count) {
      return [&live, count] { return live.counters().blocks >= count; };
    };
    const auto lost = [&seen] {
      return !seen.filter(QRegularExpression(QStringLiteral("^lost:"))).isEmpty();
    };
    switch (Action(action)) {
      case Action::construct:
      case Action::connect:
        break;
      case Action::play:
        QVERIFY2(poll_until(live, seen, lost, 120s), qPrintable(seen.join(", ")));
        break;
      case Action::stall: {
        QVERIFY(poll_until(live, seen, blocks_reach(5)));
        QCOMPARE(live.counters().blocks, std::uint64_t{5});
        for (const LiveEvent& event : live.poll(LiveStream::Clock::now() + 1min)) {
          seen << describe(event);
        }
        break;
      }
      case Action::disconnect: {
        QVERIFY(poll_until(live, seen, blocks_reach(3)));
        const auto began = LiveStream::Clock::now();
        live.disconnect();
        const auto took = LiveStream::Clock::now() - began;
        // Bounded by the stop's deadline and the kill's, with room for a
        // loaded machine; the scripted process answers at once when it does.
        const auto bound = limits.stop * ostrel::slow_build_scale + limits.reap + 5s;
        QVERIFY2(took < bound, qPrintable(QStringLiteral("the disconnect took %1 ms")
                                              .arg(std::chrono::duration_cast<std::chrono::milliseconds>(took).count())));
        for (const LiveEvent& event : live.take_events()) seen << describe(event);
        QVERIFY(log_lines().contains(QStringLiteral("1 stop")));
        break;
      }
    }
    // Nothing more is said of it.
    for (const LiveEvent& event : live.poll()) seen << describe(event);
    QCOMPARE(seen, events);
    QCOMPARE(QString(state_name(live.state())), state);
    QCOMPARE(live.needs_refresh(), state != QLatin1String("ready"));
    QCOMPARE(live.processes_started(), std::uint64_t{1});
    if (first_gone) {
      QVERIFY(!live.process().running());
      if (first > 0) QVERIFY2(gone(first), "the first audio process still runs");
      QVERIFY2(no_child_left(), "the first audio process was not reaped");
    } else {
      QCOMPARE(live.process().pid(), first);
    }

    const ostrel::Outcome again = live.connect(in, out, 48000, coeffs, true);
    switch (Next(next)) {
      case Next::refused_again:
        QCOMPARE(QString(refusal_name(again.refusal)), connect);
        QCOMPARE(live.process().pid(), first);
        QCOMPARE(live.processes_started(), std::uint64_t{1});
        break;
      case Next::same_process:
      case Next::new_process:
        QVERIFY2(again.ok(), refusal_name(again.refusal));
        QVERIFY(live.is_active());
        QVERIFY(!live.needs_refresh());
        QCOMPARE(live.processes_started(), std::uint64_t{Next(next) == Next::new_process ? 2U : 1U});
        QCOMPARE(live.process().pid() == first, Next(next) == Next::same_process);
        QVERIFY(poll_until(live, seen, blocks_reach(2)));
        QCOMPARE(seen, events);
        break;
    }
  }
  // The destructor stopped what played and let the process go.
  QVERIFY2(no_child_left(), "the destructor left a child process");
}

void TestLiveStream::flagged_blocks_and_mutes_become_events() {
  // Blocks 1 to 4 carry input overflow (bit 1) and output underflow (bit 4);
  // the guard mutes at block 6.
  LiveStream live(scripted_launch(base_words() << "flagged=4:18" << "mute_at=6"),
                  limits_with_short({}));
  QVERIFY(live.connect(0, 1, 48000, {}, false).ok());
  QStringList seen;
  QVERIFY(poll_until(live, seen, [&] { return live.counters().blocks >= 8; }));
  // The poll that saw block 8 may have gathered the counters just before it.
  for (const LiveEvent& event : live.poll()) seen << describe(event);
  std::uint64_t flagged = 0;
  unsigned long flags = 0;
  for (const QString& event : seen) {
    const QStringList parts = event.split(QLatin1Char(':'));
    if (parts[0] != QLatin1String("flagged")) continue;
    flagged += parts[1].toULongLong();
    flags |= parts[2].toULong();
  }
  QCOMPARE(flagged, std::uint64_t{4});
  QCOMPARE(flags, 18UL);
  QCOMPARE(seen.count(QStringLiteral("muted")), 1);
  QVERIFY2(seen.filter(QStringLiteral("lost")).isEmpty(), qPrintable(seen.join(", ")));
  QCOMPARE(live.counters().flagged_blocks, std::uint64_t{4});
  QCOMPARE(live.counters().flagged_by_kind[1], std::uint64_t{4});
  QCOMPARE(live.counters().flagged_by_kind[4], std::uint64_t{4});
  QCOMPARE(live.counters().flagged_by_kind[0], std::uint64_t{0});
  QCOMPARE(live.counters().mutes, std::uint64_t{1});
  // Reported once: more blocks bring no more events.
  const std::uint64_t reached = live.counters().blocks;
  const int events_so_far = static_cast<int>(seen.size());
  QVERIFY(poll_until(live, seen, [&] { return live.counters().blocks >= reached + 3; }));
  QCOMPARE(static_cast<int>(seen.size()), events_so_far);
}

void TestLiveStream::filter_and_coefficients_reach_the_process() {
  // The scripted process echoes "Filter Active" as its output peak (1 on, 0.5
  // off) and the sum of the coefficients it received as its input peak.
  LiveStream live(scripted_launch(base_words()), limits_with_short({}));
  QStringList seen;
  const auto output_peak = [&live](float value) {
    return [&live, value] { return live.counters().output_peak == value; };
  };
  QVERIFY(live.connect(0, 1, 48000, std::vector<double>{0.25, 0.5, 0.125}, false).ok());
  QVERIFY(poll_until(live, seen, output_peak(0.5F)));
  QCOMPARE(live.counters().input_peak, 0.875F);
  live.set_filter_active(true);
  QVERIFY(poll_until(live, seen, output_peak(1.0F)));
  live.set_filter_active(false);
  QVERIFY(poll_until(live, seen, output_peak(0.5F)));

  // A new stream, filter on from its start, with a filter of many taps.
  live.disconnect();
  std::vector<double> long_filter(20001, 1.0 / 1024.0);
  QVERIFY(live.connect(0, 1, 48000, long_filter, true).ok());
  QVERIFY(poll_until(live, seen, output_peak(1.0F)));
  QCOMPARE(live.counters().input_peak, static_cast<float>(20001.0 / 1024.0));
  // Without coefficients nothing is passed.
  live.disconnect();
  QVERIFY(live.connect(0, 1, 48000, {}, false).ok());
  QVERIFY(poll_until(live, seen, output_peak(0.5F)));
  QCOMPARE(live.counters().input_peak, 0.0F);
  QVERIFY2(seen.isEmpty(), qPrintable(seen.join(", ")));
  QCOMPARE(live.processes_started(), std::uint64_t{1});
}

void TestLiveStream::spectra_arrive_in_pairs_data() {
  QTest::addColumn<bool>("taken");
  QTest::newRow("taken") << true;
  QTest::newRow("skipped: the process is told to push none") << false;
}

void TestLiveStream::spectra_arrive_in_pairs() {
  QFETCH(bool, taken);
  LiveStream live(scripted_launch(base_words() << "spectra"), limits_with_short({}),
                  taken ? ostrel::BlockProcessor::Spectra::taken
                        : ostrel::BlockProcessor::Spectra::skipped);
  QVERIFY(live.connect(0, 1, 48000, {}, false).ok());
  QStringList seen;
  const std::size_t length = ostrel::SpectrumPairRing::spectrum_length;
  double last = 0.0;
  std::size_t pairs = 0;
  const auto take = [&] {
    ostrel::SpectrumRing input(length);
    ostrel::SpectrumRing output(length);
    const std::size_t taken_now = live.take_spectra(input, output);
    QCOMPARE(input.size(), output.size());
    QVERIFY(input.size() <= taken_now);
    for (std::size_t i = 0; i < input.size(); ++i) {
      const double block = input.at(i)[0];
      // Block k's input is all k and its output all -k: one block's pair.
      QCOMPARE(input.at(i)[length - 1], block);
      QCOMPARE(output.at(i)[0], -block);
      QCOMPARE(output.at(i)[length - 1], -block);
      QVERIFY2(block > last, qPrintable(QStringLiteral("block %1 after %2").arg(block).arg(last)));
      last = block;
    }
    pairs += taken_now;
  };
  QVERIFY(poll_until(live, seen, [&] {
    take();
    return live.counters().blocks >= 12;
  }));
  take();
  if (taken) {
    QVERIFY2(pairs > 0, "no spectra taken");
    // Nothing dropped while the front end kept taking: the newest block's pair
    // is there, or was taken before it.
    QVERIFY(last >= 12.0 - static_cast<double>(ostrel::SpectrumPairRing::slot_count));
  } else {
    QCOMPARE(pairs, std::size_t{0});
  }
  live.disconnect();
  ostrel::SpectrumRing input(length);
  ostrel::SpectrumRing output(length);
  QCOMPARE(live.take_spectra(input, output), std::size_t{0});
  QVERIFY2(seen.isEmpty(), qPrintable(seen.join(", ")));
}

QTEST_GUILESS_MAIN(TestLiveStream)
#include "test_live_stream.moc"
