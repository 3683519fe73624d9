// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/process/pipewire_graph.h"

#include <algorithm>
#include <string_view>

namespace ostrel {
namespace {

// Keeps the nodes, ports and default names that the registry announces and answers two questions
// from them: which devices can be listed, and which ports to join. A device name is resolved by
// input_node() or output_node() at the time of the call, so an empty name follows the current
// default. links() then pairs the ports that ports_of() selects and sorts. The node and port
// pointers handed out point into the maps and last until that entry is removed.
bool starts_with_class(const std::string& media_class, std::string_view kind) {
  return media_class.starts_with(kind);
}

// The class is matched as a prefix, so "Audio/Source/Virtual" is a source too.
bool is_source(const PipeWireNode& node) {
  return starts_with_class(node.media_class, "Audio/Source") ||
         node.media_class == "Audio/Duplex";
}

bool is_sink(const PipeWireNode& node) {
  return starts_with_class(node.media_class, "Audio/Sink") || node.media_class == "Audio/Duplex";
}

// Every listed direction shows two channels whatever ports the node has; links() copes with a mono
// device.
constexpr int listed_channels = 2;

}  // namespace

void PipeWireGraph::add_node(PipeWireNode node) {
  const std::uint32_t id = node.id;
  nodes_.insert_or_assign(id, std::move(node));
}

void PipeWireGraph::add_port(PipeWirePort port) {
  const std::uint32_t id = port.id;
  ports_.insert_or_assign(id, std::move(port));
}

// Nodes and ports share one id space, so an id found among the nodes is not looked up among the
// ports. An unknown id changes nothing.
void PipeWireGraph::remove(std::uint32_t id) {
  if (nodes_.erase(id) > 0) {
    std::erase_if(ports_, [id](const auto& entry) { return entry.second.node == id; });
    return;
  }
  ports_.erase(id);
}

std::vector<PipeWireListing> PipeWireGraph::devices(double rate) const {
  std::vector<PipeWireListing> listed;
  const auto add = [&](std::string name, PipeWireDevice device, bool input, bool output) {
    PipeWireListing entry;
    // The index is the size before the push, so an entry's index is its place in the list.
    entry.description.index = static_cast<int>(listed.size());
    entry.description.name = std::move(name);
    entry.description.node_name =
        device.node_name.empty() ? std::string() : device.node_name + (device.monitor ? monitor_suffix : "");
    entry.description.max_input_channels = input ? listed_channels : 0;
    entry.description.max_output_channels = output ? listed_channels : 0;
    entry.description.default_sample_rate = rate;
    entry.device = std::move(device);
    listed.push_back(std::move(entry));
  };
  add(default_name, PipeWireDevice{}, true, true);
  // Sources, then sinks (a duplex node is both, listed once), then the sinks'
  // monitors, each group in the registry's order.
  for (const auto& [id, node] : nodes_) {
    if (is_source(node)) add(node.description, PipeWireDevice{node.name, false}, true, is_sink(node));
  }
  for (const auto& [id, node] : nodes_) {
    // A duplex node was listed among the sources, so it is skipped here, and the next loop gives
    // it no monitor entry.
    if (is_sink(node) && !is_source(node)) {
      add(node.description, PipeWireDevice{node.name, false}, false, true);
    }
  }
  for (const auto& [id, node] : nodes_) {
    if (is_sink(node) && !is_source(node)) {
      add("Monitor of " + node.description, PipeWireDevice{node.name, true}, true, false);
    }
  }
  return listed;
}

const PipeWireNode* PipeWireGraph::node(std::uint32_t id) const {
  const auto found = nodes_.find(id);
  return found == nodes_.end() ? nullptr : &found->second;
}

const PipeWireNode* PipeWireGraph::node_named(const std::string& name) const {
  for (const auto& [id, node] : nodes_) {
    if (node.name == name) return &node;
  }
  return nullptr;
}

const PipeWireNode* PipeWireGraph::input_node(const PipeWireDevice& device, bool* monitor) const {
  *monitor = false;
  if (device.node_name.empty()) {
    const PipeWireNode* chosen = node_named(default_source_);
    if (chosen == nullptr) return nullptr;
    *monitor = !is_source(*chosen);
    return is_source(*chosen) || is_sink(*chosen) ? chosen : nullptr;
  }
  const PipeWireNode* named = node_named(device.node_name);
  if (named == nullptr) return nullptr;
  *monitor = device.monitor;
  return (device.monitor ? is_sink(*named) : is_source(*named)) ? named : nullptr;
}

const PipeWireNode* PipeWireGraph::output_node(const PipeWireDevice& device) const {
  const PipeWireNode* named = node_named(device.node_name.empty() ? default_sink_ : device.node_name);
  return named != nullptr && !device.monitor && is_sink(*named) ? named : nullptr;
}

std::vector<const PipeWirePort*> PipeWireGraph::ports_of(std::uint32_t node, bool output,
                                                         bool monitor) const {
  std::vector<const PipeWirePort*> found;
  for (const auto& [id, port] : ports_) {
    // Inputs ignore `monitor`; for outputs it separates a sink's monitor ports from ordinary ones.
    if (port.node == node && port.output == output && (!output || port.monitor == monitor)) {
      found.push_back(&port);
    }
  }
  // The map runs in order of global ids, which need not follow the ports' places on the node;
  // pairing by position needs this sort.
  std::sort(found.begin(), found.end(),
            [](const PipeWirePort* a, const PipeWirePort* b) { return a->index < b->index; });
  return found;
}

std::vector<PipeWireLink> PipeWireGraph::links(std::uint32_t from, bool monitor,
                                               std::uint32_t to) const {
  const std::vector<const PipeWirePort*> outputs = ports_of(from, true, monitor);
  const std::vector<const PipeWirePort*> inputs = ports_of(to, false, false);
  std::vector<PipeWireLink> joined;
  if (outputs.empty() || inputs.empty()) return joined;
  for (const PipeWirePort* input : inputs) {
    const auto same = std::find_if(outputs.begin(), outputs.end(), [input](const PipeWirePort* output) {
      return !output->channel.empty() && output->channel == input->channel;
    });
    if (same != outputs.end()) joined.push_back(PipeWireLink{(*same)->id, input->id});
  }
  // One match rules out pairing by position: FL and FR into a sink with FL, FR and LFE leave LFE
  // unlinked.
  if (!joined.empty()) return joined;
  // No channel in common (a mono microphone, ports without channel names):
  // by position, a single output feeding every input.
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // A lone MONO output feeds both FL and FR. Outputs AUX0 and AUX1 go to the first and second
    // input, and a third input gets nothing.
    if (outputs.size() == 1 || i < outputs.size()) {
      joined.push_back(PipeWireLink{outputs[outputs.size() == 1 ? 0 : i]->id, inputs[i]->id});
    }
  }
  return joined;
}

}  // namespace ostrel
