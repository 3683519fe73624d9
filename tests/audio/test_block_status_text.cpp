// SPDX-License-Identifier: GPL-3.0-or-later
#include <portaudio.h>

#include <QObject>
#include <QString>
#include <QTest>

#include "audio/client/block_status_text.h"

// Checks the text that status_line makes from PortAudio callback flags and a number of blocks.
// Each data row pairs the two inputs with the exact line expected, and the test compares whole
// strings, so prefix, order and spacing all matter.
class TestBlockStatusText : public QObject {
  Q_OBJECT

 private slots:
  void status_line_format_data();
  void status_line_format();
};

void TestBlockStatusText::status_line_format_data() {
  QTest::addColumn<qulonglong>("flags");
  QTest::addColumn<qulonglong>("blocks");
  QTest::addColumn<QString>("line");

  QTest::newRow("none") << qulonglong{0} << qulonglong{0} << QString();
  // 0x100 lies outside the five PortAudio flags, so even with a block counted there is nothing to
  // name and the line stays empty.
  QTest::newRow("unknown bit only") << qulonglong{0x100} << qulonglong{1} << QString();
  QTest::newRow("input underflow") << qulonglong{paInputUnderflow} << qulonglong{1}
                                   << "Stream callback status: paInputUnderflow";
  QTest::newRow("input overflow") << qulonglong{paInputOverflow} << qulonglong{1}
                                  << "Stream callback status: paInputOverflow";
  QTest::newRow("output underflow") << qulonglong{paOutputUnderflow} << qulonglong{1}
                                    << "Stream callback status: paOutputUnderflow";
  QTest::newRow("output overflow") << qulonglong{paOutputOverflow} << qulonglong{1}
                                   << "Stream callback status: paOutputOverflow";
  QTest::newRow("priming output") << qulonglong{paPrimingOutput} << qulonglong{1}
                                  << "Stream callback status: paPrimingOutput";
  QTest::newRow("two flags, one block")
      << qulonglong{paInputOverflow | paOutputUnderflow} << qulonglong{1}
      << "Stream callback status: paInputOverflow paOutputUnderflow";
  // Names follow the order of the bits, from 0x1 to 0x10, and the unknown bit adds no word. The
  // count appears here for 7 blocks, while the rows with one block leave it out.
  QTest::newRow("all, with an unknown bit, in 7 blocks")
      << qulonglong{paInputUnderflow | paInputOverflow | paOutputUnderflow | paOutputOverflow |
                    paPrimingOutput | 0x100}
      << qulonglong{7}
      << "Stream callback status: paInputUnderflow paInputOverflow paOutputUnderflow "
         "paOutputOverflow paPrimingOutput (7 blocks)";
}

void TestBlockStatusText::status_line_format() {
  QFETCH(qulonglong, flags);
  QFETCH(qulonglong, blocks);
  QFETCH(QString, line);
  // The cast matters where unsigned long is narrower than qulonglong: the braces would reject the
  // implicit narrowing.
  const std::string got = ostrel::status_line({static_cast<unsigned long>(flags), blocks});
  QCOMPARE(QString::fromStdString(got), line);
}

QTEST_GUILESS_MAIN(TestBlockStatusText)
#include "test_block_status_text.moc"
