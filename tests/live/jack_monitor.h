// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// A JACK client of the test's own, on the server that JACK_DEFAULT_SERVER names.
// It lists ports and connections, and listens to system:monitor_1/2, which carry
// exactly what clients play to system:playback_1/2: it counts the cycles in which
// they sound and, on request, records them as 32-bit float, bit for bit (jack_rec
// would store them as 32-bit integers, which does not keep quiet samples exact).
// It can listen to two more ports, a feeder's, and record them in the same
// cycles.
//
// Threads: every public operation runs on the test's thread. process() runs on
// JACK's client thread; it takes no lock and allocates nothing: it counts, and
// while recording copies its inputs into storage that the constructor made. It
// publishes each recorded cycle through frames_recorded_, and answers a stop
// request through stop_acknowledged_ once it has seen it, so that the test thread
// reads only samples that the client thread will never write again.
class JackMonitor {
 public:
  // Opens and activates the client, with room for max_recorded_frames frames.
  explicit JackMonitor(std::size_t max_recorded_frames);
  ~JackMonitor();
  JackMonitor(const JackMonitor&) = delete;
  JackMonitor& operator=(const JackMonitor&) = delete;

  bool ok() const noexcept { return client_ != nullptr; }
  const QString& error() const noexcept { return error_; }

  // Full names of the ports whose names match the regular expression (all ports
  // for an empty one).
  QStringList ports(const QString& pattern = {}) const;
  // Full names of the ports connected to the named port.
  QStringList connections(const QString& port) const;
  // Waits, with the deadline, until a port of that full name exists.
  bool wait_for_port(const QString& port, int timeout_ms) const;

  // Connects system:monitor_1 and system:monitor_2 to the monitor's two inputs.
  bool listen();
  // Connects two more ports (a feeder's) to the monitor's other two inputs, and
  // disconnects whatever was connected to them before.
  bool listen_also(const QString& left_port, const QString& right_port);
  // Empties the recording and records from the next cycle on. listen() first.
  void start_recording();
  // Stops recording and waits until the client thread has seen the request;
  // false at the deadline (the recording must not be read then).
  bool stop_recording(int timeout_ms = 5000);
  // Frames recorded so far; may be read while recording.
  std::size_t recorded_frames() const noexcept { return frames_recorded_.load(); }
  // What was recorded, valid after a successful stop_recording().
  std::span<const float> left() const;
  std::span<const float> right() const;
  // What the two ports of listen_also() carried in the same cycles.
  std::span<const float> also_left() const;
  std::span<const float> also_right() const;
  // The recording ran out of room and is cut short.
  bool overflowed() const noexcept { return overflowed_.load(); }

  // Counters since activation.
  std::uint64_t cycles() const noexcept { return cycles_.load(); }
  // Cycles in which monitor_1 or monitor_2 carried a non-zero sample.
  std::uint64_t sounding_cycles() const noexcept { return sounding_cycles_.load(); }
  // Cycles that the server reported as over-runs (its xrun callback).
  std::uint64_t xruns() const noexcept { return xruns_.load(); }

 private:
  static int process(jack_nframes_t frames, void* self) noexcept;
  static int on_xrun(void* self) noexcept;

  bool connect_port(const QString& source, jack_port_t* target);

  static constexpr std::size_t input_count = 4;
  jack_client_t* client_ = nullptr;
  std::array<jack_port_t*, input_count> inputs_{};
  QString error_;

  std::array<std::vector<float>, input_count> recorded_;
  std::atomic<bool> recording_{false};
  std::atomic<std::size_t> frames_recorded_{0};
  std::atomic<std::uint64_t> stop_requests_{0};
  std::atomic<std::uint64_t> stop_acknowledged_{0};
  std::atomic<bool> overflowed_{false};

  std::atomic<std::uint64_t> cycles_{0};
  std::atomic<std::uint64_t> sounding_cycles_{0};
  std::atomic<std::uint64_t> xruns_{0};
};
