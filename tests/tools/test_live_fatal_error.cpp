// SPDX-License-Identifier: GPL-3.0-or-later
// ostrel-live's exception boundary. In process: the one line for each kind of
// exception. ostrel-live under a memory limit set in the child, and a small
// program with ostrel-live's terminate handler (a thread whose stack does not
// fit in the address space, an exception that escapes a thread, a terminate
// without one): each ends with that one line and exit status 1, never with
// abort()'s SIGABRT and core dump.
#include "live/fatal_error.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <new>
#include <stdexcept>
#include <system_error>

namespace {

QString line_for(std::exception_ptr error) {
  int fds[2];
  if (::pipe(fds) != 0) return QStringLiteral("(no pipe)");
  ostrel::live::write_fatal_error_line(fds[1], error);
  ::close(fds[1]);
  QByteArray bytes;
  char buffer[256];
  ssize_t count = 0;
  while ((count = ::read(fds[0], buffer, sizeof buffer)) > 0) bytes.append(buffer, count);
  ::close(fds[0]);
  return QString::fromUtf8(bytes);
}

template <typename Exception>
std::exception_ptr thrown(Exception exception) {
  return std::make_exception_ptr(std::move(exception));
}

// A limit of `kib` KiB, as the shell's ulimit takes it.
void limit(int resource, rlim_t kib) {
  const rlimit value{kib * 1024, kib * 1024};
  ::setrlimit(resource, &value);
}

}  // namespace

class TestLiveFatalError : public QObject {
  Q_OBJECT

 private slots:
  void one_line_data();
  void one_line();
  void limits_end_with_one_line_and_exit_1_data();
  void limits_end_with_one_line_and_exit_1();
};

void TestLiveFatalError::one_line_data() {
  QTest::addColumn<std::exception_ptr>("error");
  QTest::addColumn<QString>("line");
  QTest::newRow("out of memory") << thrown(std::bad_alloc()) << "ostrel-live: out of memory\n";
  QTest::newRow("a thread that cannot start")
      << thrown(std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)))
      << "ostrel-live: a thread could not be started: Resource temporarily unavailable\n";
  QTest::newRow("another system error")
      << thrown(std::system_error(std::make_error_code(std::errc::permission_denied), "open"))
      << "ostrel-live: unexpected error: open: Permission denied\n";
  QTest::newRow("a text over two lines stays one")
      << thrown(std::runtime_error("first\nsecond")) << "ostrel-live: unexpected error: first\n";
  QTest::newRow("not a std::exception") << thrown(42)
                                        << "ostrel-live: unexpected error of an unknown kind\n";
  QTest::newRow("terminate without an exception")
      << std::exception_ptr()
      << "ostrel-live: internal error: the program ended without an exception to report\n";
}

void TestLiveFatalError::one_line() {
  QFETCH(std::exception_ptr, error);
  QFETCH(QString, line);
  QCOMPARE(line_for(error), line);
}

void TestLiveFatalError::limits_end_with_one_line_and_exit_1_data() {
  QTest::addColumn<QString>("program");
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<qint64>("address_space_kib");  // 0: as it is
  QTest::addColumn<qint64>("stack_kib");          // 0: as it is
  QTest::addColumn<QString>("line");
  const QString live = QStringLiteral(OSTREL_LIVE_EXE);
  const QString child = QStringLiteral(FATAL_ERROR_CHILD_EXE);
  // The settings file is read whole before anything else that is large; 1 GiB
  // of it (a sparse file) cannot be held in 500 MB.
  QTest::newRow("ostrel-live, out of memory: a settings file larger than the memory")
      << live << QStringList{"--settings", "huge.ini"} << qint64{500000} << qint64{0}
      << "ostrel-live: out of memory\n";
  // glibc gives each new thread a stack the size of the stack limit: 400 MB of
  // it cannot be mapped within 300 MB, while the program's own memory can.
  QTest::newRow("a thread that cannot start, inside a noexcept function")
      << child << QStringList{"thread-in-noexcept"} << qint64{300000} << qint64{400000}
      << "ostrel-live: a thread could not be started: Resource temporarily unavailable\n";
  QTest::newRow("an exception that escapes a thread")
      << child << QStringList{"throw-in-thread"} << qint64{0} << qint64{0}
      << "ostrel-live: unexpected error: the thread's own failure\n";
  QTest::newRow("std::terminate without an exception")
      << child << QStringList{"terminate"} << qint64{0} << qint64{0}
      << "ostrel-live: internal error: the program ended without an exception to report\n";
}

void TestLiveFatalError::limits_end_with_one_line_and_exit_1() {
  QFETCH(QString, program);
  QFETCH(QStringList, arguments);
  QFETCH(qint64, address_space_kib);
  QFETCH(qint64, stack_kib);
  QFETCH(QString, line);

  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QFile huge(dir.filePath(QStringLiteral("huge.ini")));
  QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(qint64{1} << 30));
  huge.close();
  QFile settings(dir.filePath(QStringLiteral("FIRcfg.ini")));
  QVERIFY(settings.open(QIODevice::WriteOnly));
  settings.write("[FIR_CONFIG]\ninput_device_name = a\noutput_device_name = b\n"
                 "low_cutoff = 200\nhigh_cutoff = 2000\ntaps = 101\n");
  settings.close();

  QProcess live;
  live.setWorkingDirectory(dir.path());
  live.setChildProcessModifier([address_space_kib, stack_kib] {
    // No core file from a fault of this test's making.
    limit(RLIMIT_CORE, 0);
    if (stack_kib > 0) limit(RLIMIT_STACK, static_cast<rlim_t>(stack_kib));
    if (address_space_kib > 0) limit(RLIMIT_AS, static_cast<rlim_t>(address_space_kib));
  });
  live.start(program, arguments);
  QVERIFY2(live.waitForFinished(60000), "the program did not end within 60 s");
  const QString err = QString::fromUtf8(live.readAllStandardError());
  QVERIFY2(live.exitStatus() == QProcess::NormalExit,
           qPrintable(QStringLiteral("ended by a signal; standard error: %1").arg(err)));
  QVERIFY2(live.exitCode() == 1,
           qPrintable(QStringLiteral("exit %1; standard error: %2").arg(live.exitCode()).arg(err)));
  QCOMPARE(err, line);
}

QTEST_GUILESS_MAIN(TestLiveFatalError)
#include "test_live_fatal_error.moc"
