// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/device_query.h"

#include <portaudio.h>

namespace ostrel {

DeviceQuery query_devices() {
  DeviceQuery query;
  const PaDeviceIndex count = Pa_GetDeviceCount();
  if (count < 0) {
    query.error = QString::fromUtf8(Pa_GetErrorText(count));
    return query;
  }
  query.devices.reserve(static_cast<std::size_t>(count));
  for (PaDeviceIndex i = 0; i < count; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (info == nullptr) {
      query.devices.clear();
      query.error = QStringLiteral("no information for device %1").arg(i);
      return query;
    }
    query.devices.push_back(
        DeviceDescription{i, QString::fromUtf8(info->name != nullptr ? info->name : ""),
                          info->maxInputChannels, info->maxOutputChannels});
  }
  return query;
}

}  // namespace ostrel
