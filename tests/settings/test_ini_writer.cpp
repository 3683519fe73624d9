// SPDX-License-Identifier: GPL-3.0-or-later
// The INI writer: the layout of its text and how values are written.
#include "settings/ini_writer.h"

#include <QTest>

using ostrel::IniWriter;

namespace {

// Expected texts are spelled with "\n" and take the platform's line ending here, so one table
// serves each platform; where the ending is "\n" itself, the text comes back unchanged.
QString with_platform_endings(QString text) {
  return text.replace(u'\n', ostrel::platform_line_ending());
}

}  // namespace

class TestIniWriter : public QObject {
  Q_OBJECT

 private slots:
  void layout();
  void escape_value_data();
  void escape_value();
};

void TestIniWriter::layout() {
  IniWriter writer;
  QCOMPARE(writer.text(), QString());
  writer.add_section("S");
  writer.add_entry("a", "1");
  writer.add_entry("empty", "");
  writer.add_section("T");
  writer.add_entry("b", "two words");
  // Each section closes with an empty line, the last one too, and an empty value keeps the blank
  // after its equals sign.
  QCOMPARE(writer.text(), with_platform_endings("[S]\na = 1\nempty = \n\n[T]\nb = two words\n\n"));
}

void TestIniWriter::escape_value_data() {
  QTest::addColumn<QString>("value");
  QTest::addColumn<QString>("written");  // with "\n" standing for the platform's line ending

  QTest::newRow("plain") << "Mic A" << "Mic A";
  QTest::newRow("empty") << "" << "";
  QTest::newRow("percent") << "50% Mic" << "50%% Mic";
  QTest::newRow("reference-like") << "%(x)s" << "%%(x)s";
  QTest::newRow("LF") << "a\nb" << "a\n\tb";
  QTest::newRow("CR LF") << "a\r\nb" << "a\n\tb";
  QTest::newRow("CR") << "a\rb" << "a\n\tb";
  QTest::newRow("empty line inside") << "a\n\nb" << "a\n\t\n\tb";
  // The first CR is a break of its own and CR LF together are one more, so two breaks come out;
  // the tab after each marks the next line as a continuation, even an empty one.
  QTest::newRow("CR then LF twice") << "a\r\r\nb" << "a\n\t\n\tb";
  QTest::newRow("delimiters and comment signs stay") << "=:#;[x]" << "=:#;[x]";
}

void TestIniWriter::escape_value() {
  QFETCH(QString, value);
  QFETCH(QString, written);
  QCOMPARE(IniWriter::escape_value(value), with_platform_endings(written));
}

// The guiless main needs no display.
QTEST_GUILESS_MAIN(TestIniWriter)
#include "test_ini_writer.moc"
