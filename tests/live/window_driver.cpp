// SPDX-License-Identifier: GPL-3.0-or-later
// The program's window in a process of its own, driven through standard input,
// for the tests that kill a sound server under it: the exit status of the
// process, and what it writes on standard error, are part of what those tests
// check. main() does what the program's entry point
// does (application object, window, show, event loop, its status as the exit
// status); besides, it reads one command a line from standard input and reports
// on standard output, one line each, flushed:
//
//   commands                      replies
//   connect | disconnect          done <command> <ms the call took>
//   filter on | filter off        done filter <ms>
//   select <input>\t<output>      done select 0, or failed select <why>
//   fields <low>\t<high>\t<taps>  done fields 0
//   traces                        traces <input points> <output points>
//   close                         (the window closes; the process ends)
//
//   and as they happen:
//   connect <0|1> <t>             "Connect stream" changed
//   status <t> <text>             the status line changed
//   box <title>\t<text>           a message box was shown (and dismissed)
//
// <t> is the steady clock's time in milliseconds, comparable with the test's.
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <exception>

#include "app/audio_filter_gui.h"
#include "modal_box_watcher.h"
#include "spectrum/input_spectrum_analyser_widget.h"
#include "spectrum/spectrum_analyser_widget.h"

namespace {

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void report(const QString& line) {
  std::fputs(line.toUtf8().constData(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class Driver : public QObject {
 public:
  explicit Driver(AudioFilterGUI& window)
      : window_(window), input_(STDIN_FILENO, QSocketNotifier::Read) {
    connect(&input_, &QSocketNotifier::activated, this, &Driver::read_commands);
    // The box's state as it stands once the window has handled the change (a
    // failed connect unchecks it from inside its own handler).
    connect(window_.connect_stream_checkbox, &QCheckBox::stateChanged, this, [this](int) {
      report(QStringLiteral("connect %1 %2")
                 .arg(window_.connect_stream_checkbox->isChecked() ? 1 : 0)
                 .arg(now_ms()));
    });
    watch_.setInterval(5);
    connect(&watch_, &QTimer::timeout, this, &Driver::watch);
    watch_.start();
  }

 private:
  void watch() {
    const QString status = window_.status_label->text();
    if (status != last_status_) {
      last_status_ = status;
      report(QStringLiteral("status %1 %2").arg(now_ms()).arg(status));
    }
    while (boxes_reported_ < boxes_.seen().size()) {
      const ModalBoxWatcher::Seen& box = boxes_.seen()[boxes_reported_++];
      report(QStringLiteral("box %1\t%2").arg(box.title, box.text));
    }
  }

  void read_commands() {
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      input_.setEnabled(false);
      return;
    }
    pending_.append(buffer, static_cast<qsizetype>(n));
    qsizetype end = 0;
    while ((end = pending_.indexOf('\n')) >= 0) {
      const QString line = QString::fromUtf8(pending_.left(end));
      pending_.remove(0, end + 1);
      run(line);
    }
  }

  void run(const QString& line) {
    const QString command = line.section(QLatin1Char(' '), 0, 0);
    const QStringList arguments = line.section(QLatin1Char(' '), 1).split(QLatin1Char('\t'));
    const long long started = now_ms();
    if (command == QLatin1String("connect") || command == QLatin1String("disconnect")) {
      window_.connect_stream_checkbox->setChecked(command == QLatin1String("connect"));
    } else if (command == QLatin1String("filter")) {
      window_.filter_active_checkbox->setChecked(arguments.value(0) == QLatin1String("on"));
    } else if (command == QLatin1String("select")) {
      const int input = window_.input_device_combo->findText(arguments.value(0));
      const int output = window_.output_device_combo->findText(arguments.value(1));
      if (input < 0 || output < 0) {
        report(QStringLiteral("failed select: the lists hold no '%1' or no '%2'")
                   .arg(arguments.value(0), arguments.value(1)));
        return;
      }
      window_.input_device_combo->setCurrentIndex(input);
      window_.output_device_combo->setCurrentIndex(output);
    } else if (command == QLatin1String("fields")) {
      window_.low_freq_input->setText(arguments.value(0));
      window_.high_freq_input->setText(arguments.value(1));
      window_.taps_input->setText(arguments.value(2));
    } else if (command == QLatin1String("traces")) {
      report(QStringLiteral("traces %1 %2")
                 .arg(window_.input_analyser->data().size())
                 .arg(window_.output_analyser->data().size()));
      return;
    } else if (command == QLatin1String("close")) {
      window_.close();
      return;
    } else {
      report(QStringLiteral("failed %1: unknown command").arg(command));
      return;
    }
    watch();
    report(QStringLiteral("done %1 %2").arg(command).arg(now_ms() - started));
  }

  AudioFilterGUI& window_;
  QSocketNotifier input_;
  QByteArray pending_;
  QTimer watch_;
  ModalBoxWatcher boxes_;
  std::size_t boxes_reported_ = 0;
  QString last_status_;
};

}  // namespace

int main(int argc, char** argv) {
  int status = 1;
  try {
    QApplication app(argc, argv);
    AudioFilterGUI window;
    Driver driver(window);
    window.show();
    report(QStringLiteral("ready"));
    status = QApplication::exec();
  } catch (const std::exception& e) {
    report(QStringLiteral("failed start: %1").arg(QString::fromUtf8(e.what())));
  }
  return status;
}
