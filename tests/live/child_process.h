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

  // Starts the program, found on PATH, with exactly this environment, standard
  // input and output on /dev/null and standard error in a file that describe()
  // shows. False with *error set when it cannot be started.
  bool start(const QString& program, const QStringList& arguments,
             const QProcessEnvironment& environment, QString* error);
  bool running();
  // SIGTERM, then SIGKILL if it has not ended within two seconds; reaps it.
  void stop();
  // The command line, how it ended if it has, and what it wrote to its standard
  // error, for failure messages.
  QString describe();

 private:
  bool reap(int timeout_ms);

  pid_t pid_ = -1;
  int exit_status_ = -1;
  QString command_line_;
  std::unique_ptr<QTemporaryFile> error_output_;
};
