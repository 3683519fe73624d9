// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for ostrel-audio that speaks the same protocol (the socket at
// descriptor 3, the StreamShare at descriptor 4) without any audio library,
// and misbehaves where its script says so. The front end's rules are tested
// against it: deadlines, the heartbeat's watch, losses, a flood on standard
// error, a death by a signal.
//
// Usage: scripted_audio_process PARENT_PID [WORD...]
//
// Words (KEY or KEY=VALUE); a word "@N:WORD" applies only to the N-th process
// started with the same count file, so that a test can let the first process
// fail and the next one play:
//   count=PATH        counts the processes started (this one's number is the
//                     count after it added itself)
//   log=PATH          appends "N start", "N open", "N stop", "N lost" for each
//                     step, before the step's reply
//   helper=S          starts a program that lives S seconds beyond it
//   exit=S            ends at once with exit status S
//   chatter=L         L lines on standard error before the hello (the library's
//                     probing, which the front end does not report)
//   hello=never       never says hello
//   session_failed=T  the library could not be set up, with text T
//   devices=none      lists no device at all
//   open=ignore       never answers open
//   open_delay_ms=D   answers open D ms late
//   refuse=R:T        refuses open with refusal R (a number, 0 included) and text T
//   spectra           pushes block k's pair (input all k, output all -k) when
//                     the front end takes spectra
//   flagged=B:F       the first B blocks carry the status flags F
//   mute_at=B         the runaway guard mutes at block B
//   stall_after=B     the heartbeat stops after B blocks
//   lost_after=B      says lost after B blocks; lost_after=flood once the
//                     flood has been written
//   abort_after=B     raises SIGABRT after B blocks
//   flood=L           L lines on standard error (L = 0: without end), from a
//                     thread of its own, once "Filter Active" is set while the
//                     stream plays: the test's cue that the front end has taken
//                     the start (what comes before it is not news)
//   stop=ignore       never answers stop
//   stop_error=T, close_error=T   the texts of a stop that failed
//   filter=ignore     never says that a new filter (set_filter) plays
//   filter=refuse:T   refuses every new filter with text T
//   filter_delay_ms=D says D ms late that a new filter plays
//
// While a stream plays, a pacer thread stands in for the audio thread: every
// 10 ms one block, as the callback's heartbeat and counters. Besides those it
// echoes two things the front end hands over, so that a test can see them
// arrive: output_peak is 1 while "Filter Active" is set and 0.5 while not, and
// input_peak is the sum of the coefficients received at the open or with the
// last new filter (-1 when the memfd did not hold exactly `taps` doubles); the
// peaks of each channel since the last take are the same two.
#include <fcntl.h>
#include <spawn.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/protocol/audio_protocol.h"
#include "audio/protocol/outcome.h"
#include "dsp/spectrum_pair_ring.h"
#include "audio/protocol/stream_share.h"

extern char** environ;

namespace {

using ostrel::StreamShare;
using ostrel::audio_protocol::AudioMessage;
using ostrel::audio_protocol::Kind;
namespace protocol = ostrel::audio_protocol;

class Script {
 public:
  Script(int argc, char** argv) {
    for (int i = 2; i < argc; ++i) {
      const std::string word = argv[i];
      if (word.rfind("count=", 0) == 0) generation_ = count_in(word.substr(6));
    }
    for (int i = 2; i < argc; ++i) {
      std::string word = argv[i];
      if (word.size() > 1 && word[0] == '@') {
        const std::size_t colon = word.find(':');
        if (colon == std::string::npos || std::stol(word.substr(1, colon - 1)) != generation_) {
          continue;
        }
        word = word.substr(colon + 1);
      }
      const std::size_t equals = word.find('=');
      words_[word.substr(0, equals)] = equals == std::string::npos ? "" : word.substr(equals + 1);
    }
  }

  long generation() const noexcept { return generation_; }
  bool has(const std::string& key) const { return words_.count(key) != 0; }
  std::string text(const std::string& key) const {
    const auto found = words_.find(key);
    return found == words_.end() ? std::string() : found->second;
  }
  std::optional<long> number(const std::string& key) const {
    const auto found = words_.find(key);
    if (found == words_.end() || found->second.empty() ||
        found->second.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    return std::stol(found->second);
  }

 private:
  // The processes run one after another, so a plain read and write will do.
  static long count_in(const std::string& path) {
    long count = 0;
    if (FILE* file = std::fopen(path.c_str(), "r")) {
      if (std::fscanf(file, "%ld", &count) != 1) count = 0;
      std::fclose(file);
    }
    ++count;
    if (FILE* file = std::fopen(path.c_str(), "w")) {
      std::fprintf(file, "%ld\n", count);
      std::fclose(file);
    }
    return count;
  }

  long generation_ = 1;
  std::map<std::string, std::string> words_;
};

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    done += static_cast<std::size_t>(wrote);
  }
}

StreamShare* map_share(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 ||
      static_cast<std::size_t>(status.st_size) != sizeof(StreamShare)) {
    return nullptr;
  }
  void* mapped = ::mmap(nullptr, sizeof(StreamShare), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) return nullptr;
  auto* share = static_cast<StreamShare*>(mapped);
  const bool ours = share->layout_size == sizeof(StreamShare) &&
                    share->layout_version == ostrel::stream_share_version;
  return ours ? share : nullptr;
}

// The sum of the coefficients in the memfd, or -1 when it holds anything but
// exactly `taps` doubles.
float coefficient_sum(int fd, std::uint64_t taps) {
  if (taps == 0) return 0.0F;
  struct stat status {};
  if (fd < 0 || ::fstat(fd, &status) != 0 ||
      static_cast<std::uint64_t>(status.st_size) != taps * sizeof(double)) {
    return -1.0F;
  }
  std::vector<double> coeffs(static_cast<std::size_t>(taps));
  const auto bytes = static_cast<ssize_t>(coeffs.size() * sizeof(double));
  if (::pread(fd, coeffs.data(), static_cast<std::size_t>(bytes), 0) != bytes) return -1.0F;
  double sum = 0.0;
  for (double c : coeffs) sum += c;
  return static_cast<float>(sum);
}

// A program that outlives this process for `seconds`, as a helper that an
// audio library starts (a server it spawns, a plug-in host) would, inheriting
// every descriptor that is not close-on-exec.
void start_helper(long seconds) {
  const std::string duration = std::to_string(seconds);
  char sleep_program[] = "sleep";
  std::vector<char*> argv{sleep_program, const_cast<char*>(duration.c_str()), nullptr};
  pid_t pid = -1;
  ::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv.data(), environ);
}

class ScriptedProcess {
 public:
  ScriptedProcess(const Script& script, StreamShare& share) : script_(script), share_(share) {}

  int run() {
    log("start");
    if (const std::optional<long> seconds = script_.number("helper")) start_helper(*seconds);
    if (const std::optional<long> status = script_.number("exit")) return static_cast<int>(*status);
    if (const std::optional<long> lines = script_.number("chatter")) {
      for (long i = 1; i <= *lines; ++i) {
        write_all(2, "scripted probe: line " + std::to_string(i) + "\n");
      }
    }
    if (script_.text("hello") == "never") {
      wait_for_close();
      return 0;
    }
    if (script_.has("session_failed")) {
      AudioMessage failed;
      failed.kind = Kind::session_failed;
      failed.set_text(script_.text("session_failed"));
      send(failed);
      wait_for_close();
      return 0;
    }
    say_hello(script_.text("devices") != "none");
    for (;;) {
      pollfd wait{protocol::socket_fd, POLLIN, 0};
      if (::poll(&wait, 1, 10) > 0) {
        AudioMessage command;
        int passed_fd = -1;
        const protocol::Received got = protocol::receive_message(protocol::socket_fd, command, &passed_fd);
        if (got == protocol::Received::closed || got == protocol::Received::foreign) break;
        if (got == protocol::Received::nothing && (wait.revents & (POLLHUP | POLLERR)) != 0) break;
        if (got == protocol::Received::message) serve(command, passed_fd);
        if (passed_fd >= 0) ::close(passed_fd);
      }
      watch();
    }
    stop_pacer();
    return 0;
  }

 private:
  void log(const std::string& step) const {
    const std::string path = script_.text("log");
    if (path.empty()) return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    write_all(fd, std::to_string(script_.generation()) + " " + step + "\n");
    ::close(fd);
  }

  static void send(const AudioMessage& message) {
    static_cast<void>(protocol::send_message(protocol::socket_fd, message));
  }

  static void wait_for_close() {
    for (;;) {
      pollfd wait{protocol::socket_fd, POLLIN, 0};
      if (::poll(&wait, 1, -1) < 0 && errno != EINTR) return;
      AudioMessage ignored;
      const protocol::Received got = protocol::receive_message(protocol::socket_fd, ignored);
      if (got == protocol::Received::closed || got == protocol::Received::foreign) return;
    }
  }

  // listed: the three devices below; otherwise none at all.
  static void say_hello(bool listed) {
    AudioMessage hello;
    hello.kind = Kind::hello;
    send(hello);
    struct Device {
      const char* name;
      int inputs;
      int outputs;
      bool on_jack;
    };
    const Device devices[] = {
        {"capture", 2, 0, false}, {"playback", 0, 2, false}, {"system", 2, 2, true}};
    std::int32_t index = 0;
    for (const Device& d : devices) {
      if (!listed) break;
      AudioMessage device;
      device.kind = Kind::device;
      device.input_device = index++;
      device.max_input_channels = d.inputs;
      device.max_output_channels = d.outputs;
      device.sample_rate = 48000.0;
      device.input_latency = 0.04;
      device.output_latency = 0.04;
      device.flags = d.on_jack ? protocol::flag_on_jack : 0U;
      device.set_text(d.name);
      send(device);
    }
    AudioMessage end;
    end.kind = Kind::devices_end;
    send(end);
  }

  void serve(const AudioMessage& command, int passed_fd) {
    if (command.kind == Kind::open) {
      log("open");
      if (script_.text("open") == "ignore") return;
      if (const std::optional<long> delay = script_.number("open_delay_ms")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(*delay));
      }
      if (script_.has("refuse")) {
        const std::string refusal = script_.text("refuse");
        const std::size_t colon = refusal.find(':');
        AudioMessage refused;
        refused.kind = Kind::refused;
        refused.refusal = static_cast<std::int32_t>(std::stol(refusal.substr(0, colon)));
        refused.set_text(colon == std::string::npos ? "" : refusal.substr(colon + 1));
        send(refused);
        return;
      }
      stop_pacer();
      share_.reset_counters();
      share_.input_peak.store(coefficient_sum(passed_fd, command.taps), std::memory_order_relaxed);
      spectra_taken_ = (command.flags & protocol::flag_spectra_taken) != 0;
      start_pacer();
      AudioMessage started;
      started.kind = Kind::started;
      send(started);
    } else if (command.kind == Kind::set_filter) {
      log("filter");
      const std::string filter = script_.text("filter");
      if (filter == "ignore") return;
      if (const std::optional<long> delay = script_.number("filter_delay_ms")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(*delay));
      }
      AudioMessage reply;
      reply.serial = command.serial;
      if (filter.rfind("refuse:", 0) == 0) {
        // As the audio service refuses a filter it cannot take.
        reply.kind = Kind::refused;
        reply.refusal = static_cast<std::int32_t>(ostrel::Refusal::open_failed);
        reply.set_text(filter.substr(7));
      } else {
        share_.input_peak.store(coefficient_sum(passed_fd, command.taps), std::memory_order_relaxed);
        reply.kind = Kind::filter_set;
      }
      send(reply);
    } else if (command.kind == Kind::stop) {
      log("stop");
      if (script_.text("stop") == "ignore") return;
      stop_pacer();
      AudioMessage stopped;
      stopped.kind = Kind::stopped;
      stopped.set_text(script_.text("stop_error"));
      stopped.set_text2(script_.text("close_error"));
      send(stopped);
    }
  }

  // The main thread's look at the stream, as the service's watch.
  void watch() {
    if (!pacer_.joinable()) return;
    if (script_.has("flood") && !flood_started_ &&
        share_.filter_active.load(std::memory_order_relaxed)) {
      // Blocked on a full pipe once the front end stops reading; it is never
      // joined, the process ends under it.
      flood_started_ = true;
      std::thread([this] { flood(); }).detach();
    }
    const std::uint64_t blocks = share_.blocks.load(std::memory_order_acquire);
    if (const std::optional<long> after = script_.number("abort_after");
        after && blocks >= static_cast<std::uint64_t>(*after)) {
      std::raise(SIGABRT);
    }
    const std::string lost_after = script_.text("lost_after");
    const std::optional<long> after = script_.number("lost_after");
    const bool lost = (after && blocks >= static_cast<std::uint64_t>(*after)) ||
                      (lost_after == "flood" && flood_done_.load());
    if (lost && !ended_.exchange(true)) {
      log("lost");
      AudioMessage message;
      message.kind = Kind::lost;
      send(message);
    }
  }

  void start_pacer() {
    quit_ = false;
    ended_ = false;
    pacer_ = std::thread([this] { pace(); });
  }

  void stop_pacer() {
    if (!pacer_.joinable()) return;
    {
      const std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    pacer_.join();
  }

  // The pacer: one block every 10 ms until stopped. The waits pace the blocks;
  // nothing waits on them.
  void pace() {
    std::vector<double> input(ostrel::SpectrumPairRing::spectrum_length);
    std::vector<double> output(ostrel::SpectrumPairRing::spectrum_length);
    const std::optional<long> stall_after = script_.number("stall_after");
    const std::optional<long> mute_at = script_.number("mute_at");
    long flagged_blocks = 0;
    unsigned long flags = 0;
    if (const std::string flagged = script_.text("flagged"); !flagged.empty()) {
      const std::size_t colon = flagged.find(':');
      flagged_blocks = std::stol(flagged.substr(0, colon));
      flags = std::stoul(flagged.substr(colon + 1));
    }
    long block = 0;
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(10), [this] { return quit_; })) {
      if (ended_.load()) continue;
      if (stall_after && block >= *stall_after) continue;
      ++block;
      if (block <= flagged_blocks) {
        share_.flagged_blocks.fetch_add(1, std::memory_order_relaxed);
        for (std::size_t kind = 0; kind < ostrel::status_flag_kinds; ++kind) {
          if ((flags & (1UL << kind)) != 0) {
            share_.flagged_by_kind[kind].fetch_add(1, std::memory_order_relaxed);
          }
        }
      }
      if (mute_at && block == *mute_at) share_.mutes.fetch_add(1, std::memory_order_relaxed);
      const float output_peak = share_.filter_active.load(std::memory_order_relaxed) ? 1.0F : 0.5F;
      share_.output_peak.store(output_peak, std::memory_order_relaxed);
      for (std::size_t c = 0; c < ostrel::share_channels; ++c) {
        share_.input_peak_since[c].store(share_.input_peak.load(std::memory_order_relaxed),
                                         std::memory_order_relaxed);
        share_.output_peak_since[c].store(output_peak, std::memory_order_relaxed);
      }
      if (spectra_taken_ && script_.has("spectra")) {
        std::fill(input.begin(), input.end(), static_cast<double>(block));
        std::fill(output.begin(), output.end(), -static_cast<double>(block));
        share_.spectra.push(input, output);
      }
      share_.blocks.fetch_add(1, std::memory_order_release);
    }
  }

  void flood() {
    const long lines = script_.number("flood").value_or(0);
    for (long i = 1; lines == 0 || i <= lines; ++i) {
      write_all(2, "scripted library: line " + std::to_string(i) + "\n");
    }
    flood_done_ = true;
  }

  const Script& script_;
  StreamShare& share_;
  bool spectra_taken_ = false;
  std::thread pacer_;
  bool flood_started_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool quit_ = false;
  // The stream was said lost: no more blocks.
  std::atomic<bool> ended_{false};
  std::atomic<bool> flood_done_{false};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("scripted_audio_process: started by the tests, not by hand\n", stderr);
    return 2;
  }
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (std::to_string(::getppid()) != argv[1]) return 1;
  // A death by SIGABRT leaves no core file behind.
  ::prctl(PR_SET_DUMPABLE, 0);
  protocol::adopt_channels();
  StreamShare* share = map_share(protocol::share_fd);
  if (share == nullptr) {
    std::fputs("scripted_audio_process: no shared region\n", stderr);
    return 2;
  }
  const Script script(argc, argv);
  ScriptedProcess process(script, *share);
  const int status = process.run();
  // Without the exit handlers: a flood thread may still be writing.
  std::_Exit(status);
}
