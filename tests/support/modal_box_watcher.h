// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <vector>

// Dismisses the modal message boxes that the code under test opens, and records
// what each one said. Boxes are closed by the test, never by a person: the watcher
// polls on the event loop that the box's exec() runs, so it sees boxes opened
// from inside the code under test.
class ModalBoxWatcher : public QObject {
  Q_OBJECT

 public:
  struct Seen {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool has_parent = false;
    QWidget* parent = nullptr;
    int button_count = 0;
  };

  explicit ModalBoxWatcher(QObject* parent = nullptr);

  const std::vector<Seen>& seen() const noexcept { return seen_; }
  void clear() { seen_.clear(); }

 private:
  void poll();

  QTimer timer_;
  std::vector<Seen> seen_;
};
