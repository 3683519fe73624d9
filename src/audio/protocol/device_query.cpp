// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/protocol/device_query.h"

#include <algorithm>

namespace ostrel {
namespace {

// Looks up devices in a queried list by index or exact name. The lookups differ only in the test
// they give to find_where(), which returns the first match, so the lower position wins among equal
// names. The result points into query.devices and holds only while that vector lives unchanged.
template <typename Match>
const DeviceDescription* find_where(const DeviceQuery& query, Match match) {
  const auto found = std::find_if(query.devices.begin(), query.devices.end(), match);
  return found == query.devices.end() ? nullptr : &*found;
}

}  // namespace

const DeviceDescription* find_device(const DeviceQuery& query, int index) {
  return find_where(query, [index](const DeviceDescription& d) { return d.index == index; });
}

const DeviceDescription* find_input_device(const DeviceQuery& query, const std::string& name) {
  return find_where(query, [&name](const DeviceDescription& d) {
    return d.max_input_channels > 0 && d.name == name;
  });
}

const DeviceDescription* find_output_device(const DeviceQuery& query, const std::string& name) {
  return find_where(query, [&name](const DeviceDescription& d) {
    return d.max_output_channels > 0 && d.name == name;
  });
}

}  // namespace ostrel
