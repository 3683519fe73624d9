// SPDX-License-Identifier: GPL-3.0-or-later
// ostrel-live's own node in a PipeWire graph, on a private server of each
// row's own (scripts/pipewire-fixture.sh, with WirePlumber):
// - at 48 and 44.1 kHz and quanta 1024 and 256, a click comes out of it no
//   later than out of PipeWire's filter-chain convolver with the same taps
//   (both timed by ostrel-convolver-probe through pw-jack, on the graph's
//   frame clock), and the node tells the graph the filter's delay
//   (ProcessLatency); the quantum then changes from 1024 to 256 to 512 while it
//   plays, and the sound goes on with no line about it;
// - --sink and --source pass filtered sound from one program to another: a
//   tone in the band through, one below it at least 40 dB lower;
// - without --input and --output it follows WirePlumber's default sink;
// - its nodes leave the graph with the program: SIGTERM, SIGKILL, and its
//   audio process killed (which the program replaces, with new nodes).
#include <signal.h>
#include <sys/wait.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sndfile.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "child_process.h"
#include "dsp/bandpass_design.h"
#include "process_cpu.h"
#include "sound_server.h"

namespace {

// Stretches a time limit for slow machines. Only a whole number above 1 in OSTREL_TIME_SCALE
// counts: 3 turns 20000 ms into 60000, while an unset, unreadable, zero or negative value leaves
// the limit as it is. The fixed pauses made with QTest::qWait below do not go through it.
int scaled(int ms) {
  bool ok = false;
  const int scale = qEnvironmentVariableIntValue("OSTREL_TIME_SCALE", &ok);
  return ok && scale > 1 ? ms * scale : ms;
}

// What a program of PipeWire's prints, run to its end within 20 s.
QByteArray run(const QProcessEnvironment& environment, const QString& program,
               const QStringList& arguments, int* exit_code = nullptr) {
  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(program, arguments);
  // A program that overruns its limit is killed and then waited for, so that it has ended before
  // its output is read; whatever it had printed by then is still returned.
  if (!process.waitForFinished(scaled(20000))) {
    process.kill();
    process.waitForFinished();
  }
  if (exit_code != nullptr) *exit_code = process.exitCode();
  return process.readAllStandardOutput();
}

// The graph's nodes of that node.name, as pw-dump shows them.
std::vector<QJsonObject> nodes_named(const QProcessEnvironment& environment, const QString& name) {
  std::vector<QJsonObject> found;
  // Output that is not JSON parses to a null document, whose array is empty, so the result is then
  // no nodes. In the same way an object without info or props yields empty objects and an empty
  // name, and is passed over rather than treated as an error.
  const QJsonArray objects = QJsonDocument::fromJson(run(environment, QStringLiteral("pw-dump"), {})).array();
  for (const QJsonValue& value : objects) {
    const QJsonObject object = value.toObject();
    const QJsonObject props = object.value("info").toObject().value("props").toObject();
    if (object.value("type").toString().endsWith(QLatin1String("Interface:Node")) &&
        props.value("node.name").toString() == name) {
      found.push_back(object);
    }
  }
  return found;
}

// Their serial numbers, which PipeWire never gives twice (ids it does).
std::vector<qint64> node_serials(const QProcessEnvironment& environment, const QString& name) {
  std::vector<qint64> serials;
  for (const QJsonObject& node : nodes_named(environment, name)) {
    const QJsonValue serial =
        node.value("info").toObject().value("props").toObject().value("object.serial");
    // The serial is accepted both as a JSON string and as a JSON number; reading only one form
    // would turn the other into 0, and different nodes would then look like the same one.
    serials.push_back(serial.isString() ? serial.toString().toLongLong()
                                        : static_cast<qint64>(serial.toDouble()));
  }
  return serials;
}

// The ProcessLatency (frames) that the node tells the graph; -1 for none.
int reported_latency(const QJsonObject& node) {
  // Only the first entry of the parameter is read. An entry without a rate gives 0, so -1 is kept
  // for a node that has no ProcessLatency at all, and a test can tell the two apart.
  const QJsonArray latency =
      node.value("info").toObject().value("params").toObject().value("ProcessLatency").toArray();
  return latency.isEmpty() ? -1 : latency.first().toObject().value("rate").toInt();
}

// Sets the quantum for the whole graph through PipeWire's settings metadata; 0 lifts the forcing
// again. True means that pw-metadata ended with exit code 0, not that the graph already runs at
// the new quantum, which is why click_delay puts up with a first click lost just after a change.
bool force_quantum(const QProcessEnvironment& environment, int frames) {
  int code = -1;
  run(environment, QStringLiteral("pw-metadata"),
      {"-n", "settings", "0", "clock.force-quantum", QString::number(frames)}, &code);
  return code == 0;
}

// Frames beyond the filter's own delay that a click fed into the JACK client
// (through pw-jack) comes out with; clicked again, up to five times, while the
// graph ran a cycle late during the response. -1000000 with *error set when
// no filtered click came out.
int click_delay(const QProcessEnvironment& environment, const QString& client,
                const QString& coeffs_path, QString* error) {
  // pw-jack takes a JACK server's name for PipeWire's.
  QProcessEnvironment jack_environment = environment;
  jack_environment.remove(QStringLiteral("JACK_DEFAULT_SERVER"));
  // Each attempt runs a new probe process. Only late cycles and the "too few periods" complaint
  // lead to another attempt; a probe that times out ends the search at once, so a hanging one
  // costs a single time limit and not five.
  for (int attempt = 1;; ++attempt) {
    QProcess probe;
    probe.setProcessEnvironment(jack_environment);
    probe.start(QStringLiteral("pw-jack"),
                {QStringLiteral(OSTREL_PROBE_EXE), QStringLiteral("click"), client, coeffs_path});
    if (!probe.waitForFinished(scaled(30000))) {
      probe.kill();
      probe.waitForFinished();
      *error = QStringLiteral("the probe gave no answer within 30 s");
      // The delay itself may be negative, as the pattern below allows, so -1 could not mark a
      // failure. Callers compare with this value, which lies far outside any delay they expect.
      return -1000000;
    }
    const QString answer = QString::fromUtf8(probe.readAllStandardOutput());
    const QString complaint = QString::fromUtf8(probe.readAllStandardError());
    const QRegularExpressionMatch xruns =
        QRegularExpression(QStringLiteral("^xruns=(\\d+)$"), QRegularExpression::MultilineOption)
            .match(answer);
    // A graph that has just changed its quantum can leave the probe's first
    // click unplayed; that, too, is clicked again.
    const bool again = (xruns.hasMatch() && xruns.captured(1).toInt() > 0) ||
                       complaint.contains(QLatin1String("too few periods"));
    // The fifth answer is judged as it stands, which ends the loop: with xruns=2 on the fifth
    // attempt, its delay still counts if the exit code and the match are good.
    if (again && attempt < 5) continue;
    const QRegularExpressionMatch delay = QRegularExpression(QStringLiteral("delay=(-?\\d+)")).match(answer);
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("match=([0-9.]+)")).match(answer);
    // A delay counts only if what came out also has the shape of the filter's response: a match
    // below 0.999 is a failure even when a delay was printed.
    if (probe.exitCode() != 0 || !delay.hasMatch() || !match.hasMatch() ||
        match.captured(1).toDouble() < 0.999) {
      *error = QStringLiteral("no filtered click out of '%1': %2 %3").arg(client, answer, complaint);
      return -1000000;
    }
    return delay.captured(1).toInt();
  }
}

// The amplitude of the tone at `frequency` in a recording (a DFT bin over the
// whole of it), of the louder channel.
double tone_amplitude(const std::vector<std::vector<float>>& channels, double frequency, double rate) {
  // Correlates each channel with a cosine and a sine, so the tone's phase does not matter, and
  // scales by 2 / N, which gives a steady tone its own amplitude. Silence counts in N: a tone of
  // 0.25 that fills half of the recording comes out near 0.125. A channel without samples gives 0
  // / 0, which std::max passes over because loudest is its first argument.
  double loudest = 0.0;
  for (const std::vector<float>& samples : channels) {
    double re = 0.0;
    double im = 0.0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const double phase = 2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate;
      re += samples[i] * std::cos(phase);
      im += samples[i] * std::sin(phase);
    }
    loudest = std::max(loudest, 2.0 * std::hypot(re, im) / static_cast<double>(samples.size()));
  }
  return loudest;
}

bool read_wav(const QString& path, std::vector<std::vector<float>>* channels, QString* error) {
  // For reading, libsndfile wants the format field zeroed and fills in the rest, from which the
  // buffer is sized.
  SF_INFO info{};
  SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_READ, &info);
  if (file == nullptr) {
    *error = QStringLiteral("cannot read %1: %2").arg(path, QString::fromUtf8(sf_strerror(nullptr)));
    return false;
  }
  std::vector<float> interleaved(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(file, interleaved.data(), info.frames);
  sf_close(file);
  channels->assign(static_cast<std::size_t>(info.channels), {});
  // Undoes the interleaving: with two channels, sample 5 goes to channel 5 % 2 = 1, where it
  // becomes frame 2. The order of the frames is kept because the samples are appended in file
  // order.
  for (std::size_t i = 0; i < interleaved.size(); ++i) {
    (*channels)[i % channels->size()].push_back(interleaved[i]);
  }
  return true;
}

// Writes the design that the probe's click is matched against, one coefficient a line. The 200 and
// 2000 Hz here must stay equal to the --low and --high that no_later_than_filter_chain gives to
// both programs. An empty path means that the design was refused or the file could not be opened.
QString write_taps(const QTemporaryDir& dir, int rate, int taps) {
  const ostrel::BandpassDesign design = ostrel::design_bandpass(200.0, 2000.0, taps, rate);
  const QString path = dir.filePath(QStringLiteral("taps.txt"));
  QFile file(path);
  if (design.refusal || !file.open(QIODevice::WriteOnly | QIODevice::Text)) return {};
  // Seventeen significant digits are enough for a double to be read back as exactly the same
  // value.
  for (const double b : design.coeffs) file.write(QByteArray::number(b, 'g', 17) + '\n');
  return path;
}

// Searches the whole of error_output() at each poll, so a line printed before the call counts too.
// To wait for a later event, use a text that the program has not printed yet.
bool wait_for_line(ChildProcess& program, const char* text) {
  return QTest::qWaitFor([&] { return program.error_output().contains(text); }, scaled(10000));
}

}  // namespace

// The class holds no state: every row makes its folder, its server and its programs as locals, in
// that order. They are destroyed in reverse, so the programs go before the server they play on,
// and the server before the folder that holds its state. Keep that order when adding a row or a
// test.
class TestLivePipewireNode : public QObject {
  Q_OBJECT

 private slots:
  void no_later_than_filter_chain_data();
  void no_later_than_filter_chain();
  void virtual_devices_pass_filtered_sound_data();
  void virtual_devices_pass_filtered_sound();
  void follows_the_default_sink();
  void nodes_leave_with_the_program_data();
  void nodes_leave_with_the_program();
};

void TestLivePipewireNode::no_later_than_filter_chain_data() {
  QTest::addColumn<int>("rate");
  QTest::newRow("48 kHz") << 48000;
  QTest::newRow("44.1 kHz") << 44100;
}

void TestLivePipewireNode::no_later_than_filter_chain() {
  QFETCH(int, rate);
  // An odd number of taps puts the middle of the filter on a whole frame, so its delay is exact:
  // (1001 - 1) / 2 = 500 frames, the number expected below both in the program's message and in
  // the graph.
  constexpr int taps = 1001;
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  // The 16 lowers the server's smallest quantum. The fixture's own is 2048, under which the quanta
  // of 1024, 512 and 256 forced below would not be reached.
  SoundServer server(SoundServer::Kind::pipewire, dir.filePath(QStringLiteral("server")), rate, 16);
  QString error;
  QVERIFY2(server.start(&error), qPrintable(error));
  const QProcessEnvironment environment = server.environment({});
  const QString taps_path = write_taps(dir, rate, taps);
  QVERIFY(!taps_path.isEmpty());

  // filter-chain as the README runs it, with ostrel-render's band.wav of the
  // same design, in a pipewire process of its own.
  const QString band = dir.filePath(QStringLiteral("band.wav"));
  int code = -1;
  run(environment, QStringLiteral(OSTREL_RENDER_EXE),
      {"--plot", dir.filePath("band.svg"), "--rate", QString::number(rate), "--low", "200", "--high",
       "2000", "--taps", QString::number(taps), "--coeffs", band},
      &code);
  QCOMPARE(code, 0);
  // A fragment in client.conf.d is merged into client.conf, which the pipewire process below is
  // told to load; it thus joins the private server as a client with the filter in it. Only that
  // process gets this XDG_CONFIG_HOME, so ostrel-live and the tools never see the fragment.
  const QString conf_dir = dir.filePath(QStringLiteral("config/pipewire/client.conf.d"));
  QVERIFY(QDir().mkpath(conf_dir));
  {
    QFile in(QStringLiteral(OSTREL_FILTER_CHAIN_CONF));
    QFile out(conf_dir + QStringLiteral("/ostrel-bandpass.conf"));
    QVERIFY(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
    // The path replaced here must be spelt as in the shipped configuration. If it changes there,
    // replace() finds nothing, and filter-chain is left looking for the file under /etc/pipewire.
    out.write(in.readAll().replace("/etc/pipewire/ostrel-band.wav", band.toUtf8()));
  }
  QProcessEnvironment chain_environment = environment;
  chain_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
  ChildProcess chain;
  QVERIFY2(chain.start(QStringLiteral("pipewire"), {"-c", "client.conf"}, chain_environment, &error),
           qPrintable(error));

  ChildProcess program;
  QVERIFY2(program.start(QStringLiteral(OSTREL_LIVE_EXE),
                         {"--low", "200", "--high", "2000", "--taps", QString::number(taps)},
                         environment, &error, ChildProcess::Stdio::null, dir.path()),
           qPrintable(error));
  QVERIFY2(wait_for_line(program, "ostrel-live: playing from"), qPrintable(program.describe()));
  QVERIFY2(program.error_output().contains(
               QStringLiteral("its node tells the graph it adds %1 frames").arg((taps - 1) / 2).toUtf8()),
           qPrintable(program.describe()));
  const std::vector<QJsonObject> nodes = nodes_named(environment, QStringLiteral("ostrel-live"));
  // QCOMPARE leaves the test on a mismatch, which also keeps front() off an empty vector.
  QCOMPARE(nodes.size(), std::size_t{1});
  QCOMPARE(reported_latency(nodes.front()), (taps - 1) / 2);
  // A started process has not necessarily made its node yet, and the clicks below need it in the
  // graph.
  QVERIFY2(QTest::qWaitFor([&] { return !node_serials(environment, "ostrel_bandpass.output").empty(); },
                           scaled(10000)),
           qPrintable("filter-chain made no node: " + chain.describe()));

  // Both programs are measured at the same quantum, one after the other, so the limit is
  // filter-chain's own result and not a fixed number of frames.
  for (const int quantum : {1024, 256}) {
    QVERIFY(force_quantum(environment, quantum));
    const int ours = click_delay(environment, QStringLiteral("ostrel-live"), taps_path, &error);
    QVERIFY2(ours > -1000000, qPrintable(error + "; " + program.describe()));
    const int theirs = click_delay(environment, QStringLiteral("Ostrel band-pass"), taps_path, &error);
    QVERIFY2(theirs > -1000000, qPrintable(error + "; " + chain.describe()));
    qInfo("%d Hz, quantum %d: beyond the filter's delay, ostrel-live %d frames, filter-chain %d",
          rate, quantum, ours, theirs);
    // The lower bound matters as well: a negative value would mean a click that came out before
    // the filter's own delay had passed.
    QVERIFY2(ours >= 0 && ours <= theirs,
             qPrintable(QStringLiteral("quantum %1: the click came %2 frames after the filter's "
                                       "delay out of ostrel-live, %3 out of filter-chain")
                            .arg(quantum)
                            .arg(ours)
                            .arg(theirs)));
  }

  // The quantum changes while it plays: the sound goes on, with nothing said.
  const QByteArray before = program.error_output();
  // The loop above ends at 256, so starting with 1024 makes each of the three steps a real change.
  // The pause lets the graph run at each size: at 48 kHz a quantum of 1024 lasts about 21 ms, so
  // 500 ms hold some 23 cycles.
  for (const int quantum : {1024, 256, 512}) {
    QVERIFY(force_quantum(environment, quantum));
    QTest::qWait(500);
  }
  const int after_changes = click_delay(environment, QStringLiteral("ostrel-live"), taps_path, &error);
  // Stricter than the comparison above: no extra frame is allowed here. The failure value of
  // click_delay is not 0 either, so a missing or misshapen click fails here too, with its error in
  // the message.
  QVERIFY2(after_changes == 0, qPrintable(QStringLiteral("%1 frames at quantum 512 after the "
                                                         "changes; %2; %3")
                                              .arg(after_changes)
                                              .arg(error, program.describe())));
  QCOMPARE(program.error_output(), before);
  QVERIFY(force_quantum(environment, 0));

  program.signal(SIGTERM);
  const int status = program.wait(scaled(2000));
  // WIFEXITED rules out a death by the signal itself: the program has to catch SIGTERM and end in
  // its own time, within the limit.
  QVERIFY2(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0,
           qPrintable("did not end with exit 0 after SIGTERM: " + program.describe()));
}

void TestLivePipewireNode::virtual_devices_pass_filtered_sound_data() {
  QTest::addColumn<QStringList>("options");
  QTest::addColumn<QString>("played_into");
  QTest::addColumn<QString>("recorded_from");
  // Both names are node names. In each row one is the program's virtual device and the other a
  // device of the fixture, so the sound has to cross the filter to get from the player to the
  // recorder.
  QTest::newRow("--sink: played into it, out on the default sink")
      << QStringList{"--sink"} << "ostrel_bandpass" << "ostrel_out";
  QTest::newRow("--source Radio: the default source's sound, recorded from it")
      << QStringList{"--source", "Radio"} << "ostrel_feed" << "radio";
}

void TestLivePipewireNode::virtual_devices_pass_filtered_sound() {
  QFETCH(QStringList, options);
  QFETCH(QString, played_into);
  QFETCH(QString, recorded_from);
  constexpr int rate = 48000;
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  SoundServer server(SoundServer::Kind::pipewire, dir.filePath(QStringLiteral("server")), rate);
  QString error;
  QVERIFY2(server.start(&error), qPrintable(error));
  const QProcessEnvironment environment = server.environment({});

  ChildProcess program;
  QVERIFY2(program.start(QStringLiteral(OSTREL_LIVE_EXE),
                         options + QStringList{"--low", "300", "--high", "3000", "--taps", "1001"},
                         environment, &error, ChildProcess::Stdio::null, dir.path()),
           qPrintable(error));
  QVERIFY2(wait_for_line(program, "ostrel-live: playing from"), qPrintable(program.describe()));
  // Picks the program's own node out of the two: only the --source row plays into ostrel_feed, and
  // there the virtual node is the one recorded from. It must exist before the player and the
  // recorder are given it as a target.
  const QString virtual_node = played_into == "ostrel_feed" ? recorded_from : played_into;
  QVERIFY2(QTest::qWaitFor([&] { return !node_serials(environment, virtual_node).empty(); }, scaled(5000)),
           qPrintable("no node " + virtual_node + ": " + program.describe()));

  // A tone in the band and one below it, at 0.25 each, for a second.
  std::vector<float> tones(static_cast<std::size_t>(rate) * 2);
  for (std::size_t i = 0; i < tones.size() / 2; ++i) {
    const double t = static_cast<double>(i) / rate;
    // The two tones together peak at 0.5 at most, so the sum does not clip. 1000 Hz lies inside
    // the 300 to 3000 Hz band and 100 Hz below it.
    const auto sample = static_cast<float>(0.25 * std::sin(2.0 * std::numbers::pi * 1000.0 * t) +
                                           0.25 * std::sin(2.0 * std::numbers::pi * 100.0 * t));
    tones[2 * i] = tones[2 * i + 1] = sample;
  }
  const QString tone_path = dir.filePath(QStringLiteral("tones.wav"));
  {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(tone_path.toLocal8Bit().constData(), SFM_WRITE, &info);
    QVERIFY(file != nullptr);
    // libsndfile counts frames here, not samples: 96000 floats are 48000 frames.
    sf_writef_float(file, tones.data(), static_cast<sf_count_t>(tones.size() / 2));
    sf_close(file);
  }
  const QString recording = dir.filePath(QStringLiteral("recorded.wav"));
  // A sink's sound is its monitor's (stream.capture.sink).
  const bool from_sink = recorded_from == QLatin1String("ostrel_out");
  ChildProcess recorder;
  QVERIFY2(recorder.start(QStringLiteral("pw-record"),
                          QStringList{"--target", recorded_from} +
                              (from_sink ? QStringList{"-P", "{ stream.capture.sink = true }"}
                                         : QStringList{}) +
                              QStringList{"--format", "f32", "--channels", "2", "--rate",
                                          QString::number(rate), recording},
                          environment, &error),
           qPrintable(error));
  // Gives the recorder time to link up before the sound starts. The pause after playing lets the
  // end of the sound through, which the filter alone holds back by 500 frames, about 10 ms.
  QTest::qWait(300);
  int code = -1;
  run(environment, QStringLiteral("pw-play"), {"--target", played_into, tone_path}, &code);
  QCOMPARE(code, 0);
  QTest::qWait(300);
  // pw-record completes its file on SIGINT.
  recorder.signal(SIGINT);
  // The file may be read only after the recorder has ended. Its exit status is left open: any end
  // within the limit will do.
  QVERIFY2(recorder.wait(scaled(5000)) != -1, qPrintable(recorder.describe()));

  std::vector<std::vector<float>> recorded;
  QVERIFY2(read_wav(recording, &recorded, &error), qPrintable(error));
  QCOMPARE(recorded.size(), std::size_t{2});
  const double passed = tone_amplitude(recorded, 1000.0, rate);
  const double stopped = tone_amplitude(recorded, 100.0, rate);
  // The floor of 1e-12 keeps the ratio finite when the low tone is missing altogether.
  qInfo("1 kHz at %.4f, 100 Hz at %.6f (%.1f dB lower), over %zu frames", passed, stopped,
        20.0 * std::log10(passed / std::max(stopped, 1e-12)), recorded.front().size());
  // Over the whole recording (the tones fill about half of it): the pass tone is
  // there, the stop tone at least 40 dB below it.
  QVERIFY2(passed > 0.05, qPrintable(QStringLiteral("the 1 kHz tone came out at %1; %2")
                                         .arg(passed)
                                         .arg(program.describe())));
  // A hundredth of the amplitude is 20 * log10(100) = 40 dB. Both tones fill the same stretch, so
  // the silence around them lowers both alike and leaves this ratio as it is, unlike the absolute
  // 0.05 above, which a tone of 0.25 reaches once it fills more than a fifth of the recording.
  QVERIFY2(stopped < passed / 100.0,
           qPrintable(QStringLiteral("the 100 Hz tone came out at %1 beside %2 for 1 kHz")
                          .arg(stopped)
                          .arg(passed)));
}

void TestLivePipewireNode::follows_the_default_sink() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  SoundServer server(SoundServer::Kind::pipewire, dir.filePath(QStringLiteral("server")), 48000);
  QString error;
  QVERIFY2(server.start(&error), qPrintable(error));
  const QProcessEnvironment environment = server.environment({});
  // The links out of ostrel-live's node, one "output > input" port pair a line.
  const auto outputs_into = [&](const QString& sink) {
    // Matches pw-link's layout literally: the output port on one line and the link listed directly
    // beneath it, indented by two spaces. Both channels must be linked to the sink for a true
    // result.
    const QString links = QString::fromUtf8(run(environment, QStringLiteral("pw-link"), {"-l"}));
    return links.contains(QStringLiteral("ostrel-live:output_FL\n  |-> %1:playback_FL").arg(sink)) &&
           links.contains(QStringLiteral("ostrel-live:output_FR\n  |-> %1:playback_FR").arg(sink));
  };

  ChildProcess program;
  QVERIFY2(program.start(QStringLiteral(OSTREL_LIVE_EXE), {"--no-filter"}, environment, &error,
                         ChildProcess::Stdio::null, dir.path()),
           qPrintable(error));
  QVERIFY2(wait_for_line(program, "ostrel-live: playing from"), qPrintable(program.describe()));
  QVERIFY2(QTest::qWaitFor([&] { return outputs_into(QStringLiteral("ostrel_out")); }, scaled(5000)),
           "not linked to the default sink");

  int code = -1;
  run(environment, QStringLiteral("pactl"),
      {"load-module", "module-null-sink", "sink_name=ostrel_other", "channels=2"}, &code);
  QCOMPARE(code, 0);
  QVERIFY2(QTest::qWaitFor(
               [&] {
                 // Repeated until pactl succeeds, since the sink just loaded may not be known as a
                 // possible default yet. Each poll overwrites code, so the last run decides.
                 run(environment, QStringLiteral("pactl"), {"set-default-sink", "ostrel_other"}, &code);
                 return code == 0;
               },
               scaled(5000)),
           "pactl set-default-sink failed");
  // The old links must be gone as well as the new ones made; during the move neither condition
  // alone shows that it is complete.
  QVERIFY2(QTest::qWaitFor([&] { return outputs_into(QStringLiteral("ostrel_other")) &&
                                        !outputs_into(QStringLiteral("ostrel_out")); },
                           scaled(5000)),
           qPrintable("did not follow the new default sink: " +
                      QString::fromUtf8(run(environment, QStringLiteral("pw-link"), {"-l"}))));
  // Followed without a word: the sound plays on in the same stream.
  QVERIFY2(program.error_output().count('\n') == 1, qPrintable(program.describe()));
}

void TestLivePipewireNode::nodes_leave_with_the_program_data() {
  QTest::addColumn<bool>("audio_process");  // the signal goes to ostrel-audio
  QTest::addColumn<int>("signal_number");
  QTest::newRow("SIGTERM") << false << int{SIGTERM};
  QTest::newRow("SIGKILL") << false << int{SIGKILL};
  QTest::newRow("its audio process killed: replaced") << true << int{SIGKILL};
}

void TestLivePipewireNode::nodes_leave_with_the_program() {
  QFETCH(bool, audio_process);
  QFETCH(int, signal_number);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  SoundServer server(SoundServer::Kind::pipewire, dir.filePath(QStringLiteral("server")), 48000);
  QString error;
  QVERIFY2(server.start(&error), qPrintable(error));
  const QProcessEnvironment environment = server.environment({});

  ChildProcess program;
  QVERIFY2(program.start(QStringLiteral(OSTREL_LIVE_EXE), {"--sink", "Gone Soon", "--no-filter"},
                         environment, &error, ChildProcess::Stdio::null, dir.path()),
           qPrintable(error));
  QVERIFY2(wait_for_line(program, "ostrel-live: playing from"), qPrintable(program.describe()));
  // Joins the serials of the program's two nodes, the stream and the sink made for "Gone Soon",
  // whose node is named gone_soon; a complete set is therefore two.
  const auto ours = [&] {
    std::vector<qint64> serials = node_serials(environment, QStringLiteral("ostrel-live"));
    const std::vector<qint64> sink = node_serials(environment, QStringLiteral("gone_soon"));
    serials.insert(serials.end(), sink.begin(), sink.end());
    return serials;
  };
  QVERIFY2(QTest::qWaitFor([&] { return ours().size() == 2; }, scaled(5000)),
           qPrintable(QStringLiteral("%1 nodes of ours").arg(ours().size())));
  const std::vector<qint64> before = ours();

  if (audio_process) {
    // The signal must hit the audio process while the program itself lives on to replace it, so
    // exactly one child is required: with more, front() might be another process.
    const std::vector<pid_t> children = child_processes(program.pid());
    QCOMPARE(children.size(), std::size_t{1});
    ::kill(children.front(), signal_number);
    QVERIFY2(wait_for_line(program, "ostrel-live: reconnected"), qPrintable(program.describe()));
    // The killed process's nodes are gone, and the new one's are there, once.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                   const std::vector<qint64> now = ours();
                   // The count alone would pass at once, with the old nodes still there. If before
                   // is {40, 41}, then {40, 41} and {41, 52} both fail and only two new serials
                   // such as {52, 53} pass.
                   return now.size() == 2 && std::none_of(now.begin(), now.end(), [&](qint64 serial) {
                            return std::find(before.begin(), before.end(), serial) != before.end();
                          });
                 },
                 scaled(5000)),
             qPrintable(QStringLiteral("%1 nodes of ours after the new audio process").arg(ours().size())));
    program.stop();
    return;
  }
  program.signal(signal_number);
  const int status = program.wait(scaled(2000));
  // The status is not compared with 0, because the SIGKILL row cannot end with an exit code; here
  // it only matters that the program ended.
  QVERIFY2(status != -1, qPrintable(program.describe()));
  // After SIGKILL the program has no chance to remove anything, so its nodes have to vanish
  // because its processes are gone. An audio process that outlived the program would keep them in
  // the graph and fail this row.
  QVERIFY2(QTest::qWaitFor([&] { return ours().empty(); }, scaled(2000)),
           qPrintable(QStringLiteral("%1 nodes of ours left after the signal").arg(ours().size())));
}

// Runs on a QCoreApplication, which gives QTest::qWaitFor its event loop without needing a
// display.
QTEST_GUILESS_MAIN(TestLivePipewireNode)
#include "test_live_pipewire_node.moc"
