// SPDX-License-Identifier: GPL-3.0-or-later
// The three filter fields: the checks and their order, the readers' refusals
// and the refusal texts.
#include <QTest>
#include <optional>
#include <vector>

#include "refusal_names.h"
#include "settings/filter_fields.h"

using ostrel::BandpassDesign;
using ostrel::DesignRefusal;

// Makes the optional refusal known to Qt's meta-type system, so that addColumn in fields_data()
// and QFETCH in fields() can carry it as a table column.
Q_DECLARE_METATYPE(std::optional<DesignRefusal>)

namespace {}  // namespace

// Qt Test pairs each slot with the slot of the same name ending in _data and runs it once for each
// row of that table. One pair drives the design from the three texts and the rate, through both
// the QString and the UTF-8 overloads; the other compares the wording of a refusal in both string
// types. The slots share no state, so a row can be added or run alone.
class TestFilterFields : public QObject {
  Q_OBJECT

 private slots:
  void fields_data();
  void fields();
  void refusal_texts_data();
  void refusal_texts();
};

// The values streamed into a row must follow the order and types of the columns below, because Qt
// Test matches them by position. A refused row expects 0 coefficients, so a refusal must leave the
// design empty.
void TestFilterFields::fields_data() {
  QTest::addColumn<QString>("low");
  QTest::addColumn<QString>("high");
  QTest::addColumn<QString>("taps");
  QTest::addColumn<qint64>("rate");
  QTest::addColumn<std::optional<DesignRefusal>>("refusal");
  QTest::addColumn<int>("num_coeffs");

  // An empty optional stands for a design that was not refused.
  const std::optional<DesignRefusal> designed;
  const std::optional<DesignRefusal> value = DesignRefusal::value;
  const std::optional<DesignRefusal> order = DesignRefusal::order;
  const std::optional<DesignRefusal> half_rate = DesignRefusal::half_rate;

  QTest::newRow("placeholders") << "200"
                                << "2000"
                                << "101" << qint64{48000} << designed << 101;
  // An even number of taps is not refused but raised to the next odd one: 100 gives 101, 4 gives
  // 5, 10000 gives 10001 and 0 gives 1.
  QTest::newRow("even taps raised") << "200"
                                    << "2000"
                                    << "100" << qint64{48000} << designed << 101;
  // The digits spell 200, 2000 and 101. High mixes an ASCII 2 with Arabic-Indic zeros, and the
  // blanks around low and taps are not ASCII, so both the trimming and the digit reading must work
  // on Unicode.
  QTest::newRow("Arabic-Indic digits, no-break spaces")
      << QString::fromUtf8("\u00a0\u0662\u0660\u0660") << QString::fromUtf8("2\u0660\u0660\u0660")
      << QString::fromUtf8("\u0661\u0660\u0661\u2003") << qint64{48000} << designed << 101;
  // Low is above high on purpose. Unreadable taps would give the value refusal first, so getting
  // the order refusal proves that the fullwidth 101 was read as a number.
  QTest::newRow("fullwidth taps refused only by the order")
      << "2000"
      << "200" << QString::fromUtf8("\uff11\uff10\uff11") << qint64{48000} << order << 0;
  QTest::newRow("replacement character in taps")
      << "200"
      << "2000" << QString::fromUtf8("10\ufffd") << qint64{48000} << value << 0;
  QTest::newRow("taps 4") << "200"
                          << "2000"
                          << "4" << qint64{48000} << designed << 5;
  QTest::newRow("taps 1") << "200"
                          << "2000"
                          << "1" << qint64{48000} << designed << 1;
  QTest::newRow("taps 0") << "200"
                          << "2000"
                          << "0" << qint64{48000} << designed << 1;
  QTest::newRow("taps 10000") << "200"
                              << "2000"
                              << "10000" << qint64{48000} << designed << 10001;
  // The frequencies accept an exponent, while the row "taps 1e2" below shows that the taps do not.
  QTest::newRow("high 2e3") << "200"
                            << "2e3"
                            << "101" << qint64{48000} << designed << 101;
  QTest::newRow("just below half rate") << "200"
                                        << "23999.99"
                                        << "101" << qint64{48000} << designed << 101;
  // Half of 11025 is 5512.5, so 5512 still passes. Halving in whole numbers would give 5512 and
  // wrongly refuse this row.
  QTest::newRow("odd rate") << "100"
                            << "5512"
                            << "31" << qint64{11025} << designed << 31;

  // From here on come the value refusals. An empty text counts as unreadable, not as zero.
  QTest::newRow("all empty") << ""
                             << ""
                             << "" << qint64{48000} << value << 0;
  QTest::newRow("taps empty") << "200"
                              << "2000"
                              << "" << qint64{48000} << value << 0;
  QTest::newRow("low 200,5") << "200,5"
                             << "2000"
                             << "101" << qint64{48000} << value << 0;
  // Taps must be written as a whole number; even a fraction of zero makes the text unreadable.
  QTest::newRow("taps 101.0") << "200"
                              << "2000"
                              << "101.0" << qint64{48000} << value << 0;
  QTest::newRow("taps 1e2") << "200"
                            << "2000"
                            << "1e2" << qint64{48000} << value << 0;
  // Low is above high here too, yet value wins: all three texts must be readable before the
  // numbers are compared. The next row shows the same against the half rate check.
  QTest::newRow("unreadable taps before order") << "2000"
                                                << "200"
                                                << "many" << qint64{48000} << value << 0;
  QTest::newRow("unreadable taps before half rate") << "200"
                                                    << "30000"
                                                    << "x" << qint64{48000} << value << 0;
  // Zero is readable but not a usable low cutoff. This check comes late: with high at 30000, the
  // row "half rate before low 0" gets the half rate refusal instead.
  QTest::newRow("low 0") << "0"
                         << "2000"
                         << "101" << qint64{48000} << value << 0;
  QTest::newRow("low negative") << "-5"
                                << "2000"
                                << "101" << qint64{48000} << value << 0;
  // Minus infinity is below 2000 and so passes the order check; it is refused for not being
  // positive.
  QTest::newRow("low -inf") << "-inf"
                            << "2000"
                            << "101" << qint64{48000} << value << 0;
  // A comparison with NaN is false whichever way it is written, so a check phrased the wrong way
  // round would let it through. Both NaN rows pin the value refusal.
  QTest::newRow("low nan") << "nan"
                           << "2000"
                           << "101" << qint64{48000} << value << 0;
  QTest::newRow("high NaN") << "200"
                            << "NaN"
                            << "101" << qint64{48000} << value << 0;
  QTest::newRow("taps -3") << "200"
                           << "2000"
                           << "-3" << qint64{48000} << value << 0;
  // Rounding up to odd must not rescue a negative count: -2 would become -1, which is still no
  // filter length.
  QTest::newRow("taps -2") << "200"
                           << "2000"
                           << "-2" << qint64{48000} << value << 0;
  QTest::newRow("taps above the limit") << "200"
                                        << "2000"
                                        << "1048578" << qint64{48000} << value << 0;
  // This is the largest qint64, and the next row is one more, which no longer fits. Both must end
  // in the same refusal, so an overflow may not wrap round into an accepted count.
  QTest::newRow("taps far above the limit") << "200"
                                            << "2000"
                                            << "9223372036854775807" << qint64{48000} << value << 0;
  QTest::newRow("taps beyond int64") << "200"
                                     << "2000"
                                     << "9223372036854775808" << qint64{48000} << value << 0;

  // Low must be strictly less than high, so equal cutoffs are refused as well.
  QTest::newRow("low equals high") << "2000"
                                   << "2000"
                                   << "101" << qint64{48000} << order << 0;
  QTest::newRow("low above high") << "2000"
                                  << "200"
                                  << "101" << qint64{48000} << order << 0;
  // Both are above 24000, but the order is checked before the half rate.
  QTest::newRow("both above half rate, reversed") << "40000"
                                                  << "30000"
                                                  << "101" << qint64{48000} << order << 0;
  QTest::newRow("low inf") << "inf"
                           << "2000"
                           << "101" << qint64{48000} << order << 0;
  // A number too large for a double behaves like infinity rather than like unreadable text: it
  // gets the order refusal as low and the half rate refusal as high.
  QTest::newRow("low overflow") << "1e999"
                                << "2000"
                                << "101" << qint64{48000} << order << 0;
  // -3 is readable, so the reading step passes; the range of the taps is looked at only after the
  // order.
  QTest::newRow("order before the taps check") << "2000"
                                               << "200"
                                               << "-3" << qint64{48000} << order << 0;

  // The limit itself is refused: 48000 / 2 is 24000, and high must be below it. The row "just
  // below half rate" covers the accepted side.
  QTest::newRow("high at half rate") << "200"
                                     << "24000"
                                     << "101" << qint64{48000} << half_rate << 0;
  QTest::newRow("both above half rate") << "30000"
                                        << "40000"
                                        << "101" << qint64{48000} << half_rate << 0;
  QTest::newRow("high inf") << "200"
                            << "inf"
                            << "101" << qint64{48000} << half_rate << 0;
  QTest::newRow("high overflow") << "200"
                                 << "1e999"
                                 << "101" << qint64{48000} << half_rate << 0;
  QTest::newRow("half rate before low 0") << "0"
                                          << "30000"
                                          << "101" << qint64{48000} << half_rate << 0;
  QTest::newRow("half rate at 11025") << "200"
                                      << "5512.5"
                                      << "101" << qint64{11025} << half_rate << 0;
  // With a rate of 0 the half rate is 0 too, so no positive high cutoff can be below it.
  QTest::newRow("rate 0") << "200"
                          << "2000"
                          << "101" << qint64{0} << half_rate << 0;
}

// Runs one row through the QString design, then through the std::string design, and holds both to
// the same expectations.
void TestFilterFields::fields() {
  QFETCH(QString, low);
  QFETCH(QString, high);
  QFETCH(QString, taps);
  QFETCH(qint64, rate);
  QFETCH(std::optional<DesignRefusal>, refusal);
  QFETCH(int, num_coeffs);

  const BandpassDesign design = ostrel::design_bandpass_from_texts(low, high, taps, rate);
  QVERIFY2(design.refusal == refusal,
           qPrintable(QStringLiteral("got %1, expected %2")
                          .arg(refusal_name(design.refusal), refusal_name(refusal))));
  // QCOMPARE needs both sides to have the same type, hence the cast. It also leaves the test on a
  // mismatch, which keeps front() below from being called on an empty list.
  QCOMPARE(design.coeffs.size(), static_cast<std::size_t>(num_coeffs));
  // A single tap passes the signal through unchanged: its one coefficient is 1, and there is no
  // filter state to start from.
  if (num_coeffs == 1) {
    QCOMPARE(design.coeffs.front(), 1.0);
    QVERIFY(ostrel::steady_state(design.coeffs).empty());
  }

  // ostrel-render's design, on the same texts as UTF-8, without Qt: the same
  // refusal, the same fields blamed and the very same coefficients.
  const QByteArray low_utf8 = low.toUtf8();
  const QByteArray high_utf8 = high.toUtf8();
  const QByteArray taps_utf8 = taps.toUtf8();
  const BandpassDesign plain = ostrel::design_bandpass_from_texts(
      low_utf8.toStdString(), high_utf8.toStdString(), taps_utf8.toStdString(), rate);
  QVERIFY2(plain.refusal == refusal,
           qPrintable(QStringLiteral("UTF-8 design: got %1, expected %2")
                          .arg(refusal_name(plain.refusal), refusal_name(refusal))));
  // The comparison is exact on purpose, unlike QCOMPARE on doubles, which allows a small relative
  // difference.
  QVERIFY(plain.coeffs == design.coeffs);
  // The refusal may be dereferenced only when there is one. The two overloads are compared with
  // each other, so this checks that they agree, not which fields they blame.
  if (refusal) {
    const ostrel::FilterNumbers numbers = ostrel::read_filter_numbers(
        low_utf8.toStdString(), high_utf8.toStdString(), taps_utf8.toStdString());
    QVERIFY(ostrel::refused_fields(*refusal, numbers, rate) ==
            ostrel::refused_fields(*refusal, low, high, taps, rate));
  }
}

// The refusal travels as an int and is cast back in refusal_texts(). The rate matters only to the
// half rate text, which shows rate / 2 with one decimal: 11025 gives 5512.5 and 48000 gives
// 24000.0.
void TestFilterFields::refusal_texts_data() {
  QTest::addColumn<int>("refusal");
  QTest::addColumn<qint64>("rate");
  QTest::addColumn<QString>("text");

  QTest::newRow("value") << static_cast<int>(DesignRefusal::value) << qint64{48000}
                         << "Please enter valid numeric values for filter frequencies and taps.";
  QTest::newRow("order") << static_cast<int>(DesignRefusal::order) << qint64{48000}
                         << "Low cutoff frequency must be less than high cutoff frequency.";
  QTest::newRow("half rate 48000") << static_cast<int>(DesignRefusal::half_rate) << qint64{48000}
                                   << "Frequencies must be below the Nyquist rate (24000.0 Hz).";
  QTest::newRow("half rate 44100") << static_cast<int>(DesignRefusal::half_rate) << qint64{44100}
                                   << "Frequencies must be below the Nyquist rate (22050.0 Hz).";
  QTest::newRow("half rate 11025") << static_cast<int>(DesignRefusal::half_rate) << qint64{11025}
                                   << "Frequencies must be below the Nyquist rate (5512.5 Hz).";
  QTest::newRow("half rate 0") << static_cast<int>(DesignRefusal::half_rate) << qint64{0}
                               << "Frequencies must be below the Nyquist rate (0.0 Hz).";
  QTest::newRow("half rate 192000") << static_cast<int>(DesignRefusal::half_rate) << qint64{192000}
                                    << "Frequencies must be below the Nyquist rate (96000.0 Hz).";
}

// The QString text and the std::string message are held to one expected wording, so changing
// either alone fails here.
void TestFilterFields::refusal_texts() {
  QFETCH(int, refusal);
  QFETCH(qint64, rate);
  QFETCH(QString, text);
  QCOMPARE(ostrel::refusal_text(static_cast<DesignRefusal>(refusal), rate), text);
  QCOMPARE(
      QString::fromStdString(ostrel::refusal_message(static_cast<DesignRefusal>(refusal), rate)),
      text);
}

// Runs the slots under a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestFilterFields)
#include "test_filter_fields.moc"
