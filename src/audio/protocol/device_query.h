// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The device list as the audio process reports it, taken whole before any
// widget is touched.
namespace ostrel {

struct DeviceDescription {
  int index = 0;     // PortAudio's global device index
  std::string name;  // PortAudio's UTF-8 bytes
  int max_input_channels = 0;
  int max_output_channels = 0;
  double default_sample_rate = 0.0;
  double default_high_input_latency = 0.0;   // seconds
  double default_high_output_latency = 0.0;  // seconds
  bool on_jack = false;                      // a device of JACK's host API
  // The lowest latencies the library offers for the device, seconds: what a
  // stream that filters per period asks for.
  double default_low_input_latency = 0.0;
  double default_low_output_latency = 0.0;
  // PipeWire's name for the node (node.name), which --input and --output take
  // beside the description in `name`; empty for PortAudio's devices.
  std::string node_name{};
};

// A device that a stream makes of its own (PipeWire): a virtual sink that
// programs play into, which is then the stream's input, or a virtual source
// that programs record from, then its output. The values travel between the
// processes.
enum class VirtualDevice : std::uint32_t { none = 0, sink = 1, source = 2 };

struct DeviceQuery {
  std::vector<DeviceDescription> devices;  // in ascending index order
  std::optional<std::string> error;        // set when the query failed; devices then empty
};

// The device of that index, or null.
const DeviceDescription* find_device(const DeviceQuery& query, int index);
// The device of exactly that name with inputs (outputs), or null.
const DeviceDescription* find_input_device(const DeviceQuery& query, const std::string& name);
const DeviceDescription* find_output_device(const DeviceQuery& query, const std::string& name);

}  // namespace ostrel
