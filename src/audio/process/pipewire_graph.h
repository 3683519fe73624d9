// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "audio/protocol/device_query.h"

// A PipeWire graph as the audio process sees it through the registry: the
// audio nodes and their ports, and WirePlumber's default source and sink. From
// it come the devices that ostrel-live lists and the links that join the
// filter node to the nodes it takes its sound from and gives it to. Plain data
// without libpipewire, so that a test builds a graph by hand.
//
// Threads: PipeWireHost keeps one on its loop thread and reads it from the
// audio process's main thread with that loop locked; never the audio thread.
namespace ostrel {

struct PipeWireNode {
  std::uint32_t id = 0;
  std::string name;         // node.name
  std::string description;  // node.description, else node.nick, else node.name
  std::string media_class;  // "Audio/Source", "Audio/Sink", ...
};

struct PipeWirePort {
  std::uint32_t id = 0;
  std::uint32_t node = 0;
  std::uint32_t index = 0;  // port.id: its place among the node's ports
  bool output = false;
  bool monitor = false;  // a sink's monitor port
  std::string channel;   // audio.channel: "FL", "FR", "MONO", ...
};

struct PipeWireLink {
  std::uint32_t output_port = 0;
  std::uint32_t input_port = 0;
  friend bool operator==(const PipeWireLink&, const PipeWireLink&) = default;
  friend auto operator<=>(const PipeWireLink&, const PipeWireLink&) = default;
};

// A device as ostrel-live names it: a node, or a sink's monitor (its sound as
// an input). An empty node name is WirePlumber's default, followed as it
// changes.
struct PipeWireDevice {
  std::string node_name;
  bool monitor = false;
};

// A listed device and what it stands for.
struct PipeWireListing {
  DeviceDescription description;
  PipeWireDevice device;
};

class PipeWireGraph {
 public:
  // What --list-devices shows for the defaults and for a sink's monitor.
  static constexpr const char* default_name = "default";
  static constexpr const char* monitor_suffix = ".monitor";

  // A node or port the registry announced; a repeated id replaces the old one.
  void add_node(PipeWireNode node);
  void add_port(PipeWirePort port);
  // A node (with its ports) or a port the registry removed.
  void remove(std::uint32_t id);
  // WirePlumber's choice, by node name (empty: none).
  void set_default_source(std::string node_name) { default_source_ = std::move(node_name); }
  void set_default_sink(std::string node_name) { default_sink_ = std::move(node_name); }

  // The devices at `rate`: "default" first (both ways: WirePlumber's default
  // source and sink), then every source, every sink, and every sink's monitor
  // as an input ("Monitor of ..." and NAME.monitor), each with its
  // description as name and its node name beside it. Indexes count from 0 in
  // that order.
  std::vector<PipeWireListing> devices(double rate) const;

  // The node that a device names now, as an input (a source, or the sink of
  // a monitor) or as an output (a sink); null when it is not there. For an
  // input, *monitor says whether its sound is the node's monitor: a default
  // source may be a sink (pactl set-default-source SINK.monitor).
  const PipeWireNode* input_node(const PipeWireDevice& device, bool* monitor) const;
  const PipeWireNode* output_node(const PipeWireDevice& device) const;
  const PipeWireNode* node(std::uint32_t id) const;
  const PipeWireNode* node_named(const std::string& name) const;

  // The links from `from`'s output ports (its monitor ports where `monitor`)
  // to `to`'s input ports: each input from the output of its channel; where
  // no channel matches at all, by position, a single output to every input.
  // Empty until both nodes have their ports.
  std::vector<PipeWireLink> links(std::uint32_t from, bool monitor, std::uint32_t to) const;

 private:
  std::vector<const PipeWirePort*> ports_of(std::uint32_t node, bool output, bool monitor) const;

  std::map<std::uint32_t, PipeWireNode> nodes_;
  std::map<std::uint32_t, PipeWirePort> ports_;
  std::string default_source_;
  std::string default_sink_;
};

}  // namespace ostrel
