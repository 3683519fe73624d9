// SPDX-License-Identifier: GPL-3.0-or-later
#include "modal_box_watcher.h"

#include <QAbstractButton>
#include <QApplication>

// Looks through the top-level widgets every 5 ms while an event loop runs, copies what each
// visible message box shows, then closes it with Ok as its result.
ModalBoxWatcher::ModalBoxWatcher(QObject* parent) : QObject(parent) {
  timer_.setInterval(5);
  connect(&timer_, &QTimer::timeout, this, &ModalBoxWatcher::poll);
  timer_.start();
}

void ModalBoxWatcher::poll() {
  const auto top_levels = QApplication::topLevelWidgets();
  for (QWidget* widget : top_levels) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (box == nullptr || !box->isVisible()) continue;
    Seen seen;
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    seen.parent = box->parentWidget();
    seen.has_parent = seen.parent != nullptr;
    seen.button_count = static_cast<int>(box->buttons().size());
    seen_.push_back(seen);
    // done() hides the box, so the next poll skips it and each showing is recorded once.
    box->done(QMessageBox::Ok);
  }
}
