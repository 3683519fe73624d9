// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/process/pipewire_host.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/filter.h>
#include <pipewire/pipewire.h>
#include <spa/param/latency-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/json.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "audio/process/pipewire_graph.h"

namespace ostrel {
namespace {

// Runs the live stream as a filter node in PipeWire's graph. A Session holds the connection, a
// PipeWireGraph fed by registry and metadata events, and at most one PipeWireStream. Every event
// that may change what the filter should be joined to ends in Session::reconcile(), which makes
// and removes links until they match the graph. The main thread calls initialise(),
// query_devices(), open(), start(), stop() and close() in that order, taking the loop's lock to
// touch shared state; the data thread runs filter_process() and shares only atomics with them once
// the stream runs.
constexpr std::size_t channels = 2;
// The largest cycle the callback takes; PipeWire's own largest quantum.
constexpr std::uint32_t largest_cycle = 8192;
// How long a call of the seam waits for the server.
constexpr std::int64_t answer_ns = 3'000'000'000;
// These are the ports' audio.channel values, which PipeWireGraph::links() compares with those of
// the devices. The order gives each port its index in the callback's buffers.
constexpr std::array<const char*, channels> channel_names{"FL", "FR"};

// Errors of our own, beside PipeWire's negative errno values.
constexpr int no_answer = -100001;
// Given when the connection has been marked broken, whereas no_answer means that the wait ran out
// with the connection still up.
constexpr int server_gone = -100002;

// A missing dictionary, a missing key and an empty value all come back as an empty string.
std::string lookup(const spa_dict* props, const char* key) {
  const char* value = props != nullptr ? spa_dict_lookup(props, key) : nullptr;
  return value != nullptr ? std::string(value) : std::string();
}

// The whole text must be a decimal number that fits 32 bits; "42x" or an absent key gives
// `otherwise`.
std::uint32_t lookup_number(const spa_dict* props, const char* key, std::uint32_t otherwise) {
  const std::string text = lookup(props, key);
  std::uint32_t value = 0;
  return !text.empty() && spa_atou32(text.c_str(), &value, 10) ? value : otherwise;
}

// "node.name" out of a default's JSON value: {"name":"alsa_output..."}.
std::string default_node_name(const char* json) {
  // Metadata sends a null value when a property is removed, which here means that there is no
  // default.
  if (json == nullptr) return {};
  spa_json outer;
  spa_json object;
  spa_json_init(&outer, json, std::strlen(json));
  if (spa_json_enter_object(&outer, &object) <= 0) return {};
  char key[64];
  while (spa_json_get_string(&object, key, sizeof key) > 0) {
    if (std::strcmp(key, "name") == 0) {
      char value[512];
      if (spa_json_get_string(&object, value, sizeof value) > 0) return value;
      return {};
    }
    // The value of any other key has to be stepped over, or the next round would read it as a key.
    const char* skipped = nullptr;
    if (spa_json_next(&object, &skipped) <= 0) return {};
  }
  return {};
}

// A node name for a virtual device's description: "Ostrel Bandpass" is
// ostrel_bandpass, as PipeWire's own names go.
std::string node_name_for(const std::string& description) {
  std::string name;
  for (const char c : description) {
    // Anything else, the underscore included, becomes one underscore per run, none at the start
    // and none at the end. "My  Device!" becomes my_device: the second space finds an underscore
    // already there, and the last one is popped. A description of signs alone falls back to
    // ostrel_live.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (plain) {
      name += c;
    } else if (c >= 'A' && c <= 'Z') {
      name += static_cast<char>(c - 'A' + 'a');
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name.empty() ? std::string("ostrel_live") : name;
}

// The user data that libpipewire allocates with each port. Nothing is kept in it; the pointer that
// comes back serves as the port's handle.
struct PortData {};

// PipeWire's interface calls are C macros that cast in C's way and reach
// through interface pointers that the compiler cannot see are set; these wrap
// the ones used here, so that neither clouds our own code's warnings.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wnull-dereference"
void add_core_listener(pw_core* core, spa_hook* hook, const pw_core_events* events, void* data) {
  pw_core_add_listener(core, hook, events, data);
}
// Returns the sequence number that the server's answer will carry, which core_done() compares.
int sync_core(pw_core* core, int seq) { return pw_core_sync(core, PW_ID_CORE, seq); }
pw_registry* registry_of(pw_core* core) { return pw_core_get_registry(core, PW_VERSION_REGISTRY, 0); }
void add_registry_listener(pw_registry* registry, spa_hook* hook, const pw_registry_events* events,
                           void* data) {
  pw_registry_add_listener(registry, hook, events, data);
}
int run_nothing(spa_loop*, bool, std::uint32_t, const void*, std::size_t, void*) { return 0; }
// Returns once a call that the data thread is in, if any, has ended.
void wait_for_data_thread(pw_context* context) {
  // The data loop runs one thing at a time, so this blocking call of a function that does nothing
  // gets its turn only after a cycle in progress has ended. It must not be called from the data
  // thread, which would wait for itself.
  pw_loop* data = pw_data_loop_get_loop(pw_context_get_data_loop(context));
  pw_loop_invoke(data, run_nothing, 0, nullptr, 0, true, nullptr);
}
pw_metadata* bind_metadata(pw_registry* registry, std::uint32_t id) {
  return static_cast<pw_metadata*>(
      pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
}
void add_metadata_listener(pw_metadata* metadata, spa_hook* hook, const pw_metadata_events* events,
                           void* data) {
  pw_metadata_add_listener(metadata, hook, events, data);
}
#pragma GCC diagnostic pop

}  // namespace

// One stream: the filter node, its virtual device and the links made for it.
// Built and torn down on the main thread under the loop's lock; its members
// other than the callback's are the loop thread's.
struct PipeWireStream {
  // Points back to the owning session so that callbacks, which are handed only the stream, can
  // reach reconcile() and the loop.
  PipeWireHost::Session* session = nullptr;
  pw_filter* filter = nullptr;
  spa_hook filter_listener{};
  std::array<void*, channels> inputs{};
  std::array<void*, channels> outputs{};
  // Set before the filter is connected and not changed afterwards, so the data thread reads it and
  // its data without a lock.
  HostChannelsCallback callback = nullptr;
  void* callback_data = nullptr;
  // Outputs that have no buffer in a cycle (nothing linked) play into these.
  std::array<std::vector<float>, channels> spare;

  PipeWireDevice input;
  PipeWireDevice output;
  VirtualDevice virtual_device = VirtualDevice::none;
  pw_proxy* virtual_node = nullptr;
  spa_hook virtual_listener{};
  // Invalid until the server has bound the virtual node; until then reconcile() finds no node for
  // that end.
  std::uint32_t virtual_id = SPA_ID_INVALID;
  // Invalid until the filter first reaches the paused or streaming state. open() waits for it, and
  // reconcile() does nothing before it is known.
  std::uint32_t node_id = SPA_ID_INVALID;
  pw_filter_state state = PW_FILTER_STATE_UNCONNECTED;
  std::string error;
  // The filter's own delay in frames, as last told to the graph; latency() returns it.
  std::uint32_t latency_frames = 0;
  std::uint32_t rate = 0;
  // The graph's rate in a cycle where it differed from the stream's: the data
  // thread stores it, the main thread reads it (running_rate).
  std::atomic<std::uint32_t> other_rate{0};
  // Set by the main thread at stop(): from then on the data thread plays
  // silence and leaves the callback alone.
  std::atomic<bool> stopped{false};

  // Held through a unique_ptr because libpipewire keeps the addresses of the listener and of the
  // Link itself, which therefore must not move.
  struct Link {
    pw_proxy* proxy = nullptr;
    spa_hook listener{};
    PipeWireStream* stream = nullptr;
    PipeWireLink ends;
  };
  std::map<PipeWireLink, std::unique_ptr<Link>> links;
  // Links removed by someone else, not made again while the same two nodes
  // stand at the filter's ends.
  std::set<PipeWireLink> declined;
  // The node ids at the filter's input and output when reconcile() last ran, invalid where there
  // was none.
  std::pair<std::uint32_t, std::uint32_t> ends{SPA_ID_INVALID, SPA_ID_INVALID};
};

// One connection to the server and all that hangs on it. It exists from initialise() to
// terminate(), even when initialise() failed halfway, so its pointers may be null. Apart from the
// atomic flag, what the loop's callbacks touch is used from the main thread with the loop locked.
struct PipeWireHost::Session {
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  spa_hook core_listener{};
  pw_registry* registry = nullptr;
  spa_hook registry_listener{};
  struct Metadata {
    Session* session = nullptr;
    pw_metadata* proxy = nullptr;
    spa_hook listener{};
  };
  // The two metadata objects share one listener function, which tells them apart by comparing
  // addresses with this member.
  Metadata defaults;
  Metadata settings;

  PipeWireGraph graph;
  // The sequence number of the latest sync; an answer to an earlier one does not set `synced`.
  int pending_sync = -1;
  bool synced = false;
  // The connection broke (the server went away): loop thread writes, main
  // thread reads.
  std::atomic<bool> broken{false};
  std::string broken_text;

  // These values stand until the settings metadata reports others. A forced value of 0 means that
  // nothing is forced.
  std::uint32_t clock_rate = 48000;
  std::uint32_t force_rate = 0;
  std::uint32_t quantum = 1024;
  std::uint32_t force_quantum = 0;

  // The list as last given to the front end. open() looks its device indexes up here and not in
  // the live graph, so a device that came or went since cannot shift what an index means.
  std::vector<PipeWireListing> listed;
  std::unique_ptr<PipeWireStream> stream;

  std::uint32_t graph_rate() const { return force_rate != 0 ? force_rate : clock_rate; }
  void reconcile();
  bool roundtrip();
  bool wait_until(const std::function<bool()>& done);
};

namespace {

using Session = PipeWireHost::Session;

// Runs when the server reports the link gone, not when reconcile() drops it, since that takes the
// listener off first. The ends go into `declined` before anything else, so the next reconcile()
// does not make the link again. The erase comes last because it frees the Link that `data` points
// to.
void link_removed(void* data) {
  auto* link = static_cast<PipeWireStream::Link*>(data);
  PipeWireStream* stream = link->stream;
  stream->declined.insert(link->ends);
  spa_hook_remove(&link->listener);
  pw_proxy_destroy(link->proxy);
  stream->links.erase(link->ends);
}

// The events start zeroed, and libpipewire skips a callback that is null, so just the ones set
// here are delivered. The other event tables are built the same way.
const pw_proxy_events link_events = [] {
  pw_proxy_events events{};
  events.version = PW_VERSION_PROXY_EVENTS;
  events.removed = link_removed;
  return events;
}();

// The registry may announce the node before or after this. If the graph does not have it yet,
// reconcile() leaves that end open and registry_global() runs it again.
void virtual_bound(void* data, std::uint32_t global_id) {
  auto* stream = static_cast<PipeWireStream*>(data);
  stream->virtual_id = global_id;
  stream->session->reconcile();
}

const pw_proxy_events virtual_events = [] {
  pw_proxy_events events{};
  events.version = PW_VERSION_PROXY_EVENTS;
  events.bound = virtual_bound;
  return events;
}();

// One graph cycle. Data thread; real-time safe.
void filter_process(void* data, spa_io_position* position) {
  auto* stream = static_cast<PipeWireStream*>(data);
  if (position == nullptr) return;
  const auto frames = static_cast<std::uint32_t>(position->clock.duration);
  std::array<const float*, channels> in{};
  std::array<float*, channels> out{};
  for (std::size_t c = 0; c < channels; ++c) {
    // The buffer is null when the port has none in this cycle, as when nothing is linked. A null
    // input is passed on as it is, and LiveFilter takes it as silence for its peaks.
    in[c] = static_cast<const float*>(pw_filter_get_dsp_buffer(stream->inputs[c], frames));
    out[c] = static_cast<float*>(pw_filter_get_dsp_buffer(stream->outputs[c], frames));
  }
  const bool fits = frames > 0 && frames <= largest_cycle &&
                    !stream->stopped.load(std::memory_order_acquire);
  // The clock's rate is a fraction of a second such as 1/48000, so its denominator is the sample
  // rate. If the stream was made for 48000 and the graph runs at 44100, 44100 is stored for
  // running_rate() and the cycle plays silence, because the filter's coefficients hold for one
  // rate.
  const bool same_rate = position->clock.rate.denom == stream->rate;
  if (!same_rate) stream->other_rate.store(position->clock.rate.denom, std::memory_order_release);
  for (std::size_t c = 0; c < channels; ++c) {
    // The spare buffers hold largest_cycle samples, so one is used only when the cycle fits.
    // Otherwise the pointer stays null and the loop has nothing to clear for that channel.
    if (out[c] == nullptr) out[c] = fits ? stream->spare[c].data() : nullptr;
    if (out[c] != nullptr && (!fits || !same_rate)) std::memset(out[c], 0, frames * sizeof(float));
  }
  if (!fits || !same_rate) return;
  // This host passes no status flags, hence the 0.
  stream->callback(in.data(), out.data(), frames, 0, stream->callback_data);
}

void filter_state_changed(void* data, pw_filter_state, pw_filter_state state, const char* error) {
  auto* stream = static_cast<PipeWireStream*>(data);
  stream->state = state;
  if (state == PW_FILTER_STATE_ERROR && error != nullptr) stream->error = error;
  // The node has its global id in these states. It is stored before reconcile(), which needs it,
  // and before the signal that wakes open().
  if (state == PW_FILTER_STATE_PAUSED || state == PW_FILTER_STATE_STREAMING) {
    stream->node_id = pw_filter_get_node_id(stream->filter);
  }
  stream->session->reconcile();
  pw_thread_loop_signal(stream->session->loop, false);
}

const pw_filter_events filter_events = [] {
  pw_filter_events events{};
  events.version = PW_VERSION_FILTER_EVENTS;
  events.state_changed = filter_state_changed;
  events.process = filter_process;
  return events;
}();

int metadata_property(void* data, std::uint32_t subject, const char* key, const char*,
                      const char* value) {
  auto* metadata = static_cast<Session::Metadata*>(data);
  Session& session = *metadata->session;
  // Both the defaults and the settings looked for here are kept on the core's id; other subjects
  // are ignored.
  if (subject != PW_ID_CORE) return 0;
  if (key == nullptr) {
    // Everything of the subject cleared.
    if (metadata == &session.defaults) {
      session.graph.set_default_source({});
      session.graph.set_default_sink({});
    }
  } else if (metadata == &session.defaults) {
    if (std::strcmp(key, "default.audio.source") == 0) {
      session.graph.set_default_source(default_node_name(value));
    } else if (std::strcmp(key, "default.audio.sink") == 0) {
      session.graph.set_default_sink(default_node_name(value));
    } else {
      return 0;
    }
  } else {
    std::uint32_t number = 0;
    // A removed or unreadable value leaves the rate and the quantum as they were but sets the
    // forced ones to 0. With clock.rate 48000 and clock.force-rate 96000, graph_rate() gives 96000
    // until the forced rate is removed, then 48000 again.
    const bool read = value != nullptr && spa_atou32(value, &number, 10);
    if (std::strcmp(key, "clock.rate") == 0) {
      if (read && number > 0) session.clock_rate = number;
    } else if (std::strcmp(key, "clock.force-rate") == 0) {
      session.force_rate = read ? number : 0;
    } else if (std::strcmp(key, "clock.quantum") == 0) {
      if (read && number > 0) session.quantum = number;
    } else if (std::strcmp(key, "clock.force-quantum") == 0) {
      session.force_quantum = read ? number : 0;
    }
    // The settings play no part in choosing links, so reconcile() is not run for them.
    return 0;
  }
  session.reconcile();
  return 0;
}

const pw_metadata_events metadata_events = [] {
  pw_metadata_events events{};
  events.version = PW_VERSION_METADATA_EVENTS;
  events.property = metadata_property;
  return events;
}();

// Adds nodes and ports to the graph and binds the two metadata objects of interest. It sees the
// filter's own node and ports as well, and links can be made only once those are here.
void registry_global(void* data, std::uint32_t id, std::uint32_t, const char* type,
                     std::uint32_t, const spa_dict* props) {
  auto& session = *static_cast<Session*>(data);
  if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
    PipeWireNode node;
    node.id = id;
    node.name = lookup(props, PW_KEY_NODE_NAME);
    node.description = lookup(props, PW_KEY_NODE_DESCRIPTION);
    if (node.description.empty()) node.description = lookup(props, PW_KEY_NODE_NICK);
    if (node.description.empty()) node.description = node.name;
    node.media_class = lookup(props, PW_KEY_MEDIA_CLASS);
    session.graph.add_node(std::move(node));
  } else if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
    PipeWirePort port;
    port.id = id;
    // A port without a readable node id gets the invalid one, so it cannot be taken for a port of
    // node 0.
    port.node = lookup_number(props, PW_KEY_NODE_ID, SPA_ID_INVALID);
    port.index = lookup_number(props, PW_KEY_PORT_ID, 0);
    port.output = lookup(props, PW_KEY_PORT_DIRECTION) == "out";
    port.monitor = lookup(props, PW_KEY_PORT_MONITOR) == "true";
    port.channel = lookup(props, PW_KEY_AUDIO_CHANNEL);
    session.graph.add_port(std::move(port));
  } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0) {
    const std::string name = lookup(props, PW_KEY_METADATA_NAME);
    Session::Metadata* metadata = name == "default"    ? &session.defaults
                                  : name == "settings" ? &session.settings
                                                       : nullptr;
    // The first object of each name is kept. Binding another over it would lose the proxy and
    // register the same listener hook twice.
    if (metadata == nullptr || metadata->proxy != nullptr) return;
    metadata->session = &session;
    metadata->proxy = bind_metadata(session.registry, id);
    if (metadata->proxy != nullptr) {
      add_metadata_listener(metadata->proxy, &metadata->listener, &metadata_events, metadata);
    }
    // Binding changes no node or port. The properties that arrive later run reconcile()
    // themselves.
    return;
  } else {
    return;
  }
  session.reconcile();
}

// The id may be of any kind of object; the graph ignores those it does not hold.
void registry_global_remove(void* data, std::uint32_t id) {
  auto& session = *static_cast<Session*>(data);
  session.graph.remove(id);
  session.reconcile();
}

const pw_registry_events registry_events = [] {
  pw_registry_events events{};
  events.version = PW_VERSION_REGISTRY_EVENTS;
  events.global = registry_global;
  events.global_remove = registry_global_remove;
  return events;
}();

void core_done(void* data, std::uint32_t id, int seq) {
  auto& session = *static_cast<Session*>(data);
  if (id == PW_ID_CORE && seq == session.pending_sync) {
    session.synced = true;
    pw_thread_loop_signal(session.loop, false);
  }
}

void core_error(void* data, std::uint32_t id, int, int res, const char* message) {
  auto& session = *static_cast<Session*>(data);
  // An error of a link or of the virtual device concerns that object alone;
  // one of the core is the connection's end.
  if (id != PW_ID_CORE) return;
  // The first message is kept, as later ones tend to follow from it. It is written before the
  // release store, so a thread that sees `broken` with an acquire load sees the text too. The flag
  // stays set for the rest of the session.
  if (session.broken_text.empty()) {
    session.broken_text = message != nullptr ? message : spa_strerror(res);
  }
  session.broken.store(true, std::memory_order_release);
  pw_thread_loop_signal(session.loop, false);
}

const pw_core_events core_events = [] {
  pw_core_events events{};
  events.version = PW_VERSION_CORE_EVENTS;
  events.done = core_done;
  events.error = core_error;
  return events;
}();

// Called with the loop locked. Each listener comes off before its proxy is destroyed, so no
// callback runs into a half-removed stream; link_removed() would otherwise erase from the map this
// loop walks. The pointers are cleared as it goes, so a stream only partly built, or one already
// destroyed, can be passed. The PipeWireStream itself stays the caller's to free, after this.
void destroy_stream(PipeWireStream& stream) {
  for (auto& [ends, link] : stream.links) {
    spa_hook_remove(&link->listener);
    pw_proxy_destroy(link->proxy);
  }
  stream.links.clear();
  if (stream.virtual_node != nullptr) {
    spa_hook_remove(&stream.virtual_listener);
    pw_proxy_destroy(stream.virtual_node);
    stream.virtual_node = nullptr;
  }
  if (stream.filter != nullptr) {
    spa_hook_remove(&stream.filter_listener);
    pw_filter_destroy(stream.filter);
    stream.filter = nullptr;
  }
}

// Gives names such as input_FL and output_FR. The DSP format is the one whose buffers
// pw_filter_get_dsp_buffer() hands out: one channel of 32-bit floats per port.
pw_properties* port_properties(bool output, std::size_t channel) {
  const std::string name =
      std::string(output ? "output_" : "input_") + channel_names[channel];
  return pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME,
                           name.c_str(), PW_KEY_AUDIO_CHANNEL, channel_names[channel], nullptr);
}

}  // namespace

// Call it with the loop locked: the wait lets go of the lock while it sleeps, which is what lets
// callbacks change the state that `done` reads. The deadline is fixed once, so unrelated signals
// wake the loop without extending the 3 seconds. When time runs out `done` is asked once more, and
// a broken connection ends the wait at once.
bool Session::wait_until(const std::function<bool()>& done) {
  timespec deadline{};
  pw_thread_loop_get_time(loop, &deadline, answer_ns);
  while (!done()) {
    if (broken.load(std::memory_order_acquire)) return false;
    if (pw_thread_loop_timed_wait_full(loop, &deadline) != 0) return done();
  }
  return true;
}

bool Session::roundtrip() {
  // The caller holds the loop's lock, so the answer cannot be handled before pending_sync has its
  // new value.
  synced = false;
  pending_sync = sync_core(core, pending_sync);
  return wait_until([this] { return synced; });
}

// Works out the wanted links from the present graph and changes just the difference, so it can run
// after any event and does nothing when all is in place. Wanted links A and B with B and C
// existing means that C is destroyed, A is made and B plays on undisturbed. It runs on the loop
// thread, or with the loop locked.
void Session::reconcile() {
  if (!stream || stream->node_id == SPA_ID_INVALID) return;
  PipeWireStream& s = *stream;
  const PipeWireNode* from = nullptr;
  bool from_monitor = false;
  const PipeWireNode* to = nullptr;
  // A virtual sink is heard through its monitor: programs play into it and the filter reads what
  // they played. For a virtual source it is the output side that is replaced, and the filter plays
  // into that node.
  if (s.virtual_device == VirtualDevice::sink) {
    from = graph.node(s.virtual_id);
    from_monitor = true;
  } else {
    from = graph.input_node(s.input, &from_monitor);
  }
  if (s.virtual_device == VirtualDevice::source) {
    to = graph.node(s.virtual_id);
  } else {
    to = graph.output_node(s.output);
  }
  // A default that is this stream's own virtual device would close a loop.
  if (from != nullptr && s.virtual_device == VirtualDevice::source && from->id == s.virtual_id) {
    from = nullptr;
  }
  if (to != nullptr && s.virtual_device == VirtualDevice::sink && to->id == s.virtual_id) {
    to = nullptr;
  }
  const std::pair<std::uint32_t, std::uint32_t> ends{from != nullptr ? from->id : SPA_ID_INVALID,
                                                     to != nullptr ? to->id : SPA_ID_INVALID};
  // The declined links belonged to the old pair of nodes. With a new node at either end the user's
  // earlier removal no longer applies, so they may be made again.
  if (ends != s.ends) {
    s.ends = ends;
    s.declined.clear();
  }
  std::set<PipeWireLink> wanted;
  if (from != nullptr) {
    // The filter's ports come through the registry like the others, so this is empty until they
    // have been announced.
    for (const PipeWireLink& link : graph.links(from->id, from_monitor, s.node_id)) wanted.insert(link);
  }
  if (to != nullptr) {
    for (const PipeWireLink& link : graph.links(s.node_id, false, to->id)) wanted.insert(link);
  }
  for (auto it = s.links.begin(); it != s.links.end();) {
    if (wanted.contains(it->first)) {
      ++it;
      continue;
    }
    // Taking the listener off first keeps this removal from being recorded as one made by someone
    // else.
    spa_hook_remove(&it->second->listener);
    pw_proxy_destroy(it->second->proxy);
    it = s.links.erase(it);
  }
  for (const PipeWireLink& ends_of_link : wanted) {
    if (s.links.contains(ends_of_link) || s.declined.contains(ends_of_link)) continue;
    pw_properties* props = pw_properties_new(nullptr, nullptr);
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", ends_of_link.output_port);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", ends_of_link.input_port);
    // Without lingering, the server removes the link when this client goes away.
    pw_properties_set(props, PW_KEY_OBJECT_LINGER, "false");
    auto* proxy = static_cast<pw_proxy*>(pw_core_create_object(
        core, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
    // Creating the object takes only the dictionary, so the properties remain ours to free, unlike
    // those given to pw_filter_new().
    pw_properties_free(props);
    // A link that could not be requested is not recorded, so the next reconcile() tries it again.
    if (proxy == nullptr) continue;
    auto link = std::make_unique<PipeWireStream::Link>();
    link->proxy = proxy;
    link->stream = &s;
    link->ends = ends_of_link;
    pw_proxy_add_listener(proxy, &link->listener, &link_events, link.get());
    s.links.emplace(ends_of_link, std::move(link));
  }
}

PipeWireHost::PipeWireHost(Role role) noexcept : role_(role) {}

// Covers a caller that never called terminate(), and an initialise() that failed and left its
// session behind.
PipeWireHost::~PipeWireHost() {
  if (session_) terminate();
}

// Makes a whole connection of its own and takes it down again, even when it failed. An answer
// counts only after both round trips, so a socket that accepts but stays silent gives false after
// the wait.
bool PipeWireHost::server_answers() {
  PipeWireHost probe(Role::probe);
  const bool answers = probe.initialise() == 0;
  probe.terminate();
  return answers;
}

// Returns 0 or a negative error. On an error the session remains partly built, both for
// error_text() and for terminate(), which checks each piece before it takes it down.
int PipeWireHost::initialise() {
  pw_init(nullptr, nullptr);
  session_ = std::make_unique<Session>();
  Session& s = *session_;
  s.loop = pw_thread_loop_new("ostrel-pipewire", nullptr);
  if (s.loop == nullptr) return -errno;
  // The configuration of real-time clients: the graph's data thread gets
  // real-time priority where the system grants it. A probe that only asks
  // whether a server answers takes the plain one, which changes nothing of
  // the process's priorities (the process may go on through JACK or ALSA).
  s.context = pw_context_new(
      pw_thread_loop_get_loop(s.loop),
      pw_properties_new(PW_KEY_CONFIG_NAME, role_ == Role::stream ? "client-rt.conf" : "client.conf",
                        nullptr),
      0);
  if (s.context == nullptr) return -errno;
  if (pw_thread_loop_start(s.loop) != 0) return -EIO;
  pw_thread_loop_lock(s.loop);
  s.core = pw_context_connect(s.context, nullptr, 0);
  if (s.core == nullptr) {
    // Read before the unlock, which might change errno.
    const int error = -errno;
    pw_thread_loop_unlock(s.loop);
    return error;
  }
  // The loop thread cannot dispatch while the lock is held, so no event is missed between
  // connecting and adding the listeners.
  add_core_listener(s.core, &s.core_listener, &core_events, &s);
  s.registry = registry_of(s.core);
  add_registry_listener(s.registry, &s.registry_listener, &registry_events, &s);
  // The globals, then what the metadata bound among them hold.
  const bool answered = s.roundtrip() && s.roundtrip();
  pw_thread_loop_unlock(s.loop);
  if (!answered) return s.broken.load() ? server_gone : no_answer;
  return 0;
}

// Takes things down in the reverse order of their making, since each rests on the one before:
// stream, metadata, registry, core, then context and loop. A second call finds no session and
// returns 0.
int PipeWireHost::terminate() {
  if (!session_) return 0;
  Session& s = *session_;
  if (s.loop != nullptr) {
    pw_thread_loop_lock(s.loop);
    if (s.stream) destroy_stream(*s.stream);
    s.stream.reset();
    for (Session::Metadata* metadata : {&s.defaults, &s.settings}) {
      if (metadata->proxy != nullptr) {
        spa_hook_remove(&metadata->listener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(metadata->proxy));
        metadata->proxy = nullptr;
      }
    }
    if (s.registry != nullptr) {
      spa_hook_remove(&s.registry_listener);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(s.registry));
    }
    if (s.core != nullptr) {
      spa_hook_remove(&s.core_listener);
      pw_core_disconnect(s.core);
    }
    // Stopping the loop waits for its thread to end, and that thread may need the lock to get
    // there, so the lock is given up first.
    pw_thread_loop_unlock(s.loop);
    pw_thread_loop_stop(s.loop);
  }
  if (s.context != nullptr) pw_context_destroy(s.context);
  // The context works on this loop and has to be destroyed before it.
  if (s.loop != nullptr) pw_thread_loop_destroy(s.loop);
  session_.reset();
  pw_deinit();
  return 0;
}

std::string PipeWireHost::error_text(int error) {
  switch (error) {
    case no_answer:
      return "the PipeWire server did not answer";
    case server_gone:
      return "the PipeWire server went away" +
             (session_ && !session_->broken_text.empty() ? ": " + session_->broken_text : "");
    case -ECONNREFUSED:
    case -ENOENT:
      return "no PipeWire server answers here";
    default:
      return spa_strerror(error);
  }
}

// Takes a new snapshot of the devices, which makes the indexes of the earlier list void. The loop
// is locked only while the graph is read; `listed` itself belongs to the main thread.
DeviceQuery PipeWireHost::query_devices() {
  DeviceQuery query;
  if (!session_) {
    query.error = "PipeWire is not set up";
    return query;
  }
  Session& s = *session_;
  pw_thread_loop_lock(s.loop);
  s.listed = s.graph.devices(static_cast<double>(s.graph_rate()));
  pw_thread_loop_unlock(s.loop);
  for (const PipeWireListing& listing : s.listed) query.devices.push_back(listing.description);
  return query;
}

// Builds the stream inactive: checks the devices, makes the filter and its ports, asks for the
// virtual device, connects and waits for a node id. Links follow through reconcile() as ports are
// announced, maybe after this has returned. On success *stream points to an object that the
// session owns; on failure it is left untouched.
int PipeWireHost::open(const HostStreamRequest& request, HostStream* stream) {
  if (!session_ || request.channels_callback == nullptr) return -EINVAL;
  Session& s = *session_;
  const auto listed = [&](int index) -> const PipeWireListing* {
    for (const PipeWireListing& listing : s.listed) {
      if (listing.description.index == index) return &listing;
    }
    return nullptr;
  };
  const PipeWireListing* input = listed(request.input_device);
  const PipeWireListing* output = listed(request.output_device);
  // An end that the virtual device stands in for needs no listed device. With a virtual sink the
  // input index may be anything, since the sound comes from the sink's monitor.
  if ((input == nullptr && request.virtual_device != VirtualDevice::sink) ||
      (output == nullptr && request.virtual_device != VirtualDevice::source)) {
    return -ENODEV;
  }
  pw_thread_loop_lock(s.loop);
  // The session has room for one stream, so opening another ends the earlier one and makes its
  // handle invalid.
  if (s.stream) {
    destroy_stream(*s.stream);
    s.stream.reset();
  }
  auto made = std::make_unique<PipeWireStream>();
  PipeWireStream& st = *made;
  st.session = &s;
  st.callback = request.channels_callback;
  st.callback_data = request.callback_data;
  st.virtual_device = request.virtual_device;
  st.latency_frames = request.latency_frames;
  st.rate = static_cast<std::uint32_t>(request.sample_rate);
  if (input != nullptr) st.input = input->device;
  if (output != nullptr) st.output = output->device;
  // Allocated here because filter_process() must not allocate.
  for (std::vector<float>& spare : st.spare) spare.assign(largest_cycle, 0.0F);

  const std::string rate = "1/" + std::to_string(st.rate);
  st.filter = pw_filter_new(
      s.core, "ostrel-live",
      pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Filter",
                        PW_KEY_MEDIA_ROLE, "DSP", PW_KEY_NODE_NAME, "ostrel-live",
                        PW_KEY_NODE_DESCRIPTION, "ostrel-live", PW_KEY_NODE_RATE,
                        rate.c_str(), nullptr));
  if (st.filter == nullptr) {
    const int error = -errno;
    pw_thread_loop_unlock(s.loop);
    return error;
  }
  // libpipewire keeps this address. The stream lives on the heap, so it stays the same when `made`
  // is moved into the session.
  pw_filter_add_listener(st.filter, &st.filter_listener, &filter_events, &st);
  for (std::size_t c = 0; c < channels; ++c) {
    st.inputs[c] = pw_filter_add_port(st.filter, PW_DIRECTION_INPUT,
                                      PW_FILTER_PORT_FLAG_MAP_BUFFERS, sizeof(PortData),
                                      port_properties(false, c), nullptr, 0);
    st.outputs[c] = pw_filter_add_port(st.filter, PW_DIRECTION_OUTPUT,
                                       PW_FILTER_PORT_FLAG_MAP_BUFFERS, sizeof(PortData),
                                       port_properties(true, c), nullptr, 0);
  }
  if (request.virtual_device != VirtualDevice::none) {
    const bool sink = request.virtual_device == VirtualDevice::sink;
    // The same factory serves both kinds; the media class decides whether programs see something
    // to play to or something to record from. The positions match channel_names, so the links pair
    // by channel.
    pw_properties* props = pw_properties_new(
        PW_KEY_FACTORY_NAME, "support.null-audio-sink", PW_KEY_MEDIA_CLASS,
        sink ? "Audio/Sink" : "Audio/Source/Virtual", "audio.position", "FL,FR",
        "monitor.channel-volumes", "false", PW_KEY_OBJECT_LINGER, "false", nullptr);
    pw_properties_set(props, PW_KEY_NODE_NAME, node_name_for(request.virtual_name).c_str());
    pw_properties_set(props, PW_KEY_NODE_DESCRIPTION, request.virtual_name.c_str());
    st.virtual_node = static_cast<pw_proxy*>(pw_core_create_object(
        s.core, "adapter", PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &props->dict, 0));
    pw_properties_free(props);
    if (st.virtual_node != nullptr) {
      pw_proxy_add_listener(st.virtual_node, &st.virtual_listener, &virtual_events, &st);
    }
  }
  std::array<std::uint8_t, 256> pod{};
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(pod.data(), static_cast<std::uint32_t>(pod.size()));
  spa_process_latency_info latency{};
  // In this structure `rate` is a number of samples, not a sample rate: 480 at 48 kHz announces 10
  // ms.
  latency.rate = st.latency_frames;
  const spa_pod* params[1] = {spa_process_latency_build(&builder, SPA_PARAM_ProcessLatency, &latency)};
  // Stored before connecting, because the state callbacks run reconcile(), which looks for the
  // stream in the session.
  s.stream = std::move(made);
  // RT_PROCESS has filter_process() called straight on the data thread, and INACTIVE keeps cycles
  // from running until start().
  int result = pw_filter_connect(st.filter, static_cast<pw_filter_flags>(PW_FILTER_FLAG_RT_PROCESS |
                                                                         PW_FILTER_FLAG_INACTIVE),
                                 params, 1);
  if (result >= 0) {
    const bool ready = s.wait_until([&st] {
      // Either a node id or an error ends the wait. An error reported by the filter becomes -EIO,
      // a wait that ran out no_answer, and a lost connection takes precedence over both.
      return st.node_id != SPA_ID_INVALID || st.state == PW_FILTER_STATE_ERROR;
    });
    if (!ready || st.state == PW_FILTER_STATE_ERROR) {
      result = s.broken.load() ? server_gone : (ready ? -EIO : no_answer);
    }
  }
  if (result < 0) {
    destroy_stream(st);
    s.stream.reset();
    pw_thread_loop_unlock(s.loop);
    return result;
  }
  pw_thread_loop_unlock(s.loop);
  *stream = &st;
  return 0;
}

// A forced quantum wins over the normal one. This is the server's setting rather than a measured
// cycle, and 0 means that no session exists.
unsigned long PipeWireHost::server_period() {
  if (!session_) return 0;
  pw_thread_loop_lock(session_->loop);
  const std::uint32_t period =
      session_->force_quantum != 0 ? session_->force_quantum : session_->quantum;
  pw_thread_loop_unlock(session_->loop);
  return period;
}

StreamLatency PipeWireHost::latency(HostStream stream) {
  StreamLatency latency;
  if (stream != nullptr) latency.reported_frames = static_cast<PipeWireStream*>(stream)->latency_frames;
  return latency;
}

// Changes the announced delay of an open stream, as after a new filter. The null port makes it a
// parameter of the whole filter.
void PipeWireHost::tell_latency(HostStream stream, std::uint32_t frames) {
  if (stream == nullptr || !session_) return;
  auto& st = *static_cast<PipeWireStream*>(stream);
  pw_thread_loop_lock(session_->loop);
  st.latency_frames = frames;
  std::array<std::uint8_t, 256> pod{};
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(pod.data(), static_cast<std::uint32_t>(pod.size()));
  spa_process_latency_info latency{};
  latency.rate = frames;
  const spa_pod* params[1] = {spa_process_latency_build(&builder, SPA_PARAM_ProcessLatency, &latency)};
  if (st.filter != nullptr) pw_filter_update_params(st.filter, nullptr, params, 1);
  pw_thread_loop_unlock(session_->loop);
}

// Gives the stream's own rate until a cycle has run at another one, then that other rate. The
// value is atomic, so no lock is taken.
double PipeWireHost::running_rate(HostStream stream) {
  if (stream == nullptr) return 0.0;
  const auto* st = static_cast<const PipeWireStream*>(stream);
  const std::uint32_t other = st->other_rate.load(std::memory_order_acquire);
  return static_cast<double>(other != 0 ? other : st->rate);
}

int PipeWireHost::start(HostStream stream) {
  if (!session_ || stream == nullptr) return -EINVAL;
  pw_thread_loop_lock(session_->loop);
  const int result = pw_filter_set_active(static_cast<PipeWireStream*>(stream)->filter, true);
  pw_thread_loop_unlock(session_->loop);
  // A result above 0 counts as success, so callers can take 0 as the one good answer.
  return result < 0 ? result : 0;
}

namespace {

// The server pauses a node when it gets to it, and may run a cycle before (or
// be gone in the middle of one): the callback is left alone from here, and
// whatever cycle runs now has ended before this returns, so that the caller
// may touch what the callback touches. Main thread.
void halt(PipeWireHost::Session& session, PipeWireStream& stream) {
  // The order matters. A cycle that began before the flag was set is waited for, and a later one
  // sees the flag and leaves the callback alone; waiting first would let a cycle slip in between.
  // Nothing clears the flag, so a halted stream stays silent and has to be opened anew.
  stream.stopped.store(true, std::memory_order_release);
  wait_for_data_thread(session.context);
}

}  // namespace

int PipeWireHost::stop(HostStream stream) {
  if (!session_ || stream == nullptr) return -EINVAL;
  auto* st = static_cast<PipeWireStream*>(stream);
  halt(*session_, *st);
  // With the connection gone there is no server to pause the node, and the callback is halted
  // already, so this counts as stopped.
  if (session_->broken.load(std::memory_order_acquire)) return 0;
  pw_thread_loop_lock(session_->loop);
  const int result = pw_filter_set_active(st->filter, false);
  pw_thread_loop_unlock(session_->loop);
  return result < 0 ? result : 0;
}

int PipeWireHost::close(HostStream stream) {
  if (!session_ || stream == nullptr) return -EINVAL;
  Session& s = *session_;
  pw_thread_loop_lock(s.loop);
  // A handle that is not the session's current stream is ignored, since open() has already
  // destroyed the stream before it.
  if (s.stream.get() == stream) {
    destroy_stream(*s.stream);
    s.stream.reset();
  }
  pw_thread_loop_unlock(s.loop);
  return 0;
}

// Answers whether the stream can still go on, not whether cycles run: a paused node counts as
// active. It gives 0 once the connection is broken or the filter is in error or unconnected.
int PipeWireHost::is_active(HostStream stream) {
  if (!session_ || stream == nullptr) return 0;
  auto* st = static_cast<PipeWireStream*>(stream);
  pw_thread_loop_lock(session_->loop);
  const bool failed = session_->broken.load(std::memory_order_acquire) ||
                      st->state == PW_FILTER_STATE_ERROR || st->state == PW_FILTER_STATE_UNCONNECTED;
  pw_thread_loop_unlock(session_->loop);
  // A stream that is over is not stopped by the caller (see AudioService): it
  // is halted here, so that no cycle touches the filter after this answer.
  if (failed) halt(*session_, *st);
  return failed ? 0 : 1;
}

}  // namespace ostrel
