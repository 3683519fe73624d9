// SPDX-License-Identifier: GPL-3.0-or-later
// The JACK client behind bench/live/versus-convolvers.sh: it feeds a running
// convolver (ostrel-live's audio process, BruteFIR, jconvolver) through the
// convolver's own JACK ports, found by its client name.
//
//   ostrel-convolver-probe noise CLIENT [SECONDS]
//     plays pink noise into CLIENT's first two input ports until SIGINT or
//     SIGTERM (or SECONDS), so that its CPU can be measured under signal.
//   ostrel-convolver-probe poison CLIENT COEFFS [OUTPUT_CLIENT]
//     as click, with a NaN and an infinity right after the click in both
//     channels (a broken source upstream), and prints only
//       nonfinite=<count of recorded samples that are not finite>
//   ostrel-convolver-probe click CLIENT COEFFS [OUTPUT_CLIENT]
//     plays one click (a single sample of 1.0) into CLIENT's inputs, records
//     its first two outputs and prints on standard output
//       xruns=<count>
//       delay=<frames beyond the filter's own> peak=<value> match=<correlation> own=<frames>
//     where the filter's own delay is the place of its largest tap in COEFFS
//     (one coefficient a line): its response to a click peaks there, (taps - 1)
//     / 2 for a symmetric filter, a few dozen frames at minimum phase. match is the correlation of the recorded response with COEFFS
//     (1 when the convolver plays the filter's taps). xruns counts the cycles
//     the server reported late from the click to the end of its response: a
//     late cycle can drop a period of the response, so a caller judging the
//     filter clicks again. Exit status 1, with a line on standard error (after the xruns
//     line, once the click was recorded), when no JACK server, no such client,
//     or no click came out of the convolver.
//
// Whatever was connected to CLIENT's inputs (a PortAudio client's capture
// device) is disconnected first, so that only the probe feeds it.
//
// Two JACK clients, a source and a sink, so that the graph runs source,
// convolver, sink within one period: a convolver that adds no delay puts the
// click out in the period it came in. Both stamp samples with the frame time of
// the period (jack_last_frame_time), which all clients share, so the delay is
// counted in frames of the server's clock, whatever the convolver's blocks.
// The process callbacks run on each client's JACK thread and touch only the
// buffers made before activation and atomics (real-time safe); the main thread
// waits on the atomics.
#include <jack/jack.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr std::size_t channels = 2;

struct Source {
  jack_client_t* client = nullptr;
  std::array<jack_port_t*, channels> ports{};
  bool noise = true;
  // The click is followed by a NaN and an infinity.
  bool poison = false;
  std::atomic<bool> armed{false};
  // Click: periods to wait once armed, then the frame time of the click.
  std::atomic<int> periods_to_click{0};
  std::atomic<std::int64_t> click_frame{-1};
  std::array<std::uint32_t, channels> random_state{0x9e3779b9u, 0x7f4a7c15u};
  std::array<std::array<float, 7>, channels> pink{};
};

struct Sink {
  jack_client_t* client = nullptr;
  std::array<jack_port_t*, channels> ports{};
  std::atomic<bool> armed{false};
  std::array<std::vector<float>, channels> recorded;
  std::int64_t first_frame = -1;  // only the sink's JACK thread
  std::atomic<std::size_t> frames{0};
  // Late cycles the server reported, stamped with the server's frame time on
  // the sink client's notification thread (real-time safe: an atomic add and a
  // store into a slot made before activation), read by the main thread once the
  // client is closed.
  std::array<std::int64_t, 256> xrun_frames{};
  std::atomic<std::size_t> xruns{0};
};

float next_white(std::uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return static_cast<float>(state) / 4294967296.0f * 2.0f - 1.0f;
}

// Paul Kellett's refined pink filter over white noise.
float next_pink(std::uint32_t& state, std::array<float, 7>& b) {
  const float white = next_white(state);
  b[0] = 0.99886f * b[0] + white * 0.0555179f;
  b[1] = 0.99332f * b[1] + white * 0.0750759f;
  b[2] = 0.96900f * b[2] + white * 0.1538520f;
  b[3] = 0.86650f * b[3] + white * 0.3104856f;
  b[4] = 0.55000f * b[4] + white * 0.5329522f;
  b[5] = -0.7616f * b[5] - white * 0.0168980f;
  const float pink = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + white * 0.5362f;
  b[6] = white * 0.115926f;
  return pink * 0.05f;
}

int source_process(jack_nframes_t frames, void* arg) {
  auto& source = *static_cast<Source*>(arg);
  for (std::size_t c = 0; c < channels; ++c) {
    auto* out = static_cast<float*>(jack_port_get_buffer(source.ports[c], frames));
    if (source.noise) {
      for (jack_nframes_t i = 0; i < frames; ++i) out[i] = next_pink(source.random_state[c], source.pink[c]);
    } else {
      std::fill(out, out + frames, 0.0f);
    }
  }
  if (!source.noise && source.armed.load(std::memory_order_acquire) &&
      source.click_frame.load(std::memory_order_relaxed) < 0) {
    if (source.periods_to_click.fetch_sub(1, std::memory_order_relaxed) <= 0) {
      for (std::size_t c = 0; c < channels; ++c) {
        auto* out = static_cast<float*>(jack_port_get_buffer(source.ports[c], frames));
        out[0] = 1.0f;
        if (source.poison && frames >= 3) {
          out[1] = std::numeric_limits<float>::quiet_NaN();
          out[2] = std::numeric_limits<float>::infinity();
        }
      }
      source.click_frame.store(static_cast<std::int64_t>(jack_last_frame_time(source.client)),
                               std::memory_order_release);
    }
  }
  return 0;
}

int sink_process(jack_nframes_t frames, void* arg) {
  auto& sink = *static_cast<Sink*>(arg);
  if (!sink.armed.load(std::memory_order_acquire)) return 0;
  const auto now = static_cast<std::int64_t>(jack_last_frame_time(sink.client));
  if (sink.first_frame < 0) sink.first_frame = now;
  const std::size_t capacity = sink.recorded[0].size();
  const auto at = static_cast<std::size_t>(now - sink.first_frame);
  if (at >= capacity) {
    // Past the end, even where the server skipped the last cycles before it.
    sink.frames.store(capacity, std::memory_order_release);
    return 0;
  }
  const std::size_t count = std::min<std::size_t>(frames, capacity - at);
  for (std::size_t c = 0; c < channels; ++c) {
    const auto* in = static_cast<const float*>(jack_port_get_buffer(sink.ports[c], frames));
    std::copy(in, in + count, sink.recorded[c].begin() + static_cast<std::ptrdiff_t>(at));
  }
  sink.frames.store(at + count, std::memory_order_release);
  return 0;
}

int count_xrun(void* arg) {
  auto& sink = *static_cast<Sink*>(arg);
  const std::size_t slot = sink.xruns.fetch_add(1, std::memory_order_relaxed);
  if (slot < sink.xrun_frames.size()) {
    sink.xrun_frames[slot] = static_cast<std::int64_t>(jack_frame_time(sink.client));
  }
  return 0;
}

jack_client_t* open_client(const char* name) {
  jack_status_t status{};
  jack_client_t* client = jack_client_open(name, JackNoStartServer, &status);
  if (client == nullptr) {
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    std::fprintf(stderr, "ostrel-convolver-probe: cannot open a JACK client on server '%s' (status 0x%x)\n",
                 server != nullptr ? server : "default", static_cast<unsigned>(status));
  }
  return client;
}

bool register_ports(jack_client_t* client, std::array<jack_port_t*, channels>& ports, const char* stem,
                    unsigned long flags) {
  for (std::size_t c = 0; c < channels; ++c) {
    const std::string name = stem + std::to_string(c + 1);
    ports[c] = jack_port_register(client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, flags, 0);
    if (ports[c] == nullptr) {
      std::fprintf(stderr, "ostrel-convolver-probe: cannot register port %s\n", name.c_str());
      return false;
    }
  }
  return true;
}

std::string regex_quoted(const std::string& text) {
  std::string quoted = "^";
  for (char c : text) {
    if (std::strchr(".[]{}()\\*+?^$|", c) != nullptr) quoted += '\\';
    quoted += c;
  }
  return quoted + ":";
}

// The convolver's ports of one direction, in the server's order (the order they
// were registered: in_0 before in_1, input-0 before input-1).
std::vector<std::string> ports_of(jack_client_t* client, const std::string& name, unsigned long flags) {
  std::vector<std::string> list;
  const char** names = jack_get_ports(client, regex_quoted(name).c_str(), JACK_DEFAULT_AUDIO_TYPE, flags);
  if (names == nullptr) return list;
  for (const char** n = names; *n != nullptr; ++n) list.emplace_back(*n);
  jack_free(static_cast<void*>(names));
  return list;
}

// Connects the probe's ports to the convolver's first two inputs (feeding,
// after disconnecting whatever fed them) or from its first two outputs.
bool join(jack_client_t* client, const std::array<jack_port_t*, channels>& ours, const std::string& target,
          bool feeding) {
  const std::vector<std::string> theirs = ports_of(client, target, feeding ? JackPortIsInput : JackPortIsOutput);
  if (theirs.size() < channels) {
    std::fprintf(stderr, "ostrel-convolver-probe: JACK client '%s' has %zu %s ports, not %zu\n", target.c_str(),
                 theirs.size(), feeding ? "input" : "output", channels);
    return false;
  }
  for (std::size_t c = 0; c < channels; ++c) {
    const char* their_port = theirs[c].c_str();
    if (feeding) {
      jack_port_t* port = jack_port_by_name(client, their_port);
      if (const char** sources = jack_port_get_all_connections(client, port); sources != nullptr) {
        for (const char** f = sources; *f != nullptr; ++f) jack_disconnect(client, *f, their_port);
        jack_free(static_cast<void*>(sources));
      }
    }
    const char* our_port = jack_port_name(ours[c]);
    const int result = feeding ? jack_connect(client, our_port, their_port) : jack_connect(client, their_port, our_port);
    if (result != 0 && result != EEXIST) {
      std::fprintf(stderr, "ostrel-convolver-probe: cannot connect %s %s\n", feeding ? "to" : "from", their_port);
      return false;
    }
  }
  return true;
}

std::vector<double> read_coeffs(const char* path) {
  std::vector<double> taps;
  std::ifstream file(path);
  double value = 0.0;
  while (file >> value) taps.push_back(value);
  return taps;
}

void pause_briefly() {
  const timespec pause{0, 10'000'000};
  nanosleep(&pause, nullptr);
}

int run_noise(const std::string& target, double seconds, const sigset_t& stop_signals) {
  Source source;
  source.client = open_client("ostrel-probe-noise");
  if (source.client == nullptr) return 1;
  if (!register_ports(source.client, source.ports, "out_", JackPortIsOutput)) return 1;
  jack_set_process_callback(source.client, source_process, &source);
  if (jack_activate(source.client) != 0 || !join(source.client, source.ports, target, true)) {
    jack_client_close(source.client);
    return 1;
  }
  timespec limit{};
  limit.tv_sec = static_cast<time_t>(seconds);
  limit.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
  if (seconds > 0.0) {
    sigtimedwait(&stop_signals, nullptr, &limit);
  } else {
    int received = 0;
    sigwait(&stop_signals, &received);
  }
  jack_client_close(source.client);
  return 0;
}

// output_target: the client whose outputs carry the response, where that is
// not `target` (PipeWire shows an ALSA program's capture and playback streams
// as two clients).
int run_click(const std::string& target, const char* coeffs_path, const std::string& output_target,
              bool poison) {
  const std::vector<double> taps = read_coeffs(coeffs_path);
  if (taps.size() < 3 || taps.size() % 2 == 0) {
    std::fprintf(stderr, "ostrel-convolver-probe: %s holds %zu coefficients, not an odd number of 3 or more\n",
                 coeffs_path, taps.size());
    return 1;
  }
  const auto largest = std::max_element(taps.begin(), taps.end(),
                                        [](double a, double b) { return std::fabs(a) < std::fabs(b); });
  const auto own_delay = static_cast<std::size_t>(largest - taps.begin());
  const double tap_peak = std::fabs(*largest);

  Source source;
  source.noise = false;
  source.poison = poison;
  Sink sink;
  source.client = open_client("ostrel-probe-click");
  if (source.client == nullptr) return 1;
  sink.client = open_client("ostrel-probe-record");
  if (sink.client == nullptr) {
    jack_client_close(source.client);
    return 1;
  }
  const auto rate = static_cast<std::size_t>(jack_get_sample_rate(source.client));
  const std::size_t period = jack_get_buffer_size(source.client);
  // The click comes 0.25 s after the connections; the recording holds it, the
  // filter's response and up to 1 s of the convolver's delay.
  source.periods_to_click = static_cast<int>(rate / 4 / period + 1);
  for (auto& channel : sink.recorded) channel.assign(rate / 4 + period + taps.size() + rate, 0.0f);

  auto close_both = [&] {
    jack_client_close(source.client);
    jack_client_close(sink.client);
  };
  jack_set_process_callback(source.client, source_process, &source);
  jack_set_process_callback(sink.client, sink_process, &sink);
  jack_set_xrun_callback(sink.client, count_xrun, &sink);
  if (!register_ports(source.client, source.ports, "out_", JackPortIsOutput) ||
      !register_ports(sink.client, sink.ports, "in_", JackPortIsInput) || jack_activate(source.client) != 0 ||
      jack_activate(sink.client) != 0 || !join(source.client, source.ports, target, true) ||
      !join(sink.client, sink.ports, output_target, false)) {
    close_both();
    return 1;
  }
  sink.armed.store(true, std::memory_order_release);
  source.armed.store(true, std::memory_order_release);

  const std::size_t capacity = sink.recorded[0].size();
  const double seconds_needed = static_cast<double>(capacity) / static_cast<double>(rate);
  const auto deadline_polls = static_cast<int>((seconds_needed + 10.0) * 100.0);
  int polls = 0;
  while (sink.frames.load(std::memory_order_acquire) < capacity && polls++ < deadline_polls) pause_briefly();
  const std::int64_t click = source.click_frame.load(std::memory_order_acquire);
  const std::size_t recorded = sink.frames.load(std::memory_order_acquire);
  close_both();
  if (click < 0 || recorded < capacity) {
    std::fprintf(stderr, "ostrel-convolver-probe: the JACK server ran too few periods (%zu of %zu frames recorded)\n",
                 recorded, capacity);
    return 1;
  }

  if (poison) {
    std::size_t nonfinite = 0;
    for (const std::vector<float>& y : sink.recorded) {
      nonfinite += static_cast<std::size_t>(
          std::count_if(y.begin(), y.end(), [](float v) { return !std::isfinite(v); }));
    }
    std::printf("nonfinite=%zu\n", nonfinite);
    return 0;
  }

  std::array<std::int64_t, channels> delay{};
  std::array<double, channels> peak{};
  std::array<double, channels> match{};
  for (std::size_t c = 0; c < channels; ++c) {
    const std::vector<float>& y = sink.recorded[c];
    const auto loudest = std::max_element(y.begin(), y.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    const auto at = static_cast<std::size_t>(loudest - y.begin());
    peak[c] = static_cast<double>(*loudest);
    delay[c] = sink.first_frame + static_cast<std::int64_t>(at) - click - static_cast<std::int64_t>(own_delay);
    double cross = 0.0;
    double energy_y = 0.0;
    double energy_h = 0.0;
    for (std::size_t k = 0; k < taps.size(); ++k) {
      const std::size_t index = at + k;
      const double sample = index >= own_delay && index - own_delay < y.size() ? static_cast<double>(y[index - own_delay]) : 0.0;
      cross += sample * taps[k];
      energy_y += sample * sample;
      energy_h += taps[k] * taps[k];
    }
    match[c] = energy_y > 0.0 ? cross / std::sqrt(energy_y * energy_h) : 0.0;
  }
  // Late cycles from the click to the end of its response, however late that
  // came: earlier or later ones cannot have touched it.
  const std::int64_t response_end = click + std::max<std::int64_t>(0, std::max(delay[0], delay[1])) +
                                    static_cast<std::int64_t>(taps.size() + 2 * period);
  std::size_t xruns = 0;
  const std::size_t stamped = std::min(sink.xruns.load(std::memory_order_relaxed), sink.xrun_frames.size());
  for (std::size_t i = 0; i < stamped; ++i) {
    if (sink.xrun_frames[i] >= click && sink.xrun_frames[i] <= response_end) ++xruns;
  }
  std::printf("xruns=%zu\n", xruns);
  std::fflush(stdout);
  for (std::size_t c = 0; c < channels; ++c) {
    if (std::fabs(peak[c]) < 0.5 * tap_peak || std::fabs(peak[c]) > 2.0 * tap_peak) {
      std::fprintf(stderr,
                   "ostrel-convolver-probe: no filtered click came out of %s's output %zu: its loudest sample is "
                   "%.6g, the filter's largest tap %.6g\n",
                   output_target.c_str(), c + 1, peak[c], tap_peak);
      return 1;
    }
    if (match[c] < 0.99) {
      std::fprintf(stderr,
                   "ostrel-convolver-probe: what came out of %s's output %zu is not the filter's response "
                   "(correlation %.4f with the taps)\n",
                   output_target.c_str(), c + 1, match[c]);
      return 1;
    }
  }
  if (delay[0] != delay[1]) {
    std::fprintf(stderr, "ostrel-convolver-probe: %s delays its two channels differently: %lld and %lld frames\n",
                 output_target.c_str(), static_cast<long long>(delay[0]), static_cast<long long>(delay[1]));
    return 1;
  }
  std::printf("delay=%lld peak=%.6f match=%.6f own=%zu\n", static_cast<long long>(delay[0]), peak[0],
              std::min(match[0], match[1]), own_delay);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const bool clicks = mode == "click" || mode == "poison";
  if (argc < 3 || (mode != "noise" && !clicks) || (clicks && argc != 4 && argc != 5)) {
    std::fprintf(stderr,
                 "usage: ostrel-convolver-probe noise CLIENT [SECONDS]\n"
                 "       ostrel-convolver-probe click|poison CLIENT COEFFS [OUTPUT_CLIENT]\n");
    return 2;
  }
  // Blocked before JACK starts its threads, so that they inherit the mask and
  // the main thread alone takes the stop signal.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  if (mode == "noise") return run_noise(argv[2], argc > 3 ? std::atof(argv[3]) : 0.0, stop_signals);
  return run_click(argv[2], argv[3], argc > 4 ? argv[4] : argv[2], mode == "poison");
}
