// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/device_query.h"

#include <algorithm>

namespace ostrel {

// Looks a device up by its stored index, not its position in the list, and gives null when none
// matches.
const DeviceDescription* find_device(const DeviceQuery& query, int index) {
  const auto found = std::find_if(query.devices.begin(), query.devices.end(),
                                  [index](const DeviceDescription& d) { return d.index == index; });
  // The pointer goes into the caller's vector, so replacing that list leaves it dangling.
  return found == query.devices.end() ? nullptr : &*found;
}

}  // namespace ostrel
