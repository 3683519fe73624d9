// SPDX-License-Identifier: GPL-3.0-or-later
// ostrel-live's service against a scripted audio host, in process and without
// a server: what it says and does when the sound starts, when the host refuses,
// when the stream is lost through ALSA (one line, a new try every 2 s, one line
// when it plays again) or through JACK (exit 75), at a reload with good and
// with refused settings, and at a stop. Time is handed to tick(), so that
// nothing depends on how fast the build runs.
#include "live/live_failure.h"
#include "live/live_options.h"
#include "live/live_service.h"
#include "scripted_host.h"

#include <portaudio.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sstream>

using ostrel::live::LiveOptions;
using ostrel::live::LiveService;

namespace {

QString settings_text(const QString& low, const QString& high, const QString& taps) {
  return QStringLiteral(
             "[FIR_CONFIG]\ninput_device_name = capture\noutput_device_name = playback\n"
             "low_cutoff = %1\nhigh_cutoff = %2\ntaps = %3\n")
      .arg(low, high, taps);
}

const QString playing_line = QStringLiteral(
    "ostrel-live: playing from 'capture' to 'playback' at 48000 Hz, band-pass 200 Hz to 2000 Hz, "
    "101 taps");

}  // namespace

class TestLiveServiceHost : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void starts_or_refuses_data();
  void starts_or_refuses();
  void flagged_blocks_at_most_one_line_a_second();
  void lost_through_alsa_plays_again();
  void lost_through_jack_exits_75();
  void reload_data();
  void reload();
  void stop_releases_the_stream();

 private:
  bool write_settings(const QString& text);
  // The service on a fresh scripted host; host() reaches the host it owns.
  void make_service(ScriptedHost::Script script);
  QStringList lines() const { return QString::fromStdString(err_.str()).split('\n', Qt::SkipEmptyParts); }
  ScriptedHost* host() { return host_; }

  std::unique_ptr<QTemporaryDir> dir_;
  QString settings_path_;
  std::ostringstream err_;
  ScriptedHost* host_ = nullptr;
  std::unique_ptr<LiveService> service_;
};

void TestLiveServiceHost::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  settings_path_ = dir_->filePath(QStringLiteral("FIRcfg.ini"));
  err_.str({});
  QVERIFY(write_settings(settings_text("200", "2000", "101")));
}

void TestLiveServiceHost::cleanup() {
  if (host_ != nullptr) host_->release();
  service_.reset();
  host_ = nullptr;
  dir_.reset();
}

bool TestLiveServiceHost::write_settings(const QString& text) {
  QFile file(settings_path_);
  return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) > 0;
}

void TestLiveServiceHost::make_service(ScriptedHost::Script script) {
  auto host = std::make_unique<ScriptedHost>(std::move(script));
  host_ = host.get();
  LiveOptions options;
  options.settings_path = settings_path_.toStdString();
  service_ = std::make_unique<LiveService>(options, std::move(host), err_);
}

void TestLiveServiceHost::starts_or_refuses_data() {
  QTest::addColumn<QString>("settings");
  QTest::addColumn<QString>("fail_at");  // a host call that fails the first time; empty for none
  QTest::addColumn<int>("status");       // -1: playing
  QTest::addColumn<QString>("line");     // the one line on standard error (its start for a failure)

  const QString good = settings_text("200", "2000", "101");
  QTest::newRow("plays") << good << QString() << -1 << playing_line;
  QTest::newRow("open refused: the window's Stream Error text, exit 1")
      << good << QStringLiteral("open") << 1
      << QStringLiteral("ostrel-live: Stream Error: Failed to start audio stream: ");
  QTest::newRow("start refused") << good << QStringLiteral("start") << 1
                                 << QStringLiteral("ostrel-live: Stream Error: Failed to start audio stream: ");
  QTest::newRow("refused values: the window's Input Error text, exit 2, nothing opened")
      << settings_text("200", "24000", "101") << QString() << 2
      << QStringLiteral("ostrel-live: Input Error: Frequencies must be below the Nyquist rate (24000.0 Hz).");
  QTest::newRow("missing device: the window's Device Error text, exit 1, nothing opened")
      << settings_text("200", "2000", "101").replace("playback", "speakers") << QString() << 1
      << QStringLiteral("ostrel-live: Device Error: Selected input or output device not found.");
}

void TestLiveServiceHost::starts_or_refuses() {
  QFETCH(QString, settings);
  QFETCH(QString, fail_at);
  QFETCH(int, status);
  QFETCH(QString, line);

  QVERIFY(write_settings(settings));
  ScriptedHost::Script script;
  if (!fail_at.isEmpty()) script.fail_at[fail_at.toStdString()] = 1;
  make_service(script);
  const std::optional<int> started = service_->start();
  QCOMPARE(started.value_or(-1), status);
  QCOMPARE(lines().size(), 1);
  QVERIFY2(lines()[0].startsWith(line),
           qPrintable(QStringLiteral("line '%1', expected it to begin '%2'").arg(lines()[0], line)));
  const bool designed_and_checked = status != 2 && !line.contains(QLatin1String("Device Error"));
  QCOMPARE(host()->calls().contains(QStringLiteral("open")), designed_and_checked);
  QCOMPARE(service_->playing(), status == -1);
}

void TestLiveServiceHost::flagged_blocks_at_most_one_line_a_second() {
  make_service({});
  QVERIFY(!service_->start());
  const auto now = LiveService::Clock::now();
  const auto deliver = [this](int blocks, unsigned long flags) {
    for (int i = 0; i < blocks; ++i) host()->deliver(0.25F, flags);
  };
  deliver(3, paInputOverflow);
  QVERIFY(!service_->tick(now));
  deliver(4, paOutputUnderflow);
  QVERIFY(!service_->tick(now + std::chrono::milliseconds(300)));
  deliver(2, paInputOverflow);
  QVERIFY(!service_->tick(now + std::chrono::milliseconds(900)));
  QCOMPARE(lines().size(), 2);
  QCOMPARE(lines()[1], QStringLiteral("Stream callback status: paInputOverflow (3 blocks)"));
  QVERIFY(!service_->tick(now + std::chrono::milliseconds(1000)));
  QCOMPARE(lines().size(), 3);
  QCOMPARE(lines()[2],
           QStringLiteral("Stream callback status: paInputOverflow paOutputUnderflow (6 blocks)"));
  // The stop writes what the next second had gathered.
  deliver(1, paOutputUnderflow);
  QVERIFY(!service_->tick(now + std::chrono::milliseconds(1100)));
  QCOMPARE(lines().size(), 3);
  service_->stop();
  QCOMPARE(lines().size(), 4);
  QCOMPARE(lines()[3], QStringLiteral("Stream callback status: paOutputUnderflow"));
}

void TestLiveServiceHost::lost_through_alsa_plays_again() {
  make_service({});
  QVERIFY(!service_->start());
  const auto now = LiveService::Clock::now();
  QVERIFY(!service_->tick(now));
  host()->end_stream();
  QVERIFY(!service_->tick(now));
  QCOMPARE(lines().size(), 2);
  QVERIFY2(lines()[1].startsWith(QLatin1String("ostrel-live: Audio stream stopped: ")) &&
               lines()[1].endsWith(QLatin1String("; trying again every 2 s")),
           qPrintable(lines()[1]));
  QVERIFY(!service_->playing());

  // Nothing before 2 s have passed, and nothing more on standard error.
  const int opens = static_cast<int>(host()->calls().count(QStringLiteral("open")));
  QVERIFY(!service_->tick(now + std::chrono::milliseconds(1900)));
  QCOMPARE(host()->calls().count(QStringLiteral("open")), opens);
  QCOMPARE(lines().size(), 2);

  QVERIFY(!service_->tick(now + std::chrono::milliseconds(2100)));
  QCOMPARE(host()->calls().count(QStringLiteral("open")), opens + 1);
  QVERIFY(service_->playing());
  QCOMPARE(lines().size(), 3);
  QCOMPARE(lines()[2], QStringLiteral("ostrel-live: reconnected, playing from 'capture' to 'playback' at "
                                      "48000 Hz, band-pass 200 Hz to 2000 Hz, 101 taps"));
}

void TestLiveServiceHost::lost_through_jack_exits_75() {
  ScriptedHost::Script script;
  script.on_jack = true;
  make_service(script);
  QVERIFY(!service_->start());
  host()->lose_jack_server();
  const std::optional<int> status = service_->tick(LiveService::Clock::now());
  QCOMPARE(status.value_or(-1), ostrel::live::exit_tempfail);
  QCOMPARE(lines().size(), 2);
  QVERIFY2(lines()[1].contains(QLatin1String("PortAudio cannot use JACK again in this process")),
           qPrintable(lines()[1]));
}

void TestLiveServiceHost::reload_data() {
  QTest::addColumn<QString>("settings");
  QTest::addColumn<QString>("line");
  QTest::addColumn<bool>("reconnected");
  QTest::newRow("new cut-offs: stopped, closed, opened and started again")
      << settings_text("300", "3000", "50")
      << QStringLiteral("ostrel-live: playing from 'capture' to 'playback' at 48000 Hz, band-pass 300 Hz "
                        "to 3000 Hz, 51 taps")
      << true;
  QTest::newRow("refused values: the stream untouched")
      << settings_text("3000", "300", "51")
      << QStringLiteral("ostrel-live: Input Error: Low cutoff frequency must be less than high cutoff "
                        "frequency.; the stream plays on as it was")
      << false;
  QTest::newRow("a device that is not there: the stream untouched")
      << settings_text("300", "3000", "51").replace("capture", "microphone")
      << QStringLiteral("ostrel-live: Device Error: Selected input or output device not found. The "
                        "input 'microphone' is not among the inputs: 'capture'.; the stream plays on "
                        "as it was")
      << false;
  QTest::newRow("a broken file: the stream untouched")
      << QStringLiteral("no section\n") << QStringLiteral("ostrel-live: settings file '") << false;
}

void TestLiveServiceHost::reload() {
  QFETCH(QString, settings);
  QFETCH(QString, line);
  QFETCH(bool, reconnected);
  make_service({});
  QVERIFY(!service_->start());
  const QStringList before = host()->calls();
  QVERIFY(write_settings(settings));
  QVERIFY(!service_->reload());
  QVERIFY(service_->playing());
  QCOMPARE(lines().size(), 2);
  QVERIFY2(lines()[1].startsWith(line),
           qPrintable(QStringLiteral("line '%1', expected it to begin '%2'").arg(lines()[1], line)));
  const QStringList after = host()->calls().mid(before.size());
  if (reconnected) {
    QCOMPARE(after, (QStringList{"stop", "close", "open", "start"}));
  } else {
    QVERIFY2(after.isEmpty(), qPrintable(after.join(' ')));
  }
}

void TestLiveServiceHost::stop_releases_the_stream() {
  make_service({});
  QVERIFY(!service_->start());
  const QStringList before = host()->calls();
  service_->stop();
  QCOMPARE(host()->calls().mid(before.size()), (QStringList{"stop", "close"}));
  QVERIFY(!service_->playing());
  QCOMPARE(lines().size(), 1);
}

QTEST_GUILESS_MAIN(TestLiveServiceHost)
#include "test_live_service_host.moc"
