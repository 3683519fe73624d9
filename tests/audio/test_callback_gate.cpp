// SPDX-License-Identifier: GPL-3.0-or-later
// The gate between PortAudio and the window: calls passed on and counted while
// open; silence and no call once shut; and a shut that waits for a call still
// inside the window. CI also runs it under ThreadSanitizer.
#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "audio/callback_gate.h"

using ostrel::CallbackGate;
using namespace std::chrono_literals;

namespace {

// What the window's side sees: how often it was called, and a latch that holds
// a call inside until the test lets it go.
struct Target {
  std::atomic<int> calls{0};
  std::atomic<bool> hold{false};
  std::atomic<bool> entered{false};

  static int callback(const void*, void* output, unsigned long frames,
                      const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* data) {
    auto* self = static_cast<Target*>(data);
    self->entered.store(true);
    while (self->hold.load()) std::this_thread::yield();
    auto* out = static_cast<float*>(output);
    for (unsigned long i = 0; i < 2 * frames; ++i) out[i] = 0.5F;
    self->calls.fetch_add(1);
    return paContinue;
  }
};

int call(CallbackGate& gate, std::vector<float>& out) {
  const std::vector<float> in(out.size(), 0.25F);
  return CallbackGate::pa_callback(in.data(), out.data(), out.size() / 2, nullptr, 0, &gate);
}

}  // namespace

class TestCallbackGate : public QObject {
  Q_OBJECT

 private slots:
  void open_gate_passes_calls_on();
  void shut_gate_plays_silence_and_asks_to_end();
  void shut_waits_for_a_call_inside();
};

void TestCallbackGate::open_gate_passes_calls_on() {
  Target target;
  CallbackGate gate(&Target::callback, &target, 2);
  std::vector<float> out(2 * 64, 9.0F);
  for (int i = 0; i < 3; ++i) QCOMPARE(call(gate, out), static_cast<int>(paContinue));
  QCOMPARE(target.calls.load(), 3);
  QCOMPARE(gate.calls(), std::uint64_t{3});
  QCOMPARE(out.front(), 0.5F);
}

void TestCallbackGate::shut_gate_plays_silence_and_asks_to_end() {
  Target target;
  CallbackGate gate(&Target::callback, &target, 2);
  QVERIFY(gate.close(100ms));
  std::vector<float> out(2 * 64, 9.0F);
  QCOMPARE(call(gate, out), static_cast<int>(paAbort));
  QCOMPARE(target.calls.load(), 0);
  QCOMPARE(gate.calls(), std::uint64_t{0});
  for (float v : out) QCOMPARE(v, 0.0F);
}

// A call that is inside the window when the gate shuts: the shut reports it
// (false at its deadline) and succeeds once the call has left.
void TestCallbackGate::shut_waits_for_a_call_inside() {
  Target target;
  CallbackGate gate(&Target::callback, &target, 2);
  target.hold.store(true);
  std::thread audio([&] {
    std::vector<float> out(2 * 64);
    call(gate, out);
  });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!target.entered.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  QVERIFY2(target.entered.load(), "the call never reached the window");
  QVERIFY2(!gate.close(50ms), "the shut did not see the call inside the window");
  target.hold.store(false);
  audio.join();
  QVERIFY(gate.close(100ms));
  QCOMPARE(target.calls.load(), 1);
  std::vector<float> out(2 * 64);
  QCOMPARE(call(gate, out), static_cast<int>(paAbort));
  QCOMPARE(target.calls.load(), 1);
}

QTEST_GUILESS_MAIN(TestCallbackGate)
#include "test_callback_gate.moc"
