// SPDX-License-Identifier: GPL-3.0-or-later
// ostrel-live's service against the scripted audio process, without a server:
// what it says and does when the sound starts, when the audio process refuses
// or cannot be started, when the stream is lost through ALSA or JACK, by the
// process's death or by a heartbeat that stops (one line, a new try every 2 s
// in a new audio process, one line when it plays again), at a reload with good
// and with refused settings, and at a stop; a design whose taps cannot make a
// cut-off is warned of at the start and at a reload, not at each retry; a
// reload with the devices and rate that play hands the new filter over without
// opening the stream again. Time is handed to tick(), so that
// the retries do not depend on how fast the build runs; the scripted process
// logs each command it answers, so that the test sees what was sent.
#include "live/live_failure.h"
#include "live/live_options.h"
#include "live/live_service.h"
#include "scripted_process.h"

#include <signal.h>

#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using ostrel::live::LiveOptions;
using ostrel::live::LiveService;

namespace {

QString settings_text(const QString& low, const QString& high, const QString& taps,
                      const QString& input = QStringLiteral("capture"),
                      const QString& output = QStringLiteral("playback")) {
  return QStringLiteral(
             "[FIR_CONFIG]\ninput_device_name = %4\noutput_device_name = %5\n"
             "low_cutoff = %1\nhigh_cutoff = %2\ntaps = %3\n")
      .arg(low, high, taps, input, output);
}

const QString playing_line = QStringLiteral(
    "ostrel-live: playing from 'capture' to 'playback' at 48000 Hz, band-pass 200 Hz to 2000 Hz, "
    "201 taps");

}  // namespace

class TestLiveServiceHost : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void starts_or_refuses_data();
  void starts_or_refuses();
  void flagged_blocks_at_most_one_line_a_second();
  void lost_then_plays_again_in_a_new_process_data();
  void lost_then_plays_again_in_a_new_process();
  void reload_data();
  void reload();
  void band_warning_once_a_design_data();
  void band_warning_once_a_design();
  void stop_releases_the_stream();
  void lists_devices_or_says_there_are_none_data();
  void lists_devices_or_says_there_are_none();

 private:
  bool write_settings(const QString& text);
  // The service on the scripted audio process with these words (the count and
  // the log added); program: another program to start in its place.
  void make_service(const QStringList& words, const QString& program = {});
  QStringList lines() const {
    return QString::fromStdString(err_.str()).split('\n', Qt::SkipEmptyParts);
  }
  // What the audio processes answered so far: "1 open", "2 stop", ...
  QStringList log_lines() const;
  // Ticks as the program's loop does, every 10 ms, until standard error holds
  // `count` lines; the time handed to the tick that brought the last one.
  std::optional<LiveService::Clock::time_point> tick_until_lines(int count);

  std::unique_ptr<QTemporaryDir> dir_;
  QString settings_path_;
  std::ostringstream err_;
  std::unique_ptr<LiveService> service_;
};

void TestLiveServiceHost::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  settings_path_ = dir_->filePath(QStringLiteral("FIRcfg.ini"));
  err_.str({});
  QVERIFY(write_settings(settings_text("200", "2000", "201")));
  QVERIFY2(no_child_left(), "a child process was left by an earlier test");
}

void TestLiveServiceHost::cleanup() {
  service_.reset();
  QVERIFY2(no_child_left(), "the service left an audio process behind");
  dir_.reset();
}

bool TestLiveServiceHost::write_settings(const QString& text) {
  QFile file(settings_path_);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) > 0;
}

void TestLiveServiceHost::make_service(const QStringList& words, const QString& program) {
  QStringList all{QStringLiteral("count=") + dir_->filePath(QStringLiteral("count")),
                  QStringLiteral("log=") + dir_->filePath(QStringLiteral("log"))};
  ostrel::AudioProcessLaunch launch = scripted_launch(all + words);
  if (!program.isEmpty()) launch.program = program.toStdString();
  LiveOptions options;
  options.settings_path = settings_path_.toStdString();
  service_ = std::make_unique<LiveService>(options, std::move(launch), err_);
}

QStringList TestLiveServiceHost::log_lines() const {
  QFile file(dir_->filePath(QStringLiteral("log")));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

std::optional<LiveService::Clock::time_point> TestLiveServiceHost::tick_until_lines(int count) {
  const auto deadline = LiveService::Clock::now() + 60s * ostrel::slow_build_scale;
  while (LiveService::Clock::now() < deadline) {
    const auto now = LiveService::Clock::now();
    if (service_->tick(now)) return std::nullopt;
    if (lines().size() >= count) return now;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

void TestLiveServiceHost::starts_or_refuses_data() {
  QTest::addColumn<QString>("settings");
  QTest::addColumn<QStringList>("words");
  QTest::addColumn<QString>("program");  // empty: the scripted audio process
  QTest::addColumn<int>("status");       // -1: playing
  // The one line on standard error (its start for a failure); %1 stands for the
  // settings file.
  QTest::addColumn<QString>("line");
  QTest::addColumn<bool>("opened");      // an open was sent

  const QString good = settings_text("200", "2000", "201");
  const QString stream_error = QStringLiteral("ostrel-live: Stream Error: Failed to start audio stream: ");
  QTest::newRow("plays") << good << QStringList{} << QString() << -1 << playing_line << true;
  QTest::newRow("saved by a window that found no device: plays on the first devices")
      << settings_text("200", "2000", "201", "No Input Devices Found", "No Output Devices Found")
      << QStringList{} << QString() << -1 << playing_line << true;
  QTest::newRow("open refused: the window's Stream Error text, exit 1")
      << good << QStringList{"refuse=7:Device unavailable"} << QString() << 1
      << stream_error + "Device unavailable" << true;
  QTest::newRow("start refused")
      << good << QStringList{"refuse=8:Invalid sample rate"} << QString() << 1
      << stream_error + "Invalid sample rate" << true;
  QTest::newRow("open never answered")
      << good << QStringList{"open=ignore"} << QString() << 1
      << stream_error + "the sound server did not answer" << true;
  QTest::newRow("refused values: which value, where and why, exit 2, nothing opened")
      << settings_text("200", "24000", "101") << QStringList{} << QString() << 2
      << QStringLiteral("ostrel-live: high_cutoff '24000' in settings file '%1': must be below half "
                        "the sample rate, 24000.0 Hz at 48000 Hz")
      << false;
  QTest::newRow("missing device: the window's Device Error text, exit 1, nothing opened")
      << settings_text("200", "2000", "201", "capture", "speakers") << QStringList{} << QString()
      << 1 << QStringLiteral("ostrel-live: Device Error: Selected input or output device not found.")
      << false;
  QTest::newRow("the library cannot be set up: its text, exit 1")
      << good << QStringList{"session_failed=ALSA lib: cannot find card '0'"} << QString() << 1
      << QStringLiteral("ostrel-live: ALSA lib: cannot find card '0'") << false;
  QTest::newRow("no hello in time: exit 1")
      << good << QStringList{"hello=never"} << QString() << 1
      << QStringLiteral("ostrel-live: the sound server did not answer") << false;
  QTest::newRow("the audio process ends at once: exit 75")
      << good << QStringList{"exit=3"} << QString() << ostrel::live::exit_tempfail
      << QStringLiteral("ostrel-live: the audio process could not be started: it ended") << false;
  QTest::newRow("no audio process to start: exit 75")
      << good << QStringList{} << QStringLiteral("/nonexistent/ostrel-audio")
      << ostrel::live::exit_tempfail
      << QStringLiteral(
             "ostrel-live: the audio process could not be started: /nonexistent/ostrel-audio: No "
             "such file or directory")
      << false;
}

void TestLiveServiceHost::starts_or_refuses() {
  QFETCH(QString, settings);
  QFETCH(QStringList, words);
  QFETCH(QString, program);
  QFETCH(int, status);
  QFETCH(QString, line);
  QFETCH(bool, opened);
  line.replace(QLatin1String("%1"), settings_path_);

  QVERIFY(write_settings(settings));
  make_service(words, program);
  const std::optional<int> started = service_->start();
  QCOMPARE(started.value_or(-1), status);
  QCOMPARE(lines().size(), 1);
  QVERIFY2(lines()[0].startsWith(line),
           qPrintable(QStringLiteral("line '%1', expected it to begin '%2'").arg(lines()[0], line)));
  QCOMPARE(log_lines().contains(QStringLiteral("1 open")), opened);
  QCOMPARE(service_->playing(), status == -1);
}

void TestLiveServiceHost::flagged_blocks_at_most_one_line_a_second() {
  // 30 blocks flagged with paInputOverflow, one every 10 ms from the start.
  make_service({QStringLiteral("flagged=30:2")});
  QVERIFY(!service_->start());
  // Ticks as the program's loop does until all 30 have been reported; the time
  // of each tick that wrote a flagged line.
  std::vector<LiveService::Clock::time_point> written_at;
  const auto deadline = LiveService::Clock::now() + 60s * ostrel::slow_build_scale;
  while (service_->stream().counters().flagged_blocks < 30 && LiveService::Clock::now() < deadline) {
    const auto now = LiveService::Clock::now();
    const qsizetype before = lines().size();
    QVERIFY(!service_->tick(now));
    if (lines().size() > before) written_at.push_back(now);
    std::this_thread::sleep_for(10ms);
  }
  QCOMPARE(service_->stream().counters().flagged_blocks, std::uint64_t{30});
  QVERIFY(!service_->tick(LiveService::Clock::now()));
  QVERIFY2(!written_at.empty(), "no flagged-block line while the blocks came");
  for (std::size_t i = 1; i < written_at.size(); ++i) {
    QVERIFY2(written_at[i] - written_at[i - 1] >= 1s,
             qPrintable(QStringLiteral("two flagged-block lines %1 ms apart")
                            .arg(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     written_at[i] - written_at[i - 1])
                                     .count())));
  }
  // The stop writes what was gathered since the last line: every block is
  // counted once, in lines of the window's own shape marked as ostrel-live's.
  service_->stop();
  std::uint64_t counted = 0;
  const QRegularExpression shape(
      QStringLiteral(R"(^ostrel-live: Stream callback status: paInputOverflow(?: \((\d+) blocks\))?$)"));
  for (const QString& line : lines().mid(1)) {
    const QRegularExpressionMatch match = shape.match(line);
    QVERIFY2(match.hasMatch(), qPrintable(line));
    counted += match.captured(1).isEmpty() ? 1U : match.captured(1).toULongLong();
  }
  QCOMPARE(counted, std::uint64_t{30});
}

void TestLiveServiceHost::lost_then_plays_again_in_a_new_process_data() {
  QTest::addColumn<QStringList>("words");
  QTest::addColumn<bool>("jack");
  QTest::addColumn<bool>("stall");  // the loss is seen by the watch, a minute later
  QTest::addColumn<QString>("loss");
  QTest::addColumn<int>("processes");  // started in all, the last one playing
  // What the failed tries said, each once: a try that fails as the one before
  // says nothing more for a minute.
  QTest::addColumn<QStringList>("failures");

  QTest::newRow("lost through ALSA")
      << QStringList{"@1:lost_after=3"} << false << false
      << QStringLiteral("PortAudio ended the stream") << 2 << QStringList{};
  QTest::newRow("lost through JACK: a new process uses JACK again")
      << QStringList{"@1:lost_after=3"} << true << false
      << QStringLiteral("the JACK server shut the stream down") << 2 << QStringList{};
  QTest::newRow("the audio process dies")
      << QStringList{"@1:abort_after=3"} << false << false
      << QStringLiteral("the audio process ended") << 2 << QStringList{};
  QTest::newRow("the heartbeat stops")
      << QStringList{"@1:stall_after=3"} << false << true
      << QStringLiteral("no audio from the sound server for") << 2 << QStringList{};
  const QString unavailable = QStringLiteral(
      "ostrel-live: Stream Error: Failed to start audio stream: Device unavailable; trying "
      "again every 2 s");
  QTest::newRow("the first try finds the server not back: said, tried again 2 s later")
      << QStringList{"@1:lost_after=3", "@2:refuse=7:Device unavailable"} << false << false
      << QStringLiteral("PortAudio ended the stream") << 3 << QStringList{unavailable};
  QTest::newRow("three tries fail the same way: said once")
      << QStringList{"@1:lost_after=3", "@2:refuse=7:Device unavailable",
                     "@3:refuse=7:Device unavailable", "@4:refuse=7:Device unavailable"}
      << false << false << QStringLiteral("PortAudio ended the stream") << 5
      << QStringList{unavailable};
  QTest::newRow("then another way: said too")
      << QStringList{"@1:lost_after=3", "@2:refuse=7:Device unavailable",
                     "@3:refuse=8:Invalid sample rate"}
      << false << false << QStringLiteral("PortAudio ended the stream") << 4
      << QStringList{unavailable,
                     QStringLiteral("ostrel-live: Stream Error: Failed to start audio stream: "
                                    "Invalid sample rate; trying again every 2 s")};
}

void TestLiveServiceHost::lost_then_plays_again_in_a_new_process() {
  QFETCH(QStringList, words);
  QFETCH(bool, jack);
  QFETCH(bool, stall);
  QFETCH(QString, loss);
  QFETCH(int, processes);
  QFETCH(QStringList, failures);

  if (jack) QVERIFY(write_settings(settings_text("200", "2000", "201", "system", "system")));
  make_service(words);
  QVERIFY(!service_->start());
  const pid_t first = service_->stream().process().pid();
  QVERIFY(first > 0);
  std::optional<LiveService::Clock::time_point> lost_at;
  if (stall) {
    const auto deadline = LiveService::Clock::now() + 60s * ostrel::slow_build_scale;
    while (service_->stream().counters().blocks < 3 && LiveService::Clock::now() < deadline) {
      QVERIFY(!service_->tick(LiveService::Clock::now()));
      std::this_thread::sleep_for(10ms);
    }
    QCOMPARE(service_->stream().counters().blocks, std::uint64_t{3});
    QVERIFY(!service_->tick(LiveService::Clock::now()));
    lost_at = LiveService::Clock::now() + 1min;
    QVERIFY(!service_->tick(*lost_at));
  } else {
    lost_at = tick_until_lines(2);
    QVERIFY2(lost_at, qPrintable(lines().join('\n')));
  }
  QCOMPARE(lines().size(), 2);
  QVERIFY2(lines()[1].startsWith(QLatin1String("ostrel-live: Audio stream stopped: ")) &&
               lines()[1].contains(loss) &&
               lines()[1].endsWith(QLatin1String("; trying again every 2 s")),
           qPrintable(lines()[1]));
  QVERIFY(!service_->playing());
  // The lost process was ended.
  QVERIFY(!service_->stream().process().running());
  QVERIFY(::kill(first, 0) == -1 && errno == ESRCH);
  QVERIFY(no_child_left());

  // Nothing before 2 s have passed, and nothing more on standard error.
  QVERIFY(!service_->tick(*lost_at + 1900ms));
  QCOMPARE(service_->stream().processes_started(), std::uint64_t{1});
  QCOMPARE(lines().size(), 2);

  auto now = *lost_at + 2100ms;
  for (int tries = 2; tries <= processes; ++tries, now += 2s) {
    QVERIFY(!service_->tick(now));
    QCOMPARE(service_->stream().processes_started(), std::uint64_t(tries));
    QCOMPARE(service_->playing(), tries == processes);
    // Before the next try is due, nothing is tried.
    if (tries < processes) {
      QVERIFY(!service_->tick(now + 1900ms));
      QCOMPARE(service_->stream().processes_started(), std::uint64_t(tries));
    }
  }
  QVERIFY(service_->playing());
  QCOMPARE(lines().mid(2, failures.size()), failures);
  QCOMPARE(lines().size(), 3 + failures.size());
  const QString devices = jack ? QStringLiteral("from 'system' to 'system'")
                               : QStringLiteral("from 'capture' to 'playback'");
  QCOMPARE(lines().back(), QStringLiteral("ostrel-live: reconnected, playing %1 at 48000 Hz, band-pass "
                                      "200 Hz to 2000 Hz, 201 taps")
                           .arg(devices));
  QVERIFY(service_->stream().process().pid() != first);
  QVERIFY(log_lines().contains(QStringLiteral("%1 open").arg(processes)));
}

void TestLiveServiceHost::reload_data() {
  QTest::addColumn<QString>("settings");
  QTest::addColumn<QString>("line");  // %1: the settings file
  QTest::addColumn<QStringList>("sent");  // what the audio process was asked for
  QTest::newRow("new cut-offs: the new filter handed to the playing stream, no reopen")
      << settings_text("300", "3000", "200")
      << QStringLiteral("ostrel-live: playing from 'capture' to 'playback' at 48000 Hz, band-pass 300 Hz "
                        "to 3000 Hz, 201 taps")
      << QStringList{"1 filter"};
  QTest::newRow("another input: stopped, opened again in the same process")
      << settings_text("200", "2000", "201", "system")
      << QStringLiteral("ostrel-live: playing from 'system' to 'playback' at 48000 Hz, band-pass 200 Hz "
                        "to 2000 Hz, 201 taps")
      << QStringList{"1 stop", "1 open"};
  QTest::newRow("the same settings: nothing to hand over, the line all the same")
      << settings_text("200", "2000", "201") << playing_line << QStringList{};
  QTest::newRow("refused values: the stream untouched")
      << settings_text("3000", "300", "51")
      << QStringLiteral("ostrel-live: low_cutoff '3000' in settings file '%1' and high_cutoff '300' "
                        "in settings file '%1': the low cut-off must be below the high cut-off; the "
                        "stream plays on as it was")
      << QStringList{};
  QTest::newRow("a device that is not there: the stream untouched")
      << settings_text("300", "3000", "51", "microphone")
      << QStringLiteral("ostrel-live: Device Error: Selected input or output device not found. The "
                        "input 'microphone' is not among the inputs: 'capture', 'system'.; the "
                        "stream plays on as it was")
      << QStringList{};
  QTest::newRow("a broken file: the stream untouched")
      << QStringLiteral("no section\n") << QStringLiteral("ostrel-live: settings file '") << QStringList{};
}

void TestLiveServiceHost::reload() {
  QFETCH(QString, settings);
  QFETCH(QString, line);
  QFETCH(QStringList, sent);
  line.replace(QLatin1String("%1"), settings_path_);
  make_service({});
  QVERIFY(!service_->start());
  const QStringList before = log_lines();
  QVERIFY(write_settings(settings));
  QVERIFY(!service_->reload());
  // A new filter is said once it plays, at a later tick.
  QVERIFY2(tick_until_lines(2), qPrintable(lines().join('\n')));
  QVERIFY(service_->playing());
  QCOMPARE(lines().size(), 2);
  QVERIFY2(lines()[1].startsWith(line),
           qPrintable(QStringLiteral("line '%1', expected it to begin '%2'").arg(lines()[1], line)));
  QCOMPARE(log_lines().mid(before.size()), sent);
  QCOMPARE(service_->stream().processes_started(), std::uint64_t{1});
}

void TestLiveServiceHost::band_warning_once_a_design_data() {
  QTest::addColumn<QString>("taps");
  QTest::addColumn<QString>("warning");  // empty: none
  QTest::newRow("101 taps cannot make 200 Hz at 48 kHz: one line at the start and at a reload")
      << QStringLiteral("101")
      << QStringLiteral(
             "ostrel-live: 101 taps cannot make the low cut-off 200 Hz at 48000 Hz: below 200 Hz the "
             "response falls no lower than -4.9 dB, short of -6 dB; 131 taps bring it within 1 dB of "
             "-6 dB there");
  QTest::newRow("201 taps make both edges: no line") << QStringLiteral("201") << QString();
}

void TestLiveServiceHost::band_warning_once_a_design() {
  QFETCH(QString, taps);
  QFETCH(QString, warning);
  const auto warnings = [this] {
    return static_cast<int>(lines().filter(QStringLiteral(" cannot make ")).size());
  };
  const int expected = warning.isEmpty() ? 0 : 1;

  QVERIFY(write_settings(settings_text("200", "2000", taps)));
  make_service({QStringLiteral("@1:lost_after=3")});
  QVERIFY(!service_->start());
  // The warning, then the line that the sound plays.
  QCOMPARE(lines().size(), 1 + expected);
  QCOMPARE(warnings(), expected);
  if (expected) QCOMPARE(lines()[0], warning);
  QVERIFY(lines().last().startsWith(QLatin1String("ostrel-live: playing from ")));

  // Lost, then played again in a new process: the same design, no new warning.
  const std::optional<LiveService::Clock::time_point> lost_at = tick_until_lines(2 + expected);
  QVERIFY2(lost_at, qPrintable(lines().join('\n')));
  QVERIFY(!service_->tick(*lost_at + 2100ms));
  QVERIFY(service_->playing());
  QCOMPARE(service_->stream().processes_started(), std::uint64_t{2});
  QCOMPARE(lines().size(), 3 + expected);
  QVERIFY(lines().last().startsWith(QLatin1String("ostrel-live: reconnected, ")));
  QCOMPARE(warnings(), expected);

  // An accepted reload designs again, and says so again.
  QVERIFY(!service_->reload());
  QVERIFY2(tick_until_lines(4 + 2 * expected), qPrintable(lines().join('\n')));
  QVERIFY(service_->playing());
  QCOMPARE(lines().size(), 4 + 2 * expected);
  QCOMPARE(warnings(), 2 * expected);
  if (expected) QCOMPARE(lines()[lines().size() - 2], warning);
  QVERIFY(lines().last().startsWith(QLatin1String("ostrel-live: playing from ")));
}

void TestLiveServiceHost::stop_releases_the_stream() {
  make_service({});
  QVERIFY(!service_->start());
  const QStringList before = log_lines();
  service_->stop();
  QCOMPARE(log_lines().mid(before.size()), QStringList{"1 stop"});
  QVERIFY(!service_->playing());
  QCOMPARE(lines().size(), 1);
}

void TestLiveServiceHost::lists_devices_or_says_there_are_none_data() {
  QTest::addColumn<QStringList>("words");
  QTest::addColumn<QString>("out");
  QTest::addColumn<QString>("err");
  QTest::addColumn<int>("status");

  QTest::newRow("the window's two lists on standard output")
      << QStringList{} << "input: capture\ninput: system\noutput: playback\noutput: system\n" << ""
      << 0;
  QTest::newRow("no device at all: one line on standard error, exit 1")
      << QStringList{"devices=none"} << ""
      << "ostrel-live: no devices: neither JACK nor ALSA (PipeWire, PulseAudio) offers a device to "
         "capture from or play to\n"
      << 1;
}

void TestLiveServiceHost::lists_devices_or_says_there_are_none() {
  QFETCH(QStringList, words);
  QFETCH(QString, out);
  QFETCH(QString, err);
  QFETCH(int, status);
  std::ostringstream listed;
  std::ostringstream said;
  QCOMPARE(ostrel::live::list_devices(scripted_launch(words), listed, said), status);
  QCOMPARE(QString::fromStdString(listed.str()), out);
  QCOMPARE(QString::fromStdString(said.str()), err);
}

QTEST_GUILESS_MAIN(TestLiveServiceHost)
#include "test_live_service_host.moc"
