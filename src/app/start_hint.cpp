// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/start_hint.h"

#include <QComboBox>
#include <QFileInfo>

#include "app/audio_filter_gui.h"
#include "app/diagnostics.h"

// Compares the running executable's resolved folder with the build's output folder to pick one of
// two hints, printed only if no input entry carries data.
bool runs_from_source_tree() {
  const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  const QString build_bin = QFileInfo(QStringLiteral(OSTREL_BUILD_BIN_DIR)).canonicalFilePath();
  // canonicalFilePath() is empty for a path that does not exist, so a deleted build folder gives
  // false here.
  return !program.isEmpty() && !build_bin.isEmpty() &&
         QFileInfo(program).absolutePath() == build_bin &&
         QFileInfo::exists(QStringLiteral(OSTREL_SOURCE_DIR "/Makefile"));
}

void hint_if_nothing_to_capture(const AudioFilterGUI& window) {
  const QComboBox* inputs = window.input_device_combo;
  // Only device entries carry a device index.
  for (int i = 0; i < inputs->count(); ++i) {
    // A QVariant holding 0 is still valid, so a device with index 0 counts too.
    if (inputs->itemData(i).isValid()) return;
  }
  write_hint_line(QString::fromLatin1(runs_from_source_tree() ? no_capture_device_hint
                                                              : no_capture_device_hint_installed));
}
