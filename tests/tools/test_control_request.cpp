// SPDX-License-Identifier: GPL-3.0-or-later
// The control socket's lines, in process: each request line read into a
// command and its fields or refused with a line for a person (malformed JSON,
// unknown commands and fields, wrong types, hostile sizes); the replies and
// events as JSON with exactly their fields; --send's words made into requests.
#include "live/control_client.h"
#include "live/control_reply.h"
#include "live/control_request.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using ostrel::live::ControlCommand;
using ostrel::live::FilterChange;
using ostrel::live::parse_control_request;

namespace {

// A set's fields as "low|high|taps|active", "-" for a field not given.
QString shown(const FilterChange& change) {
  // A field given as an empty text shows as nothing between the bars, which keeps it apart from a
  // field not given.
  const auto text = [](const std::optional<QString>& value) { return value ? *value : QStringLiteral("-"); };
  return QStringList{text(change.low_cutoff), text(change.high_cutoff), text(change.taps),
                     change.active ? (*change.active ? QStringLiteral("true") : QStringLiteral("false"))
                                   : QStringLiteral("-")}
      .join(QLatin1Char('|'));
}

QJsonObject object_of(const std::string& line) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
  // What does not parse, or is no object, comes back as an empty object, so the callers' checks of
  // the keys fail instead of reading a broken document.
  if (error.error != QJsonParseError::NoError || !document.isObject()) return {};
  return document.object();
}

// Outside QCOMPARE, whose expansion moc cannot read with a raw string in it.
void compare_line(const std::string& actual, const char* expected) {
  // A failed QCOMPARE returns from this helper only: the test is marked as failed, but its caller
  // goes on to the next line.
  QCOMPARE(QString::fromStdString(actual), QString::fromUtf8(expected));
}

// Compared with a whole list, the keys show a field too many as well as one missing. The expected
// lists must therefore be in alphabetical order.
QStringList sorted_keys(const QJsonObject& object) {
  QStringList keys = object.keys();
  keys.sort();
  return keys;
}

}  // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data is not a test itself:
// it fills the table for the slot of the same name without the ending, which then runs once for
// each row.
class TestControlRequest : public QObject {
  Q_OBJECT

 private slots:
  void reads_requests_data();
  void reads_requests();
  void refuses_with_a_reason_data();
  void refuses_with_a_reason();
  void refusal_repeats_the_id();
  void replies_and_events();
  void status_has_its_fields();
  void words_to_requests_data();
  void words_to_requests();
};

// The command travels as an int, which Qt Test can store and print without knowing the enum. Each
// row's change is in the form that shown() gives.
void TestControlRequest::reads_requests_data() {
  QTest::addColumn<QByteArray>("line");
  QTest::addColumn<int>("command");
  QTest::addColumn<QString>("change");
  QTest::addColumn<QString>("id");  // as compact JSON, empty: none

  const int set = static_cast<int>(ControlCommand::set);
  QTest::newRow("status") << QByteArray(R"({"cmd": "status"})")
                          << static_cast<int>(ControlCommand::status) << "-|-|-|-" << QString();
  // This is an ordinary literal, not a raw one, so that \t is a real tab before the object.
  QTest::newRow("reload, blanks around") << QByteArray(" \t{ \"cmd\" : \"reload\" } ")
                                         << static_cast<int>(ControlCommand::reload) << "-|-|-|-"
                                         << QString();
  QTest::newRow("subscribe with an id") << QByteArray(R"({"cmd":"subscribe","id":7})")
                                        << static_cast<int>(ControlCommand::subscribe) << "-|-|-|-"
                                        << "7";
  QTest::newRow("set: numbers become their shortest text")
      << QByteArray(R"({"cmd":"set","low":300,"high":3000.5,"taps":1001,"active":true})") << set
      << "300|3000.5|1001|true" << QString();
  QTest::newRow("set: 0.1 reads back as 0.1, not 0.10000000000000001")
      << QByteArray(R"({"cmd":"set","low":0.1})") << set << "0.1|-|-|-" << QString();
  // Reading a request checks only the kind of each value. A text that is no number, such as "abc",
  // still makes a valid request here.
  QTest::newRow("set: texts kept as they stand, for the settings file's readers")
      << QByteArray(R"({"cmd":"set","low":" 3_00 ","high":"abc","taps":"1e3"})") << set
      << " 3_00 |abc|1e3|-" << QString();
  QTest::newRow("set: active alone") << QByteArray(R"({"cmd":"set","active":false})") << set
                                     << "-|-|-|false" << QString();
  // The id stands before the command, so the order of the fields must not matter, and a nested
  // object has to come back whole.
  QTest::newRow("set: an id of any kind") << QByteArray(R"({"id":{"a":[1]},"cmd":"set","taps":5})")
                                          << set << "-|-|5|-" << R"({"a":[1]})";
}

void TestControlRequest::reads_requests() {
  QFETCH(QByteArray, line);
  QFETCH(int, command);
  QFETCH(QString, change);
  QFETCH(QString, id);
  const ostrel::live::ParsedRequest parsed = parse_control_request(line.toStdString());
  // On failure this prints the parser's own reason and leaves the test, so the lines below may
  // dereference the request.
  QVERIFY2(parsed.request, parsed.error.c_str());
  QCOMPARE(static_cast<int>(parsed.request->command), command);
  QCOMPARE(shown(parsed.request->change), change);
  const QJsonValue& given = parsed.request->id;
  // QJsonDocument holds only an object or an array, so a bare id is wrapped in an array and the
  // brackets are cut off again: 7 becomes "[7]", then "7]", then "7". An id not given is undefined
  // rather than null and shows as an empty text.
  const QString shown_id =
      given.isUndefined() ? QString()
                          : QString::fromUtf8(QJsonDocument(QJsonArray{given}).toJson(QJsonDocument::Compact))
                                .mid(1)
                                .chopped(1);
  QCOMPARE(shown_id, id);
}

void TestControlRequest::refuses_with_a_reason_data() {
  QTest::addColumn<QByteArray>("line");
  QTest::addColumn<QString>("error");  // the whole text, or its start when it ends with "..."

  // A QString rather than a plain literal, so that + joins it to the literals in the rows below.
  const QString commands = QStringLiteral("the commands are status, set, reload and subscribe");
  // After "not JSON: ", Qt's own words for what is wrong, which its versions
  // may put otherwise; then where, and what a request looks like.
  QTest::newRow("not JSON") << QByteArray("status")
                            << "not JSON: ... at byte 1; a request is one JSON object on a line, such "
                               "as {\"cmd\": \"status\"}";
  QTest::newRow("JSON cut short") << QByteArray(R"({"cmd": "sta)") << "not JSON: ...";
  // The byte 0xff never occurs in UTF-8. An ordinary literal is needed for it, as a raw one would
  // hold the characters of the escape instead.
  QTest::newRow("invalid UTF-8 in a text") << QByteArray("{\"cmd\": \"st\xff\"}") << "not JSON: ...";
  // The length is given because the bytes would otherwise end at the NUL and leave a valid
  // request: 17 bytes of JSON, the NUL and the x make 19.
  QTest::newRow("a NUL byte") << QByteArray("{\"cmd\": \"status\"}\0x", 19) << "not JSON: ...";
  // This is valid JSON, so it passes the parser and is refused for its shape, with a text of its
  // own.
  QTest::newRow("a list, not an object")
      << QByteArray(R"(["status"])")
      << "a request is one JSON object on a line, such as {\"cmd\": \"status\"}";
  QTest::newRow("a bare text") << QByteArray(R"("status")") << "not JSON: ...";
  QTest::newRow("no cmd") << QByteArray(R"({"command": "status"})")
                          << "the request has no \"cmd\"; " + commands;
  QTest::newRow("cmd a number") << QByteArray(R"({"cmd": 1})") << "\"cmd\" is a number; " + commands;
  // A null counts as a value of the wrong type, not as a missing command, so the text differs from
  // the one for no cmd.
  QTest::newRow("cmd null") << QByteArray(R"({"cmd": null})") << "\"cmd\" is null; " + commands;
  QTest::newRow("unknown command") << QByteArray(R"({"cmd": "stop"})")
                                   << "unknown command 'stop'; " + commands;
  QTest::newRow("commands are case-sensitive") << QByteArray(R"({"cmd": "Status"})")
                                               << "unknown command 'Status'; " + commands;
  QTest::newRow("a long unknown command is cut")
      << QByteArray(R"({"cmd": ")") + QByteArray(5000, 'x') + QByteArray(R"("})")
      << "unknown command '" + QString(40, QLatin1Char('x')) + "...'; " + commands;
  // In the raw literal the escapes reach the JSON parser, which turns them into a real newline and
  // a Unicode line separator. Each must come out as one question mark.
  QTest::newRow("a line break in a name stays out of the one line")
      << QByteArray(R"({"cmd": "a\nb\u2028c"})") << "unknown command 'a?b?c'; " + commands;
  QTest::newRow("status takes no field") << QByteArray(R"({"cmd": "status", "low": 3})")
                                         << "status takes no 'low'";
  QTest::newRow("set without a field") << QByteArray(R"({"cmd": "set"})")
                                       << "set needs at least one of low, high, taps and active";
  QTest::newRow("set with an unknown field") << QByteArray(R"({"cmd": "set", "lo": 3})")
                                             << "set takes low, high, taps and active, not 'lo'";
  QTest::newRow("low a list") << QByteArray(R"({"cmd": "set", "low": [300]})")
                              << "\"low\" must be a number or a text, not a list";
  // A boolean is named by its value and a list by its type, so the text says "not true" here.
  QTest::newRow("high true") << QByteArray(R"({"cmd": "set", "high": true})")
                             << "\"high\" must be a number or a text, not true";
  QTest::newRow("taps null") << QByteArray(R"({"cmd": "set", "taps": null})")
                             << "\"taps\" must be a number or a text, not null";
  // Only a JSON boolean will do on the socket. Words such as active=off are turned into one
  // earlier, by request_for_words.
  QTest::newRow("active a text") << QByteArray(R"({"cmd": "set", "active": "on"})")
                                 << "\"active\" must be true or false, not a text";
  QTest::newRow("active a number") << QByteArray(R"({"cmd": "set", "active": 1})")
                                   << "\"active\" must be true or false, not a number";
  // The brackets are never closed. The parser has to give up at its nesting limit; following them
  // all by recursion could use up the stack.
  QTest::newRow("nesting deeper than the reader goes")
      << QByteArray(100000, '[') << "not JSON: ...";
}

void TestControlRequest::refuses_with_a_reason() {
  QFETCH(QByteArray, line);
  QFETCH(QString, error);
  // Pointer and length are passed together so that the row with a NUL byte arrives whole.
  const ostrel::live::ParsedRequest parsed = parse_control_request(std::string_view(line.data(), static_cast<std::size_t>(line.size())));
  QVERIFY2(!parsed.request, "read as a request");
  const QString said = QString::fromStdString(parsed.error);
  // Checked for each row, since the comparison below looks at only the start and end of some
  // texts.
  QVERIFY2(!said.contains(QLatin1Char('\n')), qPrintable(said));
  // Only the first "..." is the gap. For "not JSON: ..." it is at 10, so the text must start with
  // the 10 characters before it, and the end to match, from 13 on, is empty and fits anything.
  if (const qsizetype gap = error.indexOf(QLatin1String("...")); gap >= 0) {
    // "..." stands for any text.
    QVERIFY2(said.startsWith(error.left(gap)) && said.endsWith(error.mid(gap + 3)),
             qPrintable(QStringLiteral("'%1', expected '%2'").arg(said, error)));
  } else {
    QCOMPARE(said, error);
  }
}

// A refused line has no request to carry its id, so the parser hands the id back beside the error.
// A client that numbers its requests can then tell which one failed.
void TestControlRequest::refusal_repeats_the_id() {
  const ostrel::live::ParsedRequest parsed = parse_control_request(R"({"cmd": "nope", "id": "a"})");
  QVERIFY(!parsed.request);
  QCOMPARE(parsed.id.toString(), QStringLiteral("a"));
  const QJsonObject reply = object_of(ostrel::live::error_reply(parsed.id, parsed.error));
  // The parentheses round the list keep the macro from taking the commas between the braces as its
  // own.
  QCOMPARE(sorted_keys(reply), (QStringList{"error", "id", "ok"}));
  QCOMPARE(reply.value("ok"), QJsonValue(false));
  QCOMPARE(reply.value("id"), QJsonValue("a"));
}

void TestControlRequest::replies_and_events() {
  using ostrel::live::ControlEvent;
  // An undefined id leaves the field out of the reply altogether. The lines can be compared as
  // plain text because QJsonObject writes its keys in alphabetical order, "id" before "ok".
  const QJsonValue none(QJsonValue::Undefined);
  compare_line(ostrel::live::ok_reply(none), R"({"ok":true})");
  compare_line(ostrel::live::ok_reply(QJsonValue(3)), R"({"id":3,"ok":true})");
  // The error holds a real newline. In the expected raw literal it is a backslash and an n, so the
  // reply is still one line on the socket.
  compare_line(ostrel::live::error_reply(none, "a \"quoted\"\nline"), R"({"error":"a \"quoted\"\nline","ok":false})");

  // The first pair is the input's peaks, the second the output's. 0.123456789 is written with six
  // significant digits as 0.123457, and the NaN becomes null because JSON has no number for it.
  const ostrel::StreamPeaks peaks{{0.5F, 0.25F},
                                  {0.123456789F, std::numeric_limits<float>::quiet_NaN()}};
  compare_line(ostrel::live::levels_event(peaks), R"({"event":"levels","peak_in":[0.5,0.25],"peak_out":[0.123457,null]})");
  compare_line(ostrel::live::text_event(ControlEvent::lost, "Audio stream stopped"), R"({"event":"lost","text":"Audio stream stopped"})");
  compare_line(ostrel::live::text_event(ControlEvent::filter, "x"), R"({"event":"filter","text":"x"})");
  compare_line(ostrel::live::text_event(ControlEvent::muted, "x"), R"({"event":"muted","text":"x"})");
  compare_line(ostrel::live::text_event(ControlEvent::flagged, "x"), R"({"event":"flagged","text":"x"})");
  compare_line(ostrel::live::text_event(ControlEvent::reconnected, "x"), R"({"event":"reconnected","text":"x"})");
}

// Fills a status with values that differ wherever two fields could be mixed up, sends it through
// the real reply writer, and reads the JSON back field by field.
void TestControlRequest::status_has_its_fields() {
  ostrel::live::ServiceStatus status;
  status.state = ostrel::live::ServiceState::playing;
  status.input = "feeder";
  // The two bytes are the UTF-8 form of U+00E9, which the check below expects as one character, so
  // a reply that took them for Latin-1 would fail.
  status.output = "system \xc3\xa9";
  status.rate = 48000;
  status.period = 1024;
  status.filter = {true, 300.0, 3000.0, std::size_t{1001}, 0.0};
  status.uptime = std::chrono::seconds(12);
  status.blocks = 4000;
  // Five different counts, so that two swapped counters show up. In order they are input
  // underflow, input overflow, output underflow, output overflow and priming output.
  status.flagged = {1, 2, 3, 4, 5};
  status.reconnects = 2;
  // These fractions are exact in float and in double, so the peaks can be compared below without a
  // tolerance.
  status.peaks = ostrel::StreamPeaks{{0.5F, 0.25F}, {0.125F, 0.0F}};
  status.callback_last = std::chrono::nanoseconds(140400);
  // Times are reported in whole microseconds, rounded to the nearest: 140400 ns is 140.4 and gives
  // 140, while 1000600 ns is 1000.6 and gives 1001, where truncation would give 1000.
  status.callback_longest = std::chrono::nanoseconds(1'000'600);
  status.latency_frames = 0;
  const QJsonObject reply =
      object_of(ostrel::live::ok_reply(QJsonValue(QJsonValue::Undefined), ostrel::live::status_fields(status)));
  // The keys are checked before the values because toInt() gives 0 for a missing field too, which
  // would let an absent latency_frames pass as the 0 set above.
  QCOMPARE(sorted_keys(reply),
           (QStringList{"blocks", "callback_us", "filter", "flagged", "input", "latency_frames", "ok",
                        "output", "peak_in", "peak_out", "period", "rate", "reconnects", "state",
                        "uptime_s"}));
  QCOMPARE(reply.value("state").toString(), QStringLiteral("playing"));
  QCOMPARE(reply.value("input").toString(), QStringLiteral("feeder"));
  QCOMPARE(reply.value("output").toString(), QStringLiteral("system \u00e9"));
  QCOMPARE(reply.value("rate").toInt(), 48000);
  QCOMPARE(reply.value("period").toInt(), 1024);
  const QJsonObject filter = reply.value("filter").toObject();
  QCOMPARE(sorted_keys(filter), (QStringList{"active", "high", "low", "phase", "taps"}));
  QCOMPARE(filter.value("active"), QJsonValue(true));
  QCOMPARE(filter.value("low").toDouble(), 300.0);
  QCOMPARE(filter.value("high").toDouble(), 3000.0);
  QCOMPARE(filter.value("taps").toInt(), 1001);
  QCOMPARE(filter.value("phase"), QJsonValue(0.0));
  QCOMPARE(reply.value("uptime_s").toInt(), 12);
  QCOMPARE(reply.value("blocks").toInt(), 4000);
  const QJsonObject flagged = reply.value("flagged").toObject();
  QCOMPARE(sorted_keys(flagged), (QStringList{"input_overflow", "input_underflow", "output_overflow",
                                              "output_underflow", "priming_output"}));
  QCOMPARE(flagged.value("input_underflow").toInt(), 1);
  QCOMPARE(flagged.value("input_overflow").toInt(), 2);
  QCOMPARE(flagged.value("output_underflow").toInt(), 3);
  QCOMPARE(flagged.value("output_overflow").toInt(), 4);
  QCOMPARE(flagged.value("priming_output").toInt(), 5);
  QCOMPARE(reply.value("reconnects").toInt(), 2);
  QCOMPARE(reply.value("peak_in").toArray(), (QJsonArray{0.5, 0.25}));
  QCOMPARE(reply.value("peak_out").toArray(), (QJsonArray{0.125, 0.0}));
  const QJsonObject callback = reply.value("callback_us").toObject();
  QCOMPARE(sorted_keys(callback), (QStringList{"last", "max"}));
  QCOMPARE(callback.value("last").toDouble(), 140.0);
  QCOMPARE(callback.value("max").toDouble(), 1001.0);
  QCOMPARE(reply.value("latency_frames").toInt(), 0);

  // Without a filter designed (--no-filter): the band and taps are null.
  status.filter = {};
  // Everything else keeps its value from above; only the filter and the state differ in this
  // second reply.
  status.state = ostrel::live::ServiceState::retrying;
  const QJsonObject retrying =
      object_of(ostrel::live::ok_reply(QJsonValue(QJsonValue::Undefined), ostrel::live::status_fields(status)));
  QCOMPARE(retrying.value("state").toString(), QStringLiteral("retrying"));
  // The five keys stay even with nothing to report: a client finds null rather than a missing
  // field, and active is a plain false.
  QCOMPARE(retrying.value("filter").toObject(),
           (QJsonObject{{"active", false}, {"low", QJsonValue::Null}, {"high", QJsonValue::Null},
                        {"taps", QJsonValue::Null}, {"phase", QJsonValue::Null}}));
}

void TestControlRequest::words_to_requests_data() {
  QTest::addColumn<QString>("words");
  QTest::addColumn<QString>("request");  // empty: refused
  QTest::addColumn<QString>("error");

  QTest::newRow("status") << "status" << R"({"cmd":"status"})" << QString();
  QTest::newRow("reload, blanks around") << "  reload " << R"({"cmd":"reload"})" << QString();
  QTest::newRow("subscribe") << "subscribe" << R"({"cmd":"subscribe"})" << QString();
  // The fields come out in alphabetical order, not as typed, and the double blank between words
  // counts as one. 3e3 stays a text, so the client side does not interpret numbers.
  QTest::newRow("set: values as texts, for the server to read")
      << "set low=300 high=3e3  taps=1001" << R"({"cmd":"set","high":"3e3","low":"300","taps":"1001"})"
      << QString();
  QTest::newRow("set active=off") << "set active=off" << R"({"active":false,"cmd":"set"})" << QString();
  QTest::newRow("set active=true") << "set active=true" << R"({"active":true,"cmd":"set"})" << QString();
  // A word that is not taken for a boolean goes on as a text, which parse_control_request refuses
  // with "must be true or false, not a text".
  QTest::newRow("set active=maybe: the server refuses it")
      << "set active=maybe" << R"({"active":"maybe","cmd":"set"})" << QString();
  // This passes here too and fails on the server, which wants at least one field with a set.
  QTest::newRow("set alone: the server refuses it") << "set" << R"({"cmd":"set"})" << QString();
  // Only the blank at the start goes. The blanks inside and the order of the fields remain, so the
  // text is passed on rather than parsed and written again.
  QTest::newRow("JSON as it stands") << R"( {"cmd": "status", "id": 1})" << R"({"cmd": "status", "id": 1})"
                                     << QString();
  QTest::newRow("nothing") << "  " << QString()
                           << "--send: no request; give status, set KEY=VALUE..., reload or subscribe";
  QTest::newRow("unknown") << "stop" << QString()
                           << "--send: unknown request 'stop'; give status, set KEY=VALUE..., reload or "
                              "subscribe";
  // The error names the first word that does not fit, low, and not the 300 after it.
  QTest::newRow("not KEY=VALUE") << "set low 300" << QString()
                                 << "--send: 'low' is not KEY=VALUE (low=300, active=off)";
  QTest::newRow("status with more") << "status now" << QString()
                                    << "--send: status takes nothing after it";
  // A newline ends a request on the socket, so this one would arrive as two broken halves.
  QTest::newRow("JSON over two lines") << "{\"cmd\":\n\"status\"}" << QString()
                                       << "--send: a JSON request is one line";
}

void TestControlRequest::words_to_requests() {
  QFETCH(QString, words);
  QFETCH(QString, request);
  QFETCH(QString, error);
  std::string said;
  const std::optional<std::string> made = ostrel::live::request_for_words(words.toStdString(), &said);
  // A refusal gives no request, which becomes a null QString and compares equal to the row's empty
  // one.
  QCOMPARE(made ? QString::fromStdString(*made) : QString(), request);
  // Checked for the accepted rows as well: there the error must have been left empty.
  QCOMPARE(QString::fromStdString(said), error);
}

// The guiless main sets up a core application only, so the tests run without a display.
QTEST_GUILESS_MAIN(TestControlRequest)
#include "test_control_request.moc"
