// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <sys/types.h>

#include <memory>

// A helper program (a signal feeder) that never outlives the test that started
// it: the destructor ends it, so that a failed QVERIFY cannot leave a feeder
// playing into the next test, and the kernel ends it should the test process
// die (PR_SET_PDEATHSIG).
//
// It is started with fork and exec rather than QProcess, for two reasons. The
// child must inherit none of the test's descriptors: the JACK clients of the
// test hold sockets to the server, and a child that kept them open after the
// test died would keep those clients alive in the server's eyes and wedge the
// server for every later test. And QProcess starts its child with a vfork-like
// clone that ThreadSanitizer does not follow in a process that already runs
// threads (the JACK clients' threads), which makes it abort the test.
// Test thread only.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  enum class Stdio {
    null,   // standard input and output on /dev/null
    pipes,  // standard input and output on pipes: input_fd() and output_fd()
  };

  // Starts the program, found on PATH (or named by its path), with exactly this
  // environment, standard input and output as `stdio` says, and standard error
  // in a file that describe() and error_output() show. The working directory is
  // the test's unless one is given. False with *error set when it cannot be
  // started.
  bool start(const QString& program, const QStringList& arguments,
             const QProcessEnvironment& environment, QString* error, Stdio stdio = Stdio::null,
             const QString& working_directory = QString());
  bool running();
  pid_t pid() const noexcept { return pid_; }
  // Waits, at most timeout_ms, for the program to end on its own; its exit
  // status (as waitpid gives it), or -1 when it still runs.
  int wait(int timeout_ms);
  // The pipes of Stdio::pipes: where to write the program's input, and where to
  // read its output; -1 otherwise.
  int input_fd() const noexcept { return input_fd_; }
  int output_fd() const noexcept { return output_fd_; }
  // What the program wrote to its standard error so far.
  QByteArray error_output();
  // Sends the program a signal, if it runs.
  void signal(int signal_number);
  // SIGTERM, then SIGKILL if it has not ended within two seconds; reaps it.
  void stop();
  // The command line, how it ended if it has, and what it wrote to its standard
  // error, for failure messages.
  QString describe();

 private:
  bool reap(int timeout_ms);

  void close_pipes();

  pid_t pid_ = -1;
  int exit_status_ = -1;
  int input_fd_ = -1;
  int output_fd_ = -1;
  QString command_line_;
  std::unique_ptr<QTemporaryFile> error_output_;
};
