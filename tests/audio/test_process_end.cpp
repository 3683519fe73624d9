// SPDX-License-Identifier: GPL-3.0-or-later
// The end of a process whose call into a library never returned: its status,
// its standard output flushed, and no clean-up at exit run beside the call.
#include <QProcess>
#include <QTest>

class TestProcessEnd : public QObject {
  Q_OBJECT

 private slots:
  void ends_with_its_status_data();
  void ends_with_its_status();
};

void TestProcessEnd::ends_with_its_status_data() {
  QTest::addColumn<QString>("call");
  QTest::addColumn<QByteArray>("output");
  // exit() runs the handlers before it flushes the buffered line.
  QTest::newRow("every call finished: the clean-up at exit runs")
      << QStringLiteral("finished") << QByteArray("clean-up ran\nsettings saved\n");
  QTest::newRow("a call still running: ended at once, output flushed")
      << QStringLiteral("stuck") << QByteArray("settings saved\n");
}

void TestProcessEnd::ends_with_its_status() {
  QFETCH(QString, call);
  QFETCH(QByteArray, output);
  QProcess child;
  child.start(QStringLiteral(OSTREL_PROCESS_END_CHILD), {call});
  QVERIFY2(child.waitForFinished(30000), "the process did not end");
  QCOMPARE(child.exitStatus(), QProcess::NormalExit);
  QCOMPARE(child.exitCode(), 3);
  QCOMPARE(child.readAllStandardOutput(), output);
  QCOMPARE(child.readAllStandardError(), QByteArray());
}

QTEST_GUILESS_MAIN(TestProcessEnd)
#include "test_process_end.moc"
