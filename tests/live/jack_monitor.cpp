// SPDX-License-Identifier: GPL-3.0-or-later
#include "jack_monitor.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Runs a small JACK client whose process callback shares atomics and preallocated buffers with the
// calling thread. The constructor registers four inputs and activates the client; listen() wires
// the first two inputs, listen_also() the last two, and start_recording() and stop_recording()
// bracket the cycles that process() copies. A null client_ marks a failed set-up, and the lookup
// and connection methods check it before they call JACK. Port lists that JACK allocates are copied
// into Qt strings and released with jack_free(), a null list counting as empty.
QStringList take_port_list(const char** names) {
  QStringList list;
  if (names == nullptr) return list;
  for (const char** name = names; *name != nullptr; ++name) list << QString::fromUtf8(*name);
  jack_free(static_cast<void*>(names));
  return list;
}

}  // namespace

JackMonitor::JackMonitor(std::size_t max_recorded_frames) {
  // All four channels get the same size before the callback can run, so process() may check the
  // room in channel 0 alone and never has to allocate.
  for (std::vector<float>& channel : recorded_) channel.resize(max_recorded_frames);
  jack_status_t status{};
  client_ = jack_client_open("ostrel-monitor", JackNoStartServer, &status);
  if (client_ == nullptr) {
    error_ = QStringLiteral("cannot open a JACK client on server '%1' (status 0x%2)")
                 .arg(qEnvironmentVariable("JACK_DEFAULT_SERVER"))
                 .arg(static_cast<unsigned>(status), 0, 16);
    return;
  }
  bool ready = true;
  for (std::size_t i = 0; i < input_count; ++i) {
    const QByteArray name = QByteArray("in_") + QByteArray::number(static_cast<qulonglong>(i + 1));
    inputs_[i] =
        jack_port_register(client_, name.constData(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    ready = ready && inputs_[i] != nullptr;
  }
  // The callbacks must be installed before jack_activate(), because JACK accepts them only on an
  // inactive client. The chain stops at the first failure, and closing the client then also
  // releases any ports already registered.
  if (!ready || jack_set_process_callback(client_, &JackMonitor::process, this) != 0 ||
      jack_set_xrun_callback(client_, &JackMonitor::on_xrun, this) != 0 ||
      jack_activate(client_) != 0) {
    error_ = QStringLiteral("cannot set up the JACK monitor client");
    jack_client_close(client_);
    client_ = nullptr;
  }
}

JackMonitor::~JackMonitor() {
  if (client_ == nullptr) return;
  // Deactivating first ends the callbacks, which use this object's buffers and counters through
  // the raw pointer.
  jack_deactivate(client_);
  jack_client_close(client_);
}

QStringList JackMonitor::ports(const QString& pattern) const {
  if (client_ == nullptr) return {};
  const QByteArray utf8 = pattern.toUtf8();
  return take_port_list(
      jack_get_ports(client_, pattern.isEmpty() ? nullptr : utf8.constData(), nullptr, 0));
}

QStringList JackMonitor::connections(const QString& port) const {
  if (client_ == nullptr) return {};
  const jack_port_t* handle = jack_port_by_name(client_, port.toUtf8().constData());
  if (handle == nullptr) return {};
  // Unlike jack_port_get_connections(), this call also works for ports that belong to other
  // clients.
  return take_port_list(jack_port_get_all_connections(client_, handle));
}

bool JackMonitor::wait_for_port(const QString& port, int timeout_ms) const {
  const QDeadlineTimer deadline(timeout_ms);
  for (;;) {
    // The port is looked up before the deadline is tested, so even a timeout of 0 makes one
    // attempt. Without a client the loop simply runs to the deadline.
    if (client_ != nullptr && jack_port_by_name(client_, port.toUtf8().constData()) != nullptr) {
      return true;
    }
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents();
    QThread::msleep(5);
  }
}

bool JackMonitor::connect_port(const QString& source, jack_port_t* target) {
  const int result = jack_connect(client_, source.toUtf8().constData(), jack_port_name(target));
  // EEXIST means that the two ports are already connected, so repeating a connection succeeds.
  if (result == 0 || result == EEXIST) return true;
  error_ = QStringLiteral("cannot connect %1 to %2 (%3)")
               .arg(source, QString::fromUtf8(jack_port_name(target)))
               .arg(result);
  return false;
}

bool JackMonitor::listen() {
  return client_ != nullptr && connect_port(QStringLiteral("system:monitor_1"), inputs_[0]) &&
         connect_port(QStringLiteral("system:monitor_2"), inputs_[1]);
}

bool JackMonitor::listen_also(const QString& left_port, const QString& right_port) {
  if (client_ == nullptr) return false;
  // JACK mixes all the sources connected to one input, so an earlier pair left in place would be
  // added to the new one.
  jack_port_disconnect(client_, inputs_[2]);
  jack_port_disconnect(client_, inputs_[3]);
  return connect_port(left_port, inputs_[2]) && connect_port(right_port, inputs_[3]);
}

void JackMonitor::start_recording() {
  overflowed_.store(false);
  frames_recorded_.store(0);
  // Set last: a cycle that saw the flag before the count was reset would append at the old
  // position.
  recording_.store(true);
}

bool JackMonitor::stop_recording(int timeout_ms) {
  recording_.store(false);
  // Each stop takes its own number, so an old answer cannot satisfy a new request: the third stop
  // waits for 3 while stop_acknowledged_ still holds 2 from the second. process() answers only in
  // a cycle that finds recording_ false, hence one that copies nothing.
  const std::uint64_t request = stop_requests_.fetch_add(1) + 1;
  const QDeadlineTimer deadline(timeout_ms);
  while (stop_acknowledged_.load() < request) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents();
    QThread::msleep(2);
  }
  return true;
}

std::span<const float> JackMonitor::left() const {
  // The span points into the recording buffer, so the next recording overwrites what it shows.
  return {recorded_[0].data(), frames_recorded_.load()};
}

std::span<const float> JackMonitor::right() const {
  return {recorded_[1].data(), frames_recorded_.load()};
}

std::span<const float> JackMonitor::also_left() const {
  return {recorded_[2].data(), frames_recorded_.load()};
}

std::span<const float> JackMonitor::also_right() const {
  return {recorded_[3].data(), frames_recorded_.load()};
}

int JackMonitor::process(jack_nframes_t frames, void* self_pointer) noexcept {
  auto* self = static_cast<JackMonitor*>(self_pointer);
  std::array<const float*, input_count> buffers{};
  for (std::size_t i = 0; i < input_count; ++i) {
    buffers[i] = static_cast<const float*>(jack_port_get_buffer(self->inputs_[i], frames));
  }
  self->cycles_.fetch_add(1, std::memory_order_relaxed);
  const auto sounds = [](float sample) { return sample != 0.0f; };
  // Only the first two inputs count as sounding; a signal on the other two alone does not.
  // Negative zero compares equal to zero and so is silence.
  if (std::any_of(buffers[0], buffers[0] + frames, sounds) ||
      std::any_of(buffers[1], buffers[1] + frames, sounds)) {
    self->sounding_cycles_.fetch_add(1, std::memory_order_relaxed);
  }

  if (self->recording_.load()) {
    const std::size_t at = self->frames_recorded_.load(std::memory_order_relaxed);
    // A cycle is stored whole or not at all. With room for 3000 frames and cycles of 1024, two
    // cycles fill 2048; the third would need 3072, so it sets overflowed_ and the count stays at
    // 2048.
    if (at + frames > self->recorded_[0].size()) {
      self->overflowed_.store(true);
    } else {
      for (std::size_t i = 0; i < input_count; ++i) {
        std::memcpy(self->recorded_[i].data() + at, buffers[i], frames * sizeof(float));
      }
      // The release store follows the copies, so a thread that loads the new count also sees the
      // samples below it.
      self->frames_recorded_.store(at + frames, std::memory_order_release);
    }
  } else {
    // Every copy of an earlier cycle is ordered before this store.
    self->stop_acknowledged_.store(self->stop_requests_.load());
  }
  return 0;
}

int JackMonitor::on_xrun(void* self_pointer) noexcept {
  static_cast<JackMonitor*>(self_pointer)->xruns_.fetch_add(1, std::memory_order_relaxed);
  return 0;
}
