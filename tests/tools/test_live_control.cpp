// SPDX-License-Identifier: GPL-3.0-or-later
// ostrel-live's control socket on its service, with the scripted audio process
// in place of ostrel-audio and real sockets, served and ticked as the
// program's loop does: a status with what plays; bad requests and refused
// values answered ok: false with the reason, the connection usable after and
// nothing sent to the audio process; a set answered once the new filter plays,
// sets in a row in their order; a subscriber's levels and events; a reload
// over the socket, taken and refused; a set while nothing plays.
#include "live/live_control.h"
#include "live/live_options.h"
#include "live/live_service.h"
#include "scripted_process.h"
#include "socket_client.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <functional>
#include <sstream>

using namespace std::chrono_literals;
using ostrel::live::LiveControl;
using ostrel::live::LiveService;

namespace {

// Takes the values as text so that a test can also write one that is no number, such as "abc". The
// three-argument arg() fills the places in one pass, so a percent sign inside a value is not
// replaced again. The device names are those the status and the log lines are compared with.
QString settings_text(const QString& low, const QString& high, const QString& taps) {
  return QStringLiteral(
             "[FIR_CONFIG]\ninput_device_name = capture\noutput_device_name = playback\n"
             "low_cutoff = %1\nhigh_cutoff = %2\ntaps = %3\n")
      .arg(low, high, taps);
}

// A line that is not a JSON object gives an empty object, so a later value() is undefined and the
// comparison fails rather than the parsing.
QJsonObject object_of(const QByteArray& line) { return QJsonDocument::fromJson(line).object(); }

// The filter as a status shows it, at linear phase.
QJsonObject filter(double low, double high, int taps, bool active = true) {
  // Compared as a whole object, so a key too many or too few in the answer fails a test as surely
  // as a wrong value.
  return {{"active", active}, {"low", low}, {"high", high}, {"taps", taps}, {"phase", 50}};
}

}  // namespace

// Each test starts a service on a scripted audio process, opens clients on the control socket and
// sends JSON lines. Service, control and clients share the test's one thread, so nothing is
// answered unless serve_until is turning the loop; ask does this for one request at a time.
// Results are checked in the answers, in the service's own state, in the log of the scripted
// process and in what was written to err_.
class TestLiveControl : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls init before and cleanup after each test function, and for each row of a
  // data-driven one, so no row sees the files or the processes of another.
  void init();
  void cleanup();

  void status_reports_what_plays();
  void bad_requests_leave_the_sound_and_the_connection_data();
  void bad_requests_leave_the_sound_and_the_connection();
  void set_answered_once_the_filter_plays_data();
  void set_answered_once_the_filter_plays();
  void sets_in_a_row_in_their_order();
  void set_of_what_plays_hands_nothing_over();
  void set_keeps_the_phase();
  void set_that_does_not_play_data();
  void set_that_does_not_play();
  void subscriber_gets_levels_and_events();
  void reload_over_the_socket_data();
  void reload_over_the_socket();
  void set_while_nothing_plays();

 private:
  bool write_settings(const QString& text);
  // The service on the scripted process with these words (and --phase when
  // given), started, and the control on a socket in the test's folder.
  void start(const QStringList& words = {}, std::optional<double> phase = {});
  // Serves and ticks as the program's loop does until `done` holds; false
  // after 10 s.
  bool serve_until(const std::function<bool()>& done);
  // Sends one request and waits for a line that is no event: the answer.
  QJsonObject ask(SocketClient& client, const QByteArray& request);
  // The lines the scripted process logged. Tests take them before and after a request to see what
  // reached it.
  QStringList log_lines() const;
  QStringList err_lines() const {
    return QString::fromStdString(err_.str()).split('\n', Qt::SkipEmptyParts);
  }

  // The order matters for destruction, which runs from the last member up: the control uses the
  // service, the service writes to err_, and their files lie in the folder.
  std::unique_ptr<QTemporaryDir> dir_;
  QString socket_path_;
  std::ostringstream err_;
  std::unique_ptr<LiveService> service_;
  std::unique_ptr<LiveControl> control_;
};

void TestLiveControl::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  socket_path_ = dir_->filePath(QStringLiteral("control.sock"));
  // The stream belongs to the test object and outlives a single test, so the last test's lines
  // must be emptied out.
  err_.str({});
  // The band and taps that tests expect to find unchanged after a refusal: 200 to 2000 Hz, 201
  // taps.
  QVERIFY(write_settings(settings_text("200", "2000", "201")));
}

// The control goes first because it refers to the service. The check for children comes after the
// service is gone, as until then its audio process may rightly be running. The folder goes last,
// since the socket and the log are in it.
void TestLiveControl::cleanup() {
  control_.reset();
  service_.reset();
  QVERIFY2(no_child_left(), "an audio process was left behind");
  dir_.reset();
}

// Replaces the whole file, so a test can call it again on a running service and then ask for a
// reload. The file is closed on return, before anyone reads it.
bool TestLiveControl::write_settings(const QString& text) {
  QFile file(dir_->filePath(QStringLiteral("FIRcfg.ini")));
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) > 0;
}

// Writes no settings itself: it reads the file that init or the test has put in place. The words
// go after the count and log paths that every scripted process here is given.
void TestLiveControl::start(const QStringList& words, std::optional<double> phase) {
  QStringList all{QStringLiteral("count=") + dir_->filePath(QStringLiteral("count")),
                  QStringLiteral("log=") + dir_->filePath(QStringLiteral("log"))};
  ostrel::live::LiveOptions options;
  options.settings_path = dir_->filePath(QStringLiteral("FIRcfg.ini")).toStdString();
  options.phase = phase;
  service_ = std::make_unique<LiveService>(options, scripted_launch(all + words), err_);
  // The result of start() must test false before the control is built on the service.
  QVERIFY(!service_->start());
  control_ = std::make_unique<LiveControl>(
      *service_, std::make_unique<ostrel::live::ControlSocket>(socket_path_.toStdString()));
}

// Looks at `done` before each pass, so a condition that already holds returns at once without
// serving. A false result means the time ran out, or that the service's tick or the control's
// ready asked to end.
bool TestLiveControl::serve_until(const std::function<bool()>& done) {
  // The ten seconds are multiplied by slow_build_scale, so the limit stretches for builds that run
  // slowly.
  const auto deadline = LiveService::Clock::now() + 10s * ostrel::slow_build_scale;
  auto next_tick = LiveService::Clock::now();
  std::vector<pollfd> fds;
  while (!done()) {
    const auto now = LiveService::Clock::now();
    if (now > deadline) return false;
    if (now >= next_tick) {
      if (service_->tick(now)) return false;
      control_->tick();
      // Counted from this pass, not from the time the tick was due, so a late pass leads to one
      // tick and not a burst of them to catch up.
      next_tick = now + LiveService::tick_interval;
    }
    fds.clear();
    // The list is built afresh on each pass because connections come and go. With work pending the
    // poll returns at once; otherwise it waits at most 5 ms, which keeps ticks and `done` from
    // being held up by a silent socket.
    const bool work = control_->watched(fds);
    ::poll(fds.data(), fds.size(), work ? 0 : 5);
    // Needs the same list that poll has just filled in, so nothing may change it in between.
    if (control_->ready(fds)) return false;
  }
  return true;
}

// Only one request may be open on the client: the first line with "ok" that arrives after the call
// is taken as the answer, whichever request it belongs to. If none comes in time the result is an
// empty object, whose "ok" equals neither true nor false, so the caller's comparison fails.
QJsonObject TestLiveControl::ask(SocketClient& client, const QByteArray& request) {
  const qsizetype before = client.lines().size();
  client.send_some(request + '\n');
  QJsonObject answer;
  serve_until([&] {
    client.take();
    const QList<QByteArray> lines = client.lines();
    // Starts past the lines already there, so an earlier answer is not taken again. Every pass
    // rescans the new lines, since events for a subscriber may come in before the answer.
    for (qsizetype i = before; i < lines.size(); ++i) {
      const QJsonObject object = object_of(lines[i]);
      if (object.contains(QStringLiteral("ok"))) {
        answer = object;
        return true;
      }
    }
    return false;
  });
  return answer;
}

QStringList TestLiveControl::log_lines() const {
  QFile file(dir_->filePath(QStringLiteral("log")));
  // No log file counts as no lines.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void TestLiveControl::status_reports_what_plays() {
  start();
  SocketClient client(socket_path_);
  // A few blocks played, at 10 ms each in the scripted process.
  QVERIFY(serve_until([&] { return service_->stream().counters().blocks >= 5; }));
  const QJsonObject status = ask(client, R"({"cmd": "status", "id": 1})");
  QCOMPARE(status.value("ok"), QJsonValue(true));
  // The id comes back as the number it was sent as; sets_in_a_row_in_their_order sends texts
  // instead.
  QCOMPARE(status.value("id").toInt(), 1);
  QCOMPARE(status.value("state").toString(), QStringLiteral("playing"));
  QCOMPARE(status.value("input").toString(), QStringLiteral("capture"));
  QCOMPARE(status.value("output").toString(), QStringLiteral("playback"));
  QCOMPARE(status.value("rate").toInt(), 48000);
  QCOMPARE(status.value("filter").toObject(), filter(200, 2000, 201));
  // A lower bound, not an exact count, because blocks go on playing between the wait and the
  // answer.
  QVERIFY(status.value("blocks").toInt() >= 5);
  QCOMPARE(status.value("reconnects").toInt(), 0);
  // The scripted process's peaks: the input the sum of the taps received, the
  // output 1 while the filter is on.
  QCOMPARE(status.value("peak_out").toArray(), (QJsonArray{1.0, 1.0}));
}

void TestLiveControl::bad_requests_leave_the_sound_and_the_connection_data() {
  QTest::addColumn<QByteArray>("request");
  QTest::addColumn<QString>("error");
  // Qt's own words for what is wrong, which its versions may put otherwise.
  QTest::newRow("malformed JSON") << QByteArray(R"({"cmd": "set", "low": })") << "not JSON: ...";
  QTest::newRow("unknown command")
      << QByteArray(R"({"cmd": "play"})")
      << "unknown command 'play'; the commands are status, set, reload and subscribe";
  QTest::newRow("wrong type") << QByteArray(R"({"cmd": "set", "taps": [1001]})")
                              << "\"taps\" must be a number or a text, not a list";
  QTest::newRow("a value the file would refuse")
      << QByteArray(R"({"cmd": "set", "low": "300 Hz"})")
      << "Please enter valid numeric values for filter frequencies and taps.";
  // Only low is sent, so it is checked against the high cut-off now in use: 2500 is not below
  // 2000.
  QTest::newRow("low above high") << QByteArray(R"({"cmd": "set", "low": 2500})")
                                  << "Low cutoff frequency must be less than high cutoff frequency.";
  // Half of 48000 is 24000, and the limit itself is refused: the cut-off must lie below it.
  QTest::newRow("above half the rate")
      << QByteArray(R"({"cmd": "set", "high": 24000})")
      << "Frequencies must be below the Nyquist rate (24000.0 Hz).";
  QTest::newRow("more taps than the design makes")
      << QByteArray(R"({"cmd": "set", "taps": 1048578})")
      << "Please enter valid numeric values for filter frequencies and taps.";
  // A double ends near 1.8e308, so 1e400 read from text becomes infinity. The row expects the
  // ordinary Nyquist refusal and not a complaint about the number.
  QTest::newRow("a cut-off beyond any double: infinity, above half the rate")
      << QByteArray(R"({"cmd": "set", "low": 200, "high": "1e400"})")
      << "Frequencies must be below the Nyquist rate (24000.0 Hz).";
}

void TestLiveControl::bad_requests_leave_the_sound_and_the_connection() {
  QFETCH(QByteArray, request);
  QFETCH(QString, error);
  start();
  SocketClient client(socket_path_);
  // Taken once the stream has started, so the lines of the start itself are not mistaken for an
  // effect of the request.
  const QStringList log_before = log_lines();
  const QJsonObject answer = ask(client, request);
  QCOMPARE(answer.value("ok"), QJsonValue(false));
  const QString said = answer.value("error").toString();
  // An expected text ending in "..." is compared only up to the dots: "not JSON: ..." asks for a
  // message that begins with "not JSON: ".
  if (error.endsWith(QLatin1String("..."))) {
    QVERIFY2(said.startsWith(error.chopped(3)), qPrintable(said));
  } else {
    QCOMPARE(said, error);
  }
  // The same connection answers the next request, and nothing reached the
  // audio process: the sound is as it was.
  const QJsonObject status = ask(client, R"({"cmd": "status"})");
  QCOMPARE(status.value("ok"), QJsonValue(true));
  QCOMPARE(status.value("filter").toObject(), filter(200, 2000, 201));
  QCOMPARE(log_lines(), log_before);
  QVERIFY(!client.closed());
}

void TestLiveControl::set_answered_once_the_filter_plays_data() {
  QTest::addColumn<QByteArray>("request");
  QTest::addColumn<QJsonObject>("filter");
  QTest::addColumn<QString>("line");
  // One value is sent as a number and the other as text; the answer must give both as numbers.
  QTest::newRow("a new band")
      << QByteArray(R"({"cmd": "set", "low": 300, "high": "3000"})") << filter(300, 3000, 201)
      << "band-pass 300 Hz to 3000 Hz, 201 taps";
  // An even count is raised to the next odd one, 1000 to 1001, and the answer reports the count
  // that plays, not the one asked for.
  QTest::newRow("taps, even raised by one") << QByteArray(R"({"cmd": "set", "taps": 1000})")
                                            << filter(200, 2000, 1001)
                                            << "band-pass 200 Hz to 2000 Hz, 1001 taps";
  // Switching off keeps the band and the taps, so the answer still shows 200, 2000 and 201 beside
  // active false.
  QTest::newRow("off") << QByteArray(R"({"cmd": "set", "active": false})")
                       << filter(200, 2000, 201, false) << "unfiltered (pass-through)";
}

void TestLiveControl::set_answered_once_the_filter_plays() {
  QFETCH(QByteArray, request);
  QFETCH(QJsonObject, filter);
  QFETCH(QString, line);
  start();
  SocketClient client(socket_path_);
  const QStringList log_before = log_lines();
  const QJsonObject answer = ask(client, request);
  QCOMPARE(answer.value("ok"), QJsonValue(true));
  QCOMPARE(answer.value("filter").toObject(), filter);
  // Handed to the stream that plays: no stop, no open.
  QCOMPARE(log_lines().mid(log_before.size()), QStringList{"1 filter"});
  // Said on standard error once it plays, as a reload's new filter is.
  QCOMPARE(err_lines().last(),
           "ostrel-live: playing from 'capture' to 'playback' at 48000 Hz, " + line);
  // Asked afresh, so the answer to the set is checked against what the service reports afterwards.
  QCOMPARE(ask(client, R"({"cmd": "status"})").value("filter").toObject(), filter);
}

void TestLiveControl::sets_in_a_row_in_their_order() {
  start();
  SocketClient first(socket_path_);
  SocketClient second(socket_path_);
  // Both sent before either is served: the second builds on the first.
  first.send_some(R"({"cmd": "set", "low": 300, "id": "a"})" "\n" R"({"cmd": "status"})" "\n");
  second.send_some(R"({"cmd": "set", "taps": 301, "id": "b"})" "\n");
  // Waits for all three answers, two on the first connection and one on the second, as ask could
  // follow only one request.
  QVERIFY(serve_until([&] {
    first.take();
    second.take();
    return first.lines().size() == 2 && second.lines().size() == 1;
  }));
  const QJsonObject a = object_of(first.lines()[0]);
  const QJsonObject b = object_of(second.lines()[0]);
  // The first answer shows 201 taps although the second set is already on its way: each set
  // reports the filter it brought about. The second then has both changes, low 300 from the first
  // set and 301 taps of its own.
  QCOMPARE(a.value("id").toString(), QStringLiteral("a"));
  QCOMPARE(a.value("filter").toObject(), filter(300, 2000, 201));
  QCOMPARE(b.value("filter").toObject(), filter(300, 2000, 301));
  // The status after the first set, on its connection, came after its answer.
  QVERIFY(object_of(first.lines()[1]).contains("state"));
  QCOMPARE(service_->filter_state().taps.value_or(0), std::size_t{301});
}

void TestLiveControl::set_of_what_plays_hands_nothing_over() {
  start();
  SocketClient client(socket_path_);
  const QStringList log_before = log_lines();
  // Each value comes out as what already plays: the text "200.0" is 200, 200 taps become 201, and
  // the filter is on. The set is still answered ok, but the log must not grow.
  const QJsonObject answer = ask(client, R"({"cmd": "set", "low": "200.0", "taps": 200, "active": true})");
  QCOMPARE(answer.value("ok"), QJsonValue(true));
  QCOMPARE(answer.value("filter").toObject(), filter(200, 2000, 201));
  QCOMPARE(log_lines(), log_before);
}

void TestLiveControl::set_keeps_the_phase() {
  // Phase 0 is minimum phase, set through the options and not through the settings file.
  start({}, 0.0);
  SocketClient client(socket_path_);
  QJsonObject minimum = filter(200, 2000, 201);
  minimum.insert("phase", 0);
  QCOMPARE(ask(client, R"({"cmd": "status"})").value("filter").toObject(), minimum);
  // Names only the high cut-off, so the phase in the answer can come only from the filter already
  // playing. A set that fell back to the default would show 50.
  const QJsonObject answer = ask(client, R"({"cmd": "set", "high": 3000})");
  minimum.insert("high", 3000);
  QCOMPARE(answer.value("filter").toObject(), minimum);
  QVERIFY2(err_lines().last().endsWith(QLatin1String(", 201 taps, minimum phase")),
           qPrintable(err_lines().last()));
}

void TestLiveControl::set_that_does_not_play_data() {
  QTest::addColumn<QStringList>("words");
  QTest::addColumn<QString>("error");
  // Here the audio process itself gives the reason, and its words must appear inside the error.
  QTest::newRow("refused by the audio process")
      << QStringList{"filter=refuse:no room for it"}
      << "the audio process refused the new filter: no room for it; the filter stays as it was";
  // The process never takes up the filter and then loses the stream after 50 blocks, about half a
  // second at 10 ms a block. The waiting request must be answered then, not left open.
  QTest::newRow("the stream lost before it played")
      << QStringList{"filter=ignore", "@1:lost_after=50"}
      << "the stream was lost before the new filter played; the filter stays as it was";
}

void TestLiveControl::set_that_does_not_play() {
  QFETCH(QStringList, words);
  QFETCH(QString, error);
  start(words);
  SocketClient client(socket_path_);
  const QJsonObject answer = ask(client, R"({"cmd": "set", "low": 300})");
  QCOMPARE(answer.value("ok"), QJsonValue(false));
  QCOMPARE(answer.value("error").toString(), error);
  // The refused 300 must not stay behind in the service's state. A missing value would read as 0
  // and fail as well.
  QCOMPARE(service_->filter_state().low_cutoff.value_or(0.0), 200.0);
}

void TestLiveControl::subscriber_gets_levels_and_events() {
  // At 10 ms a block, 150 blocks leave about a second and a half for the levels and the set to be
  // seen before the stream is lost.
  start({QStringLiteral("@1:lost_after=150")});
  SocketClient subscriber(socket_path_);
  SocketClient other(socket_path_);
  QCOMPARE(ask(subscriber, R"({"cmd": "subscribe"})").value("ok"), QJsonValue(true));
  // Reads what has arrived and then searches every line since the connection opened, so first()
  // and last() refer to the whole history and an event that came during another wait is still
  // found.
  const auto events = [&](const QString& kind) {
    subscriber.take();
    QList<QJsonObject> found;
    for (const QByteArray& line : subscriber.lines()) {
      const QJsonObject object = object_of(line);
      if (object.value("event").toString() == kind) found << object;
    }
    return found;
  };
  // Also makes sure the list is not empty before last() is called on it below.
  QVERIFY(serve_until([&] { return events("levels").size() >= 3; }));
  // Once blocks have played.
  QVERIFY(serve_until([&] { return events("levels").last().value("peak_out").toArray() == QJsonArray{1.0, 1.0}; }));
  const QJsonObject levels = events("levels").last();
  QCOMPARE(levels.value("peak_out").toArray(), (QJsonArray{1.0, 1.0}));
  QCOMPARE(levels.value("peak_in").toArray().size(), 2);

  // Sent on the other connection, so the event that follows shows that a subscriber hears of
  // changes it did not ask for.
  QCOMPARE(ask(other, R"({"cmd": "set", "high": 3000})").value("ok"), QJsonValue(true));
  QVERIFY(serve_until([&] { return !events("filter").isEmpty(); }));
  QCOMPARE(events("filter").first().value("text").toString(),
           QStringLiteral("playing from 'capture' to 'playback' at 48000 Hz, band-pass 200 Hz to "
                          "3000 Hz, 201 taps"));

  // The first process says lost after 150 blocks; the next plays.
  QVERIFY(serve_until([&] { return !events("lost").isEmpty(); }));
  // Only the ending is compared, as the words before it give the reason for the loss.
  QVERIFY2(events("lost").first().value("text").toString().endsWith("; trying again every 2 s"),
           qPrintable(events("lost").first().value("text").toString()));
  // The next try comes within two seconds, well inside the ten that serve_until allows.
  QVERIFY(serve_until([&] { return !events("reconnected").isEmpty(); }));
  QVERIFY(events("reconnected").first().value("text").toString().startsWith("reconnected, playing from"));
}

void TestLiveControl::reload_over_the_socket_data() {
  QTest::addColumn<QString>("settings");
  QTest::addColumn<bool>("ok");
  QTest::addColumn<QString>("said");  // the error, or the filter's band
  QTest::newRow("taken") << settings_text("500", "1500", "151") << true << QString();
  // The %1 stands for the path of the settings file, which differs from run to run; the test fills
  // it in.
  QTest::newRow("refused: the stream plays on")
      << settings_text("500", "abc", "151") << false
      << "high_cutoff 'abc' in settings file '%1': is not a plain number of Hz; the stream plays "
         "on as it was";
}

void TestLiveControl::reload_over_the_socket() {
  QFETCH(QString, settings);
  QFETCH(bool, ok);
  QFETCH(QString, said);
  start();
  SocketClient client(socket_path_);
  // Written only after the start, so the service is already playing the old settings and learns of
  // the new ones through the reload alone.
  QVERIFY(write_settings(settings));
  const QJsonObject answer = ask(client, R"({"cmd": "reload"})");
  QCOMPARE(answer.value("ok"), QJsonValue(ok));
  if (ok) {
    QCOMPARE(answer.value("filter").toObject(), filter(500, 1500, 151));
  } else {
    QCOMPARE(answer.value("error").toString(), said.arg(dir_->filePath(QStringLiteral("FIRcfg.ini"))));
    // One bad value refuses the file as a whole: the file also gives 151 taps, which must not be
    // taken over either.
    QCOMPARE(service_->filter_state().taps.value_or(0), std::size_t{201});
  }
}

void TestLiveControl::set_while_nothing_plays() {
  // The first process loses the stream after three blocks. The second and third are told to exit,
  // so the next tries do not bring the sound back while the requests are being answered.
  start({QStringLiteral("@1:lost_after=3"), QStringLiteral("@2:exit=1"), QStringLiteral("@3:exit=1")});
  QVERIFY(serve_until([&] { return !service_->playing(); }));
  SocketClient client(socket_path_);
  const QJsonObject answer = ask(client, R"({"cmd": "set", "low": 300})");
  QCOMPARE(answer.value("ok"), QJsonValue(false));
  QCOMPARE(answer.value("error").toString(),
           QStringLiteral("no stream plays now (ostrel-live tries again every 2 s); the filter "
                          "stays as it was"));
  const QJsonObject status = ask(client, R"({"cmd": "status"})");
  QCOMPARE(status.value("state").toString(), QStringLiteral("retrying"));
  // With no stream the status still shows the last filter, and without the refused 300.
  QCOMPARE(status.value("filter").toObject(), filter(200, 2000, 201));
}

QTEST_GUILESS_MAIN(TestLiveControl)
#include "test_live_control.moc"
