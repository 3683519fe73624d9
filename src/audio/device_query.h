// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>
#include <vector>

// The device list as PortAudio reports it, taken whole before any widget is
// touched. GUI thread only.
namespace ostrel {

struct DeviceDescription {
  int index = 0;  // PortAudio's global device index
  QString name;   // decoded from PortAudio's UTF-8 bytes
  int max_input_channels = 0;
  int max_output_channels = 0;
};

struct DeviceQuery {
  std::vector<DeviceDescription> devices;  // in ascending index order
  std::optional<QString> error;            // set when the query failed; devices then empty
};

// PortAudio must be initialised.
DeviceQuery query_devices();

}  // namespace ostrel
