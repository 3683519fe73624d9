// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/start_hint.h"

#include <QComboBox>

#include "app/audio_filter_gui.h"
#include "app/diagnostics.h"

void hint_if_nothing_to_capture(const AudioFilterGUI& window) {
  const QComboBox* inputs = window.input_device_combo;
  // Only device entries carry a device index.
  for (int i = 0; i < inputs->count(); ++i) {
    if (inputs->itemData(i).isValid()) return;
  }
  write_hint_line(QString::fromLatin1(no_capture_device_hint));
}
