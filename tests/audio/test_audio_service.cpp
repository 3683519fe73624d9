// SPDX-License-Identifier: GPL-3.0-or-later
// The audio process's side of the protocol, in process: AudioService runs on a
// thread of its own against a scripted host, with a StreamShare in ordinary
// memory, and the test speaks to it through a socket pair as a front end
// would. It checks the hello and the device list, an open that plays the
// filter (measured against the plain reference filter) and one that is
// refused, the unasked `lost`, the stop's errors, and the end when the socket
// closes. Blocks are delivered by the test, so nothing depends on timing; a
// deadline only bounds a wait for an answer that a failing service never gives.
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTest>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <thread>

#include "audio/process/audio_service.h"
#include "dsp/bandpass_design.h"
#include "audio/protocol/stream_share.h"
#include "reference_filter.h"
#include "scripted_host.h"

using namespace std::chrono_literals;
using ostrel::AudioService;
using ostrel::Refusal;
using ostrel::StreamShare;
using ostrel::audio_protocol::AudioMessage;
using ostrel::audio_protocol::Kind;
namespace protocol = ostrel::audio_protocol;

namespace {

// Far beyond any answer of a working service, in every build.
constexpr auto answer_limit = 30s;

// "stop#1,close#1" -> {stop: 1, close: 1}
std::map<std::string, int> occurrences(const QString& text) {
  std::map<std::string, int> result;
  for (const QString& item : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    const QStringList parts = item.split(QLatin1Char('#'));
    result[parts[0].toStdString()] = parts.size() > 1 ? parts[1].toInt() : 1;
  }
  return result;
}

// A memfd holding these doubles, as the front end passes the coefficients.
int memfd_of(const std::vector<double>& values) {
  const int fd = ::memfd_create("test-coefficients", MFD_CLOEXEC);
  const auto bytes = static_cast<ssize_t>(values.size() * sizeof(double));
  if (fd < 0 || ::write(fd, values.data(), static_cast<std::size_t>(bytes)) != bytes) return -1;
  return fd;
}

// The service on a thread, the test at the other end of the socket pair.
class Served {
 public:
  explicit Served(ScriptedHost::Script script = {}) : host(std::move(script)) {
    int pair[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) == 0) {
      front = pair[0];
      back_ = pair[1];
    }
    service_.emplace(host, *share, back_);
    thread_ = std::thread([this] {
      service_->run();
      returned = true;
    });
  }
  ~Served() {
    close_front();
    if (thread_.joinable()) thread_.join();
    if (back_ >= 0) ::close(back_);
  }
  Served(const Served&) = delete;
  Served& operator=(const Served&) = delete;

  void close_front() {
    if (front >= 0) ::close(front);
    front = -1;
  }
  // After run() returned: joins its thread and lets the service finish.
  void finish() {
    thread_.join();
    service_->finish();
  }

  bool send(const AudioMessage& message, int passed_fd = -1) const {
    return protocol::send_message(front, message, passed_fd);
  }
  // The next message, or nullopt when none came within the limit or the
  // service went away.
  std::optional<AudioMessage> receive() const { return receive_within(answer_limit); }
  std::optional<AudioMessage> receive_within(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Read before the message is looked for: a service that has returned
      // sends nothing more than what is already there.
      const bool ended = returned.load();
      AudioMessage message;
      switch (protocol::receive_message(front, message)) {
        case protocol::Received::message:
          return message;
        case protocol::Received::closed:
        case protocol::Received::foreign:
          return std::nullopt;
        case protocol::Received::nothing:
          break;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (ended || left.count() <= 0) return std::nullopt;
      pollfd wait{front, POLLIN, 0};
      // A short wait at a time, so that a service that returns is seen.
      ::poll(&wait, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 50)));
    }
  }
  // The hello and the device list, up to devices_end; the kinds received.
  QList<Kind> take_hello() const {
    QList<Kind> kinds;
    while (const std::optional<AudioMessage> message = receive()) {
      kinds << message->kind;
      if (message->kind == Kind::devices_end || message->kind == Kind::session_failed) break;
    }
    return kinds;
  }
  // per_period: the lean stream, asking for that period (0: the server's).
  std::optional<AudioMessage> open(std::int32_t input, std::int32_t output, double rate,
                                   std::uint64_t taps, int coeffs_fd, bool spectra = false,
                                   std::optional<std::uint32_t> per_period = {}) const {
    AudioMessage open;
    open.kind = Kind::open;
    open.input_device = input;
    open.output_device = output;
    open.sample_rate = rate;
    open.taps = taps;
    open.flags = (spectra ? protocol::flag_spectra_taken : 0U) |
                 (per_period ? protocol::flag_per_period : 0U);
    open.period_frames = per_period.value_or(0);
    if (!send(open, coeffs_fd)) return std::nullopt;
    return receive();
  }
  std::optional<AudioMessage> stop() const {
    AudioMessage stop;
    stop.kind = Kind::stop;
    if (!send(stop)) return std::nullopt;
    return receive();
  }

  ScriptedHost host;
  std::unique_ptr<StreamShare> share = std::make_unique<StreamShare>();
  int front = -1;
  std::atomic<bool> returned{false};

 private:
  int back_ = -1;
  std::optional<AudioService> service_;
  std::thread thread_;
};

std::vector<float> stereo_tone(double frequency, double amplitude, std::size_t first_frame) {
  std::vector<float> block(2 * ostrel::BlockProcessor::block_frames);
  for (std::size_t i = 0; i < ostrel::BlockProcessor::block_frames; ++i) {
    const double t = static_cast<double>(first_frame + i) / 48000.0;
    const auto v = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * t));
    block[2 * i] = v;
    block[2 * i + 1] = v;
  }
  return block;
}

}  // namespace

class TestAudioService : public QObject {
  Q_OBJECT

 private slots:
  void says_hello_with_the_devices();
  void a_library_that_cannot_be_set_up();
  void open_refused_data();
  void open_refused();
  void plays_the_filter();
  void says_lost_when_the_stream_ends();
  void plans_the_period_data();
  void plans_the_period();
  void filters_per_period();
  void takes_a_new_filter_while_it_plays();
  void a_failure_that_throws_is_refused();
  void stop_data();
  void stop();
  void ends_when_the_socket_closes();
  void reads_only_whole_coefficients();
};

void TestAudioService::says_hello_with_the_devices() {
  Served served;
  const std::optional<AudioMessage> hello = served.receive();
  QVERIFY(hello);
  QCOMPARE(int(hello->kind), int(Kind::hello));
  QCOMPARE(hello->version, protocol::version);
  QStringList names;
  for (int expected = 0; expected < 3; ++expected) {
    const std::optional<AudioMessage> device = served.receive();
    QVERIFY(device);
    QCOMPARE(int(device->kind), int(Kind::device));
    QCOMPARE(device->input_device, expected);
    names << QString::fromStdString(device->get_text());
    if (expected == 1) {
      QCOMPARE(device->max_input_channels, 0);
      QCOMPARE(device->max_output_channels, 2);
      QCOMPARE(device->sample_rate, 44100.0);
      QCOMPARE(device->input_latency, 0.03);
      QCOMPARE(device->output_latency, 0.5);
    }
    QCOMPARE((device->flags & protocol::flag_on_jack) != 0, expected == 2);
  }
  QCOMPARE(names, (QStringList{"capture", "playback", "system"}));
  const std::optional<AudioMessage> end = served.receive();
  QVERIFY(end);
  QCOMPARE(int(end->kind), int(Kind::devices_end));
  QCOMPARE(served.host.calls(), QStringList{"initialise"});
}

void TestAudioService::a_library_that_cannot_be_set_up() {
  Served served(ScriptedHost::Script{occurrences("initialise")});
  const std::optional<AudioMessage> failed = served.receive();
  QVERIFY(failed);
  QCOMPARE(int(failed->kind), int(Kind::session_failed));
  QCOMPARE(QString::fromStdString(failed->get_text()), QStringLiteral("Internal PortAudio error"));
  // It still answers, with a refusal.
  const std::optional<AudioMessage> reply = served.open(0, 1, 48000.0, 0, -1);
  QVERIFY(reply);
  QCOMPARE(int(reply->kind), int(Kind::refused));
  QCOMPARE(reply->refusal, std::int32_t(Refusal::session_failed));
  QCOMPARE(served.host.calls(), QStringList{"initialise"});
  served.close_front();
  served.finish();
  // Nothing to let go of: the library was never set up.
  QCOMPARE(served.host.calls(), QStringList{"initialise"});
}

void TestAudioService::open_refused_data() {
  QTest::addColumn<QString>("fail_at");
  QTest::addColumn<int>("input");
  QTest::addColumn<int>("output");
  QTest::addColumn<double>("rate");
  QTest::addColumn<int>("taps");          // announced in the message
  QTest::addColumn<int>("memfd_doubles");  // in the passed memfd; -1: none passed
  QTest::addColumn<int>("refusal");
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("device");
  QTest::addColumn<QStringList>("calls");

  const QString whole = QStringLiteral("the filter's coefficients did not arrive whole");
  const QStringList none{"initialise"};
  QTest::newRow("unknown input") << "" << 7 << 1 << 48000.0 << 0 << -1
                                 << int(Refusal::no_input_info) << "" << 7 << none;
  QTest::newRow("unknown output") << "" << 0 << 9 << 48000.0 << 0 << -1
                                  << int(Refusal::no_output_info) << "" << 9 << none;
  // Fields that no front end of ours sends: the peer is not ours, and the
  // service ends (refusal none).
  QTest::newRow("rate zero: not ours") << "" << 0 << 1 << 0.0 << 0 << -1 << int(Refusal::none)
                                       << "" << 0 << none;
  QTest::newRow("rate not a number: not ours")
      << "" << 0 << 1 << std::numeric_limits<double>::quiet_NaN() << 0 << -1
      << int(Refusal::none) << "" << 0 << none;
  QTest::newRow("a device below zero: not ours") << "" << -2 << 1 << 48000.0 << 0 << -1
                                                 << int(Refusal::none) << "" << 0 << none;
  QTest::newRow("coefficients announced, none passed")
      << "" << 0 << 1 << 48000.0 << 3 << -1 << int(Refusal::open_failed) << whole << -1 << none;
  QTest::newRow("a memfd one double short")
      << "" << 0 << 1 << 48000.0 << 3 << 2 << int(Refusal::open_failed) << whole << -1 << none;
  QTest::newRow("a memfd one double long")
      << "" << 0 << 1 << 48000.0 << 3 << 4 << int(Refusal::open_failed) << whole << -1 << none;
  QTest::newRow("the host's open fails")
      << "open" << 0 << 1 << 48000.0 << 3 << 3 << int(Refusal::open_failed)
      << "Internal PortAudio error" << -1 << QStringList{"initialise", "open"};
  QTest::newRow("the host's start fails: the stream is closed")
      << "start" << 0 << 1 << 48000.0 << 3 << 3 << int(Refusal::start_failed)
      << "Internal PortAudio error" << -1 << QStringList{"initialise", "open", "start", "close"};
}

void TestAudioService::open_refused() {
  QFETCH(QString, fail_at);
  QFETCH(int, input);
  QFETCH(int, output);
  QFETCH(double, rate);
  QFETCH(int, taps);
  QFETCH(int, memfd_doubles);
  QFETCH(int, refusal);
  QFETCH(QString, text);
  QFETCH(int, device);
  QFETCH(QStringList, calls);

  Served served(ScriptedHost::Script{occurrences(fail_at)});
  QCOMPARE(served.take_hello().size(), 5);
  const int fd = memfd_doubles < 0
                     ? -1
                     : memfd_of(std::vector<double>(static_cast<std::size_t>(memfd_doubles), 0.25));
  const std::optional<AudioMessage> reply =
      served.open(input, output, rate, static_cast<std::uint64_t>(taps), fd);
  if (fd >= 0) ::close(fd);
  if (refusal == int(Refusal::none)) {
    QVERIFY(!reply);
    QTRY_VERIFY_WITH_TIMEOUT(served.returned.load(), 30000);
    QCOMPARE(served.host.calls(), calls);
    return;
  }
  QVERIFY(reply);
  QCOMPARE(int(reply->kind), int(Kind::refused));
  QCOMPARE(reply->refusal, refusal);
  QCOMPARE(QString::fromStdString(reply->get_text()), text);
  QCOMPARE(reply->input_device, device);
  QCOMPARE(served.host.calls(), calls);

  // Refused, the service goes on: the next open plays.
  const int good = memfd_of({0.25, 0.5, 0.25});
  const std::optional<AudioMessage> next = served.open(0, 1, 48000.0, 3, good);
  ::close(good);
  QVERIFY(next);
  QCOMPARE(int(next->kind), int(Kind::started));
  QCOMPARE(served.host.calls().mid(calls.size()), (QStringList{"open", "start"}));
}

void TestAudioService::plays_the_filter() {
  Served served;
  QCOMPARE(served.take_hello().size(), 5);
  const ostrel::BandpassDesign design = ostrel::design_bandpass(200.0, 2000.0, 101, 48000);
  QVERIFY(!design.refusal);
  const std::vector<double>& b = design.coeffs;
  served.share->filter_active = true;
  const int fd = memfd_of(b);
  const std::optional<AudioMessage> started = served.open(0, 1, 48000.0, b.size(), fd, true);
  ::close(fd);
  QVERIFY(started);
  QCOMPARE(int(started->kind), int(Kind::started));

  // Two blocks of buffering, or the device's own latency where that is longer.
  const ostrel::HostStreamRequest request = served.host.request();
  QCOMPARE(request.input_device, 0);
  QCOMPARE(request.output_device, 1);
  QCOMPARE(request.sample_rate, 48000.0);
  QCOMPARE(request.frames_per_buffer, 2048UL);
  QCOMPARE(request.input_latency, 2.0 * 2048.0 / 48000.0);
  QCOMPARE(request.output_latency, 0.5);

  // A 1 kHz tone in the band, starting at 0: the live start begins from a zero
  // state, so the output is the plain filter's from rest.
  const std::vector<float> first = stereo_tone(1000.0, 0.5, 0);
  QCOMPARE(served.host.deliver_samples(first), 0);
  QCOMPARE(served.share->blocks.load(), std::uint64_t{1});
  const std::vector<float> left_first = reference::channel(first, 0);
  const reference::Filtered expected_first =
      reference::transposed_direct_form(b, left_first, std::vector<double>(b.size() - 1, 0.0));
  std::vector<float> out = served.host.last_output();
  for (std::size_t i = 0; i < left_first.size(); ++i) {
    QVERIFY2(std::abs(out[2 * i] - expected_first.output[i]) < 1e-5 &&
                 std::abs(out[2 * i + 1] - expected_first.output[i]) < 1e-5,
             qPrintable(QStringLiteral("frame %1: %2 and %3, expected %4")
                            .arg(i)
                            .arg(out[2 * i])
                            .arg(out[2 * i + 1])
                            .arg(expected_first.output[i])));
  }
  // Past the filter's start, the tone in the band passes at its level.
  double power = 0.0;
  for (std::size_t i = 1024; i < 2048; ++i) power += double(out[2 * i]) * out[2 * i];
  const double rms = std::sqrt(power / 1024.0);
  QVERIFY2(std::abs(20.0 * std::log10(rms / (0.5 / std::sqrt(2.0)))) < 0.5, qPrintable(QString::number(rms)));

  // "Filter Active" off: a bit-exact copy, flagged as the host said.
  served.share->filter_active = false;
  const std::vector<float> second = stereo_tone(1000.0, 0.5, 2048);
  QCOMPARE(served.host.deliver_samples(second, paInputOverflow), 0);
  QCOMPARE(served.host.last_output(), second);
  QCOMPARE(served.share->blocks.load(), std::uint64_t{2});
  QCOMPARE(served.share->flagged_blocks.load(), std::uint64_t{1});
  QCOMPARE(served.share->flagged_by_kind[1].load(), std::uint64_t{1});

  // On again: the filter carries on from where it left off.
  served.share->filter_active = true;
  const std::vector<float> third = stereo_tone(1000.0, 0.5, 4096);
  QCOMPARE(served.host.deliver_samples(third), 0);
  const reference::Filtered expected_third =
      reference::transposed_direct_form(b, reference::channel(third, 0), expected_first.state);
  out = served.host.last_output();
  for (std::size_t i = 0; i < 2048; ++i) {
    QVERIFY2(std::abs(out[2 * i] - expected_third.output[i]) < 1e-5,
             qPrintable(QStringLiteral("frame %1: %2, expected %3")
                            .arg(i)
                            .arg(out[2 * i])
                            .arg(expected_third.output[i])));
  }
  QCOMPARE(served.share->blocks.load(), std::uint64_t{3});
  QVERIFY(served.share->output_peak.load() > 0.4F);
  QCOMPARE(served.share->input_peak.load(), 0.5F);

  // The analysers' pairs, one per block.
  ostrel::SpectrumRing input(ostrel::SpectrumPairRing::spectrum_length);
  ostrel::SpectrumRing output(ostrel::SpectrumPairRing::spectrum_length);
  QCOMPARE(served.share->spectra.take(input, output), std::size_t{3});

  const std::optional<AudioMessage> stopped = served.stop();
  QVERIFY(stopped);
  QCOMPARE(int(stopped->kind), int(Kind::stopped));
  QCOMPARE(served.host.calls(), (QStringList{"initialise", "open", "start", "stop", "close"}));
  QCOMPARE(served.host.deliver(), -1);

  // A new stream starts its counters afresh.
  const std::optional<AudioMessage> again = served.open(0, 1, 48000.0, 0, -1);
  QVERIFY(again);
  QCOMPARE(int(again->kind), int(Kind::started));
  QCOMPARE(served.share->blocks.load(), std::uint64_t{0});
  QCOMPARE(served.share->flagged_blocks.load(), std::uint64_t{0});
  // Without coefficients every block is a copy, "Filter Active" or not.
  const std::vector<float> fourth = stereo_tone(3000.0, 0.5, 0);
  QCOMPARE(served.host.deliver_samples(fourth), 0);
  QCOMPARE(served.host.last_output(), fourth);
}

void TestAudioService::says_lost_when_the_stream_ends() {
  Served served;
  QCOMPARE(served.take_hello().size(), 5);
  const std::optional<AudioMessage> started = served.open(0, 1, 48000.0, 0, -1);
  QVERIFY(started);
  QCOMPARE(int(started->kind), int(Kind::started));
  QCOMPARE(served.host.deliver(), 0);
  served.host.end_stream();
  const std::optional<AudioMessage> lost = served.receive();
  QVERIFY2(lost, "no lost within the limit");
  QCOMPARE(int(lost->kind), int(Kind::lost));
  // Said once: the next message is the stop's answer. A stream that ended is
  // not stopped, only closed.
  const std::optional<AudioMessage> stopped = served.stop();
  QVERIFY(stopped);
  QCOMPARE(int(stopped->kind), int(Kind::stopped));
  QCOMPARE(stopped->get_text(), std::string());
  QCOMPARE(served.host.calls(), (QStringList{"initialise", "open", "start", "close"}));
}

void TestAudioService::plans_the_period_data() {
  QTest::addColumn<int>("device_in");
  QTest::addColumn<int>("device_out");
  QTest::addColumn<int>("server_period");
  QTest::addColumn<int>("asked");
  QTest::addColumn<int>("period");              // 0: refused
  QTest::addColumn<int>("frames_per_buffer");  // what the library is asked for
  QTest::addColumn<double>("input_latency");
  QTest::addColumn<double>("output_latency");
  // capture and playback offer 4 and 6 ms at the least, less than two periods.
  QTest::newRow("ALSA: PipeWire's usual period, two of them buffered")
      << 0 << 1 << 0 << 0 << 1024 << 1024 << 2048.0 / 48000.0 << 2048.0 / 48000.0;
  QTest::newRow("ALSA: --block") << 0 << 1 << 0 << 512 << 512 << 512 << 1024.0 / 48000.0
                                 << 1024.0 / 48000.0;
  QTest::newRow("ALSA: --block 32, the device's lowest latency beyond two periods")
      << 0 << 1 << 0 << 32 << 32 << 32 << 0.004 << 0.006;
  QTest::newRow("JACK at period 256: the server's buffers as they come")
      << 2 << 2 << 256 << 0 << 256 << 0 << 0.01 << 0.01;
  QTest::newRow("JACK at period 2048: the library's pieces of 1024")
      << 2 << 2 << 2048 << 0 << 1024 << 0 << 0.01 << 0.01;
  QTest::newRow("JACK, a block that divides the period")
      << 2 << 2 << 1024 << 256 << 256 << 0 << 0.01 << 0.01;
  QTest::newRow("JACK, a block longer than the period: the library buffers")
      << 2 << 2 << 256 << 1024 << 1024 << 1024 << 0.01 << 0.01;
  QTest::newRow("JACK that does not tell its period")
      << 2 << 2 << 0 << 0 << 1024 << 0 << 0.01 << 0.01;
  QTest::newRow("ALSA: --block 100, no power of two")
      << 0 << 1 << 0 << 100 << 100 << 100 << 200.0 / 48000.0 << 0.006;
  QTest::newRow("JACK at period 16") << 2 << 2 << 16 << 0 << 16 << 0 << 0.01 << 0.01;
  QTest::newRow("JACK at period 1000: the period as it comes")
      << 2 << 2 << 1000 << 0 << 1000 << 0 << 0.01 << 0.01;
  QTest::newRow("JACK at period 1536: the library's pieces of 1024 and 512")
      << 2 << 2 << 1536 << 0 << 512 << 0 << 0.01 << 0.01;
  QTest::newRow("JACK at period 3000: pieces that no period divides, buffered")
      << 2 << 2 << 3000 << 0 << 1024 << 1024 << 0.01 << 0.01;
  // Not a period the engine takes: the front end is not one of ours.
  QTest::newRow("a block beyond 8192") << 0 << 1 << 0 << 16384 << 0 << 0 << 0.0 << 0.0;
  QTest::newRow("a block below 16") << 0 << 1 << 0 << 8 << 0 << 0 << 0.0 << 0.0;
}

void TestAudioService::plans_the_period() {
  QFETCH(int, device_in);
  QFETCH(int, device_out);
  QFETCH(int, server_period);
  QFETCH(int, asked);
  QFETCH(int, period);
  QFETCH(int, frames_per_buffer);
  QFETCH(double, input_latency);
  QFETCH(double, output_latency);
  ScriptedHost::Script script;
  script.server_period = static_cast<unsigned long>(server_period);
  Served served(script);
  QCOMPARE(served.take_hello().size(), 5);
  const std::optional<AudioMessage> reply = served.open(
      device_in, device_out, 48000.0, 0, -1, false, static_cast<std::uint32_t>(asked));
  if (period == 0) {
    QVERIFY(!reply);
    QTRY_VERIFY_WITH_TIMEOUT(served.returned.load(), 30000);
    QVERIFY(!served.host.calls().contains("open"));
    return;
  }
  QVERIFY(reply);
  QCOMPARE(int(reply->kind), int(Kind::started));
  QCOMPARE(reply->period_frames, std::uint32_t(period));
  // The stream's latencies as the library reports them.
  QCOMPARE(reply->input_latency, 0.005);
  QCOMPARE(reply->output_latency, 0.006);
  const ostrel::HostStreamRequest request = served.host.request();
  QCOMPARE(request.frames_per_buffer, static_cast<unsigned long>(frames_per_buffer));
  QVERIFY(request.channels_callback != nullptr && request.block_callback == nullptr);
  QCOMPARE(request.input_latency, input_latency);
  QCOMPARE(request.output_latency, output_latency);
}

// The lean stream filters each period as it comes: the output of a period is
// the plain filter's (from its live start) over that period's own input, and
// a callback of a length that is no whole number of periods plays silence and
// is reported once as the server's new period.
void TestAudioService::filters_per_period() {
  ScriptedHost::Script script;
  script.server_period = 256;
  Served served(script);
  QCOMPARE(served.take_hello().size(), 5);
  const ostrel::BandpassDesign design = ostrel::design_bandpass(200.0, 2000.0, 301, 48000);
  QVERIFY(!design.refusal);
  const std::vector<double>& b = design.coeffs;
  served.share->filter_active = true;
  const int fd = memfd_of(b);
  const std::optional<AudioMessage> started =
      served.open(2, 2, 48000.0, b.size(), fd, false, std::uint32_t{0});
  ::close(fd);
  QVERIFY(started);
  QCOMPARE(int(started->kind), int(Kind::started));
  QCOMPARE(started->period_frames, std::uint32_t{256});

  // A tone that does not start at 0, so that the live start shows: one
  // callback of one period, then one of two.
  const std::vector<float> tone = stereo_tone(700.0, 0.5, 100);
  std::vector<double> state = ostrel::steady_state(b);
  ostrel::apply_live_start(state, tone[0]);
  std::vector<float> left = reference::channel(tone, 0);
  left.resize(768);
  const reference::Filtered expected = reference::transposed_direct_form(b, left, state);
  std::vector<float> played;
  for (const std::size_t frames : {std::size_t{256}, std::size_t{512}}) {
    const std::size_t first = played.size() / 2;
    const std::vector<float> piece(tone.begin() + static_cast<std::ptrdiff_t>(2 * first),
                                   tone.begin() + static_cast<std::ptrdiff_t>(2 * (first + frames)));
    QCOMPARE(served.host.deliver_samples(piece), 0);
    const std::vector<float> out = served.host.last_output();
    played.insert(played.end(), out.begin(), out.end());
  }
  for (std::size_t i = 0; i < 768; ++i) {
    QVERIFY2(std::abs(played[2 * i] - expected.output[i]) < 1e-5 &&
                 std::abs(played[2 * i + 1] - expected.output[i]) < 1e-5,
             qPrintable(QStringLiteral("frame %1: %2 and %3, expected %4")
                            .arg(i)
                            .arg(played[2 * i])
                            .arg(played[2 * i + 1])
                            .arg(expected.output[i])));
  }
  QCOMPARE(served.share->blocks.load(), std::uint64_t{2});

  // The server changed its period to 100 frames: silence, until the engine
  // for it is ready, then it plays on in the same stream.
  QCOMPARE(served.host.deliver_samples(std::vector<float>(200, 0.5F)), 0);
  QCOMPARE(served.host.last_output(), std::vector<float>(200, 0.0F));
  const std::optional<AudioMessage> changed = served.receive();
  QVERIFY2(changed, "no period_changed within the limit");
  QCOMPARE(int(changed->kind), int(Kind::period_changed));
  QCOMPARE(changed->period_frames, std::uint32_t{100});
  const std::vector<float> later = stereo_tone(700.0, 0.5, 1000);
  QCOMPARE(served.host.deliver_samples(std::vector<float>(later.begin(), later.begin() + 200)),
           0);
  const std::vector<float> resumed = served.host.last_output();
  QVERIFY(std::any_of(resumed.begin(), resumed.end(), [](float v) { return v != 0.0F; }));

  // Then pieces of 64 as well: no period from 16 frames divides both 100 and
  // 64, so the stream is lost for the server's period, to be opened again.
  QCOMPARE(served.host.deliver_samples(std::vector<float>(128, 0.5F)), 0);
  const std::optional<AudioMessage> lost = served.receive();
  QVERIFY2(lost, "no lost within the limit");
  QCOMPARE(int(lost->kind), int(Kind::lost));
  QVERIFY((lost->flags & protocol::flag_period_changed) != 0);
  QCOMPARE(lost->period_frames, std::uint32_t{256});
}

// A new filter for a playing stream: prepared off the audio thread, faded to,
// and filter_set once it plays alone; none for a stream that is not playing.
void TestAudioService::takes_a_new_filter_while_it_plays() {
  ScriptedHost::Script script;
  script.server_period = 256;
  Served served(script);
  QCOMPARE(served.take_hello().size(), 5);
  const std::vector<double> first = ostrel::design_bandpass(200.0, 2000.0, 101, 48000).coeffs;
  const std::vector<double> second = ostrel::design_bandpass(500.0, 900.0, 301, 48000).coeffs;
  served.share->filter_active = true;
  const int fd = memfd_of(first);
  const std::optional<AudioMessage> started =
      served.open(2, 2, 48000.0, first.size(), fd, false, std::uint32_t{0});
  ::close(fd);
  QVERIFY(started);
  QCOMPARE(int(started->kind), int(Kind::started));
  QCOMPARE(served.host.deliver_samples(stereo_tone(700.0, 0.5, 256)), 0);

  AudioMessage set;
  set.kind = Kind::set_filter;
  set.taps = second.size();
  set.serial = 41;
  const int second_fd = memfd_of(second);
  QVERIFY(served.send(set, second_fd));
  ::close(second_fd);
  // The warm-up (300 frames) and the fade (20 ms) pass in these callbacks;
  // the service follows the engine between them.
  std::optional<AudioMessage> answer;
  for (int i = 0; i < 40 && !answer; ++i) {
    QCOMPARE(served.host.deliver_samples(stereo_tone(700.0, 0.5, 256)), 0);
    answer = served.receive_within(std::chrono::milliseconds(50));
  }
  QVERIFY2(answer, "no filter_set");
  QCOMPARE(int(answer->kind), int(Kind::filter_set));
  QCOMPARE(answer->serial, std::uint64_t{41});

  QVERIFY(served.stop());
  set.serial = 42;
  set.taps = 0;
  QVERIFY(served.send(set));
  const std::optional<AudioMessage> refused = served.receive();
  QVERIFY(refused);
  QCOMPARE(int(refused->kind), int(Kind::refused));
  QCOMPARE(refused->serial, std::uint64_t{42});
}

// A host call that throws becomes a refusal with its text; the service serves on.
void TestAudioService::a_failure_that_throws_is_refused() {
  ScriptedHost::Script script;
  script.throw_at["open"] = 1;
  Served served(script);
  QCOMPARE(served.take_hello().size(), 5);
  const std::optional<AudioMessage> reply = served.open(0, 1, 48000.0, 0, -1);
  QVERIFY(reply);
  QCOMPARE(int(reply->kind), int(Kind::refused));
  QCOMPARE(reply->refusal, std::int32_t(Refusal::open_failed));
  QCOMPARE(reply->get_text(), std::string("the scripted host's open threw"));
  const std::optional<AudioMessage> again = served.open(0, 1, 48000.0, 0, -1);
  QVERIFY(again);
  QCOMPARE(int(again->kind), int(Kind::started));
}

void TestAudioService::stop_data() {
  QTest::addColumn<QString>("fail_at");
  QTest::addColumn<bool>("playing");
  QTest::addColumn<QString>("stop_error");
  QTest::addColumn<QString>("close_error");
  QTest::addColumn<QStringList>("calls");

  const QStringList up{"initialise", "open", "start"};
  const QStringList released = up + QStringList{"stop", "close"};
  QTest::newRow("both succeed") << "" << true << "" << "" << released;
  QTest::newRow("the stop fails")
      << "stop" << true << "Internal PortAudio error" << "" << released;
  QTest::newRow("the close fails")
      << "close" << true << "" << "Internal PortAudio error" << released;
  QTest::newRow("both fail") << "stop,close" << true << "Internal PortAudio error"
                             << "Internal PortAudio error" << released;
  QTest::newRow("no stream: answered all the same")
      << "" << false << "" << "" << QStringList{"initialise"};
}

void TestAudioService::stop() {
  QFETCH(QString, fail_at);
  QFETCH(bool, playing);
  QFETCH(QString, stop_error);
  QFETCH(QString, close_error);
  QFETCH(QStringList, calls);

  Served served(ScriptedHost::Script{occurrences(fail_at)});
  QCOMPARE(served.take_hello().size(), 5);
  if (playing) {
    const std::optional<AudioMessage> started = served.open(0, 1, 48000.0, 0, -1);
    QVERIFY(started);
    QCOMPARE(int(started->kind), int(Kind::started));
    QCOMPARE(served.host.deliver(), 0);
  }
  const std::optional<AudioMessage> stopped = served.stop();
  QVERIFY(stopped);
  QCOMPARE(int(stopped->kind), int(Kind::stopped));
  QCOMPARE(QString::fromStdString(stopped->get_text()), stop_error);
  QCOMPARE(QString::fromStdString(stopped->get_text2()), close_error);
  QCOMPARE(served.host.calls(), calls);
  // Once closed, the stream is forgotten: a second stop releases nothing.
  const std::optional<AudioMessage> again = served.stop();
  QVERIFY(again);
  QCOMPARE(int(again->kind), int(Kind::stopped));
  QCOMPARE(again->get_text(), std::string());
  QCOMPARE(served.host.calls(), calls);
}

void TestAudioService::ends_when_the_socket_closes() {
  Served served;
  QCOMPARE(served.take_hello().size(), 5);
  const std::optional<AudioMessage> started = served.open(0, 1, 48000.0, 0, -1);
  QVERIFY(started);
  served.close_front();
  QTRY_VERIFY_WITH_TIMEOUT(served.returned.load(), 30000);
  // The program then lets go of the stream and the library.
  served.finish();
  QCOMPARE(served.host.calls(),
           (QStringList{"initialise", "open", "start", "stop", "close", "terminate"}));
}

void TestAudioService::reads_only_whole_coefficients() {
  const std::vector<double> coeffs{0.125, -0.5, 0.75, 2.0};
  const int fd = memfd_of(coeffs);
  QVERIFY(fd >= 0);
  QCOMPARE(ostrel::read_coefficients(fd, 4), coeffs);
  QVERIFY(ostrel::read_coefficients(fd, 3).empty());
  QVERIFY(ostrel::read_coefficients(fd, 5).empty());
  QVERIFY(ostrel::read_coefficients(-1, 4).empty());
  ::close(fd);
  // Far more than fits in one read.
  std::vector<double> many(300000);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<double>(i);
  const int big = memfd_of(many);
  QCOMPARE(ostrel::read_coefficients(big, many.size()), many);
  ::close(big);
}

QTEST_GUILESS_MAIN(TestAudioService)
#include "test_audio_service.moc"
