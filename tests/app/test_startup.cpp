// SPDX-License-Identifier: GPL-3.0-or-later
// The real executable, started in a folder of its own: a start-up that fails
// prints one line and reports failure; a start-up without a capture device
// points to the demo on standard output.
#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestStartup : public QObject {
  Q_OBJECT

 private slots:
  void failed_start_up_prints_one_line_and_exits_1_data();
  void failed_start_up_prints_one_line_and_exits_1();
  void without_a_capture_device_hints_at_the_demo_once();
};

void TestStartup::failed_start_up_prints_one_line_and_exits_1_data() {
  QTest::addColumn<QByteArray>("settings");
  QTest::addColumn<QString>("detail");  // a piece of what the line must say
  QTest::newRow("second header")
      << QByteArray("[GUI_CONFIG]\nx_pos = 1\n[GUI_CONFIG]\n") << QString("GUI_CONFIG");
  QTest::newRow("line without delimiter")
      << QByteArray("[GUI_CONFIG]\nx_pos 100\n") << QString("x_pos 100");
  QTest::newRow("entry before the first header")
      << QByteArray("x_pos = 100\n[GUI_CONFIG]\n") << QString("x_pos = 100");
  QTest::newRow("byte-order mark")
      << QByteArray("\xef\xbb\xbf[GUI_CONFIG]\nx_pos = 100\n") << QString("GUI_CONFIG");
  QTest::newRow("not UTF-8") << QByteArray("[GUI_CONFIG]\nx_pos = \xff\xfe\n") << QString();
}

void TestStartup::failed_start_up_prints_one_line_and_exits_1() {
  QFETCH(QByteArray, settings);
  QFETCH(QString, detail);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QFile file(dir.filePath("FIRcfg.ini"));
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(settings);
  file.close();

  QProcess app;
  app.setWorkingDirectory(dir.path());
  // Qt warns on standard error when it has no runtime folder; give it one, so
  // that only the program's own line is there.
  QTemporaryDir runtime_dir;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_RUNTIME_DIR", runtime_dir.path());
  app.setProcessEnvironment(env);
  app.start(QStringLiteral(OSTREL_BANDPASS_EXE), {});
  QVERIFY2(app.waitForFinished(60000), "the program did not end");
  const QString err = QString::fromUtf8(app.readAllStandardError());
  QCOMPARE(app.exitStatus(), QProcess::NormalExit);
  QCOMPARE(app.exitCode(), 1);
  QVERIFY2(err.startsWith("An unhandled error occurred: "), qPrintable(err));
  QVERIFY2(err.endsWith('\n') && err.count('\n') == 1, qPrintable(err));
  QVERIFY2(err.contains(detail), qPrintable(err));
  QVERIFY(app.readAllStandardOutput().isEmpty());
  // Nothing was saved: the file is as it was.
  QVERIFY(file.open(QIODevice::ReadOnly));
  QCOMPARE(file.readAll(), settings);
}

void TestStartup::without_a_capture_device_hints_at_the_demo_once() {
  // The test's environment lists no device: ALSA has one PCM that cannot open and
  // there is no JACK server.
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QTemporaryDir runtime_dir;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_RUNTIME_DIR", runtime_dir.path());
  QProcess app;
  app.setWorkingDirectory(dir.path());
  app.setProcessEnvironment(env);
  app.start(QStringLiteral(OSTREL_BANDPASS_EXE), {});
  QVERIFY2(app.waitForStarted(), qPrintable(app.errorString()));

  // The hint comes once the window is shown; the program then runs on until it
  // is stopped.
  QByteArray out;
  const QDeadlineTimer deadline(60000);
  while (!out.contains('\n') && app.state() == QProcess::Running &&
         app.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
    out += app.readAllStandardOutput();
  }
  QVERIFY2(app.state() == QProcess::Running,
           qPrintable("the program ended: " + QString::fromUtf8(app.readAllStandardError())));
  app.terminate();
  QVERIFY(app.waitForFinished(10000));
  out += app.readAllStandardOutput();
  QCOMPARE(out.count('\n'), 1);
  QVERIFY2(out.startsWith("No capture device found.") && out.contains("`make demo`") &&
               out.contains("private sound server"),
           out.constData());
}

QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
