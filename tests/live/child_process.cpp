// SPDX-License-Identifier: GPL-3.0-or-later
#include "child_process.h"

#include <QDeadlineTimer>
#include <QStandardPaths>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Owns the strings of an argv or envp array, laid out before the fork so that
// the child allocates nothing.
class CStringArray {
 public:
  explicit CStringArray(const QStringList& strings) {
    for (const QString& s : strings) storage_.push_back(s.toLocal8Bit());
    // Pointers are taken in a second pass, once storage_ has stopped growing, and stay valid only
    // as long as this object lives.
    for (QByteArray& s : storage_) pointers_.push_back(s.data());
    // execve finds the end of either array by its null pointer.
    pointers_.push_back(nullptr);
  }
  char* const* data() { return pointers_.data(); }

 private:
  std::vector<QByteArray> storage_;
  std::vector<char*> pointers_;
};

// In the child between fork and exec: only async-signal-safe calls. in_fd and
// out_fd are the child's ends of the pipes, or -1 for /dev/null.
[[noreturn]] void exec_child(const char* path, char* const* argv, char* const* envp, int error_fd,
                             int in_fd, int out_fd, const char* working_directory,
                             pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The parent may have died before prctl took effect, and then no death signal would ever come. A
  // changed parent id reveals this.
  if (::getppid() != parent) ::_exit(127);
  const int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd < 0) ::_exit(127);
  ::dup2(in_fd >= 0 ? in_fd : null_fd, STDIN_FILENO);
  ::dup2(out_fd >= 0 ? out_fd : null_fd, STDOUT_FILENO);
  ::dup2(error_fd, STDERR_FILENO);
  // This precedes execve, so a relative program path is resolved from the new directory.
  if (working_directory != nullptr && ::chdir(working_directory) != 0) ::_exit(127);
  // Must follow the dup2 calls: the pipe ends and the error file are closed here too, and survive
  // only as descriptors 0 to 2. The loop serves where the close_range call fails, as on a kernel
  // that lacks it.
  if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
    for (int fd = 3; fd < 65536; ++fd) ::close(fd);
  }
  ::execve(path, argv, envp);
  ::_exit(127);
}

}  // namespace

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::start(const QString& program, const QStringList& arguments,
                         const QProcessEnvironment& environment, QString* error, Stdio stdio,
                         const QString& working_directory) {
  // Ends a program started earlier, so that one object has at most one child at a time.
  stop();
  command_line_ = program + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
  exit_status_ = -1;
  const QString path = program.contains(QLatin1Char('/'))
                           ? program
                           : QStandardPaths::findExecutable(program);
  if (path.isEmpty()) {
    *error = QStringLiteral("%1 is not installed (not found on PATH)").arg(program);
    return false;
  }
  error_output_ = std::make_unique<QTemporaryFile>();
  if (!error_output_->open()) {
    *error = QStringLiteral("cannot make a file for the standard error of %1").arg(program);
    return false;
  }

  // The parent's ends are close-on-exec, so that no later child inherits them.
  int input_pipe[2] = {-1, -1};
  // With Stdio::null these stay at -1, which exec_child() turns into /dev/null.
  int output_pipe[2] = {-1, -1};
  if (stdio == Stdio::pipes &&
      (::pipe2(input_pipe, O_CLOEXEC) != 0 || ::pipe2(output_pipe, O_CLOEXEC) != 0)) {
    *error = QStringLiteral("cannot make pipes for %1").arg(program);
    return false;
  }

  // Everything the child needs is converted before the fork, since allocating between fork and
  // exec could block on a lock that another thread held at that moment.
  const QByteArray path_bytes = path.toLocal8Bit();
  const QByteArray directory_bytes = working_directory.toLocal8Bit();
  CStringArray argv(QStringList{path} + arguments);
  CStringArray envp(environment.toStringList());
  const int error_fd = static_cast<int>(error_output_->handle());
  // The child shares this open file (and its offset) with the test. Appending,
  // its writes land at the end whatever the test's reads do to the offset;
  // and the test reads through a file of its own (error_output()), never moving it.
  ::fcntl(error_fd, F_SETFL, ::fcntl(error_fd, F_GETFL) | O_APPEND);
  // Must be read before the fork: the child compares it with getppid().
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    *error = QStringLiteral("cannot fork for %1: %2")
                 .arg(program, QString::fromLocal8Bit(strerror(errno)));
    return false;
  }
  // The child never returns from this call. A failed chdir or execve therefore does not make
  // start() return false; it shows later as exit status 127.
  if (pid == 0) {
    exec_child(path_bytes.constData(), argv.data(), envp.data(), error_fd, input_pipe[0],
               output_pipe[1], working_directory.isEmpty() ? nullptr : directory_bytes.constData(),
               parent);
  }
  pid_ = pid;
  // The parent must drop the child's ends. If it kept the write end of the output pipe, reading
  // would never meet the end of the output after the child has gone.
  if (stdio == Stdio::pipes) {
    ::close(input_pipe[0]);
    ::close(output_pipe[1]);
    input_fd_ = input_pipe[1];
    output_fd_ = output_pipe[0];
  }
  return true;
}

// Once the child is reaped, this returns the stored status at once. The value is not the plain
// exit code: an exit with 3 arrives as 768, to be read with WEXITSTATUS.
int ChildProcess::wait(int timeout_ms) {
  if (pid_ > 0 && !reap(timeout_ms)) return -1;
  return exit_status_;
}

void ChildProcess::close_pipes() {
  if (input_fd_ >= 0) ::close(input_fd_);
  if (output_fd_ >= 0) ::close(output_fd_);
  // Resetting the numbers keeps a second call from closing an unrelated file that has since been
  // given the same descriptor.
  input_fd_ = -1;
  output_fd_ = -1;
}

QByteArray ChildProcess::error_output() {
  if (error_output_ == nullptr) return {};
  QFile written(error_output_->fileName());
  if (!written.open(QIODevice::ReadOnly)) return {};
  return written.readAll();
}

// Polls every 5 ms until the deadline; a timeout of 0 checks once. A waitpid error other than
// EINTR also counts as ended, since waiting longer for such a process would gain nothing.
bool ChildProcess::reap(int timeout_ms) {
  const QDeadlineTimer deadline(timeout_ms);
  for (;;) {
    int status = 0;
    const pid_t result = ::waitpid(pid_, &status, WNOHANG);
    if (result == pid_ || (result < 0 && errno != EINTR)) {
      exit_status_ = status;
      // From here the system may give the id to another process, so it must not be signalled
      // again.
      pid_ = -1;
      return true;
    }
    if (deadline.hasExpired()) return false;
    QThread::msleep(5);
  }
}

// Not a mere query: if the child has ended, this reaps it and stores its status for wait() and
// describe().
bool ChildProcess::running() { return pid_ > 0 && !reap(0); }

void ChildProcess::signal(int signal_number) {
  // A child that has not been reaped keeps its id, so after this check the signal cannot reach a
  // stranger.
  if (running()) ::kill(pid_, signal_number);
}

// Closing the pipes first gives a child that reads its input the end of file. With both reaps
// running to their limit, this blocks for about four seconds.
void ChildProcess::stop() {
  close_pipes();
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  if (!reap(2000)) {
    ::kill(pid_, SIGKILL);
    reap(2000);
  }
}

QString ChildProcess::describe() {
  QString text = command_line_;
  // A status of 0 or more means the child was reaped: 256 reads as "ended with status 1", 9 as
  // "ended by signal 9".
  if (pid_ <= 0 && exit_status_ >= 0) {
    if (WIFEXITED(exit_status_)) {
      text += QStringLiteral(" (ended with status %1)").arg(WEXITSTATUS(exit_status_));
    } else if (WIFSIGNALED(exit_status_)) {
      text += QStringLiteral(" (ended by signal %1)").arg(WTERMSIG(exit_status_));
    }
  }
  if (error_output_ != nullptr) {
    const QByteArray written = error_output();
    if (!written.isEmpty()) {
      text += QStringLiteral("; its standard error: %1").arg(QString::fromLocal8Bit(written));
    }
  }
  return text;
}
