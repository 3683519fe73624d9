// SPDX-License-Identifier: GPL-3.0-or-later
// The readers of the filter fields: which texts are numbers and what they read as.
#include "settings/number_reader.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>

using ostrel::read_real;
using ostrel::read_whole;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// 17 significant digits tell any two doubles apart, so a message about a result that is wrong in
// its last bit still shows two different numbers. An empty optional shows as "refused".
QString show(std::optional<double> value) {
  return value ? QString::number(*value, 'g', 17) : QStringLiteral("refused");
}

QString show(std::optional<std::int64_t> value) {
  return value ? QString::number(*value) : QStringLiteral("refused");
}

// Code points above U+FFFF become two QChars: U+1D7D0 turns into a surrogate pair, which a reader
// has to join again before it can look up the digit.
QString from_ucs4(std::initializer_list<char32_t> points) {
  QString text;
  for (char32_t c : points) {
    text += QString::fromUcs4(&c, 1);
  }
  return text;
}

}  // namespace

class TestNumberReader : public QObject {
  Q_OBJECT

 private slots:
  void real_data();
  void real();
  void whole_data();
  void whole();
  void real_ignores_the_c_locale();
  void undecodable_bytes_data();
  void undecodable_bytes();
  void digits_and_blanks_as_qt_knows_them();
};

// Rows that are not readable carry 0.0 only to fill the column; real() looks at the expected value
// just for readable rows.
void TestNumberReader::real_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("readable");
  QTest::addColumn<double>("expected");

  QTest::newRow("plain") << "200" << true << 200.0;
  QTest::newRow("exponent") << "2e3" << true << 2000.0;
  QTest::newRow("capital exponent, signed") << "25E-1" << true << 2.5;
  QTest::newRow("fraction") << "5.25" << true << 5.25;
  QTest::newRow("trailing point") << "5." << true << 5.0;
  QTest::newRow("leading point") << ".5" << true << 0.5;
  QTest::newRow("leading zeros") << "0101" << true << 101.0;
  QTest::newRow("plus") << "+7" << true << 7.0;
  QTest::newRow("minus") << "-7.5" << true << -7.5;
  QTest::newRow("blanks around") << " \t200 \n" << true << 200.0;
  // U+00A0 and U+2003 are blanks outside ASCII, and both have to be dropped at the ends as a space
  // or tab is.
  QTest::newRow("no-break space and em space") << QString::fromUtf8("\u00a0200\u2003") << true
                                               << 200.0;
  // An underscore counts only between two digits, in the whole part, the fraction and the exponent
  // alike; the refused rows below cover it doubled, at either end, and next to a point or an "e".
  QTest::newRow("underscores") << "1_000_000" << true << 1e6;
  QTest::newRow("underscore in fraction") << "0.000_5" << true << 0.0005;
  QTest::newRow("underscore in exponent") << "1e1_0" << true << 1e10;
  QTest::newRow("inf") << "inf" << true << inf;
  QTest::newRow("Infinity") << "Infinity" << true << inf;
  QTest::newRow("-INF") << "-INF" << true << -inf;
  QTest::newRow("+iNfInItY blanks") << " +iNfInItY " << true << inf;
  // A number too large for a double is no refusal: it reads as infinity with its own sign.
  QTest::newRow("overflow") << "1e999" << true << inf;
  QTest::newRow("negative overflow") << "-1e999" << true << -inf;
  // A 1 and 400 zeros make 1e400, above the largest double of about 1.8e308, so overflow has to be
  // met without any exponent in the text.
  QTest::newRow("long overflow") << QString("1") + QString(400, '0') << true << inf;
  // This exponent has more digits than a 64-bit integer can hold. If it were gathered into an
  // integer without a limit, it could wrap around to a small or negative power and give a finite
  // result.
  QTest::newRow("huge exponent") << "1e99999999999999999999999" << true << inf;
  QTest::newRow("underflow") << "1e-999" << true << 0.0;
  QTest::newRow("huge negative exponent") << "5e-99999999999999999999999" << true << 0.0;
  // A zero mantissa decides the result before the exponent does: 0 times any power of ten stays 0
  // and must not become infinity.
  QTest::newRow("zero with huge exponent") << "0e99999999999999999999" << true << 0.0;
  // The smallest normal double is about 2.2e-308, so 1e-310 exists only as a subnormal; it must
  // keep that value and not drop to 0 as 1e-999 does.
  QTest::newRow("subnormal") << "1e-310" << true << 1e-310;
  // The edge just before overflow: rounding has to land on the largest finite double, not on
  // infinity.
  QTest::newRow("largest double") << "1.7976931348623157e308" << true
                                  << std::numeric_limits<double>::max();
  QTest::newRow("Arabic-Indic") << QString::fromUtf8("\u0662\u0660\u0660") << true << 200.0;
  QTest::newRow("Devanagari with point")
      << QString::fromUtf8("\u0968\u0966\u0966\u0966.\u096b") << true << 2000.5;
  QTest::newRow("fullwidth") << QString::fromUtf8("\uff11\uff12\uff13") << true << 123.0;
  // The script may change within one number: an ASCII 1, an Arabic-Indic 2 and an ASCII 3 make
  // 123.
  QTest::newRow("mixed scripts") << QString::fromUtf8("1\u06623") << true << 123.0;
  // U+1D7CE is the bold zero and U+1D7D0 the bold two, so this spells 200. Each digit takes two
  // QChars in the QString and four bytes in the UTF-8 text that real() tries afterwards.
  QTest::newRow("mathematical bold digits, outside the BMP")
      << from_ucs4({0x1D7D0, 0x1D7CE, 0x1D7CE}) << true << 200.0;
  QTest::newRow("Devanagari exponent") << QString::fromUtf8("2e\u0969") << true << 2000.0;

  QTest::newRow("empty") << "" << false << 0.0;
  QTest::newRow("blanks only") << "   " << false << 0.0;
  QTest::newRow("lone point") << "." << false << 0.0;
  QTest::newRow("lone sign") << "-" << false << 0.0;
  // A comma is neither a decimal separator nor a group separator; refusing it keeps "1,000" from
  // being read as 1 by one user's habit and as 1000 by another's.
  QTest::newRow("comma decimal") << "200,5" << false << 0.0;
  QTest::newRow("group separator") << "1,000" << false << 0.0;
  QTest::newRow("blank inside") << "1 000" << false << 0.0;
  QTest::newRow("unit") << "200 Hz" << false << 0.0;
  // The C library's strtod takes "0x10" as 16 and also knows "nan", so text handed to it unchecked
  // would pass here.
  QTest::newRow("hexadecimal") << "0x10" << false << 0.0;
  QTest::newRow("two points") << "1.2.3" << false << 0.0;
  QTest::newRow("two signs") << "+-1" << false << 0.0;
  QTest::newRow("double minus") << "--1" << false << 0.0;
  QTest::newRow("double underscore") << "1__0" << false << 0.0;
  QTest::newRow("leading underscore") << "_1" << false << 0.0;
  QTest::newRow("trailing underscore") << "1_" << false << 0.0;
  QTest::newRow("underscore before point") << "1_.5" << false << 0.0;
  QTest::newRow("underscore after point") << "1._5" << false << 0.0;
  QTest::newRow("underscore before exponent") << "1_e5" << false << 0.0;
  QTest::newRow("exponent without digits") << "1e" << false << 0.0;
  QTest::newRow("exponent with sign only") << "1e+" << false << 0.0;
  QTest::newRow("exponent without mantissa") << "e5" << false << 0.0;
  QTest::newRow("point and exponent only") << ".e5" << false << 0.0;
  // NaN is refused in any case and with either sign although infinity is accepted: it compares
  // unequal to everything, itself included, so range checks on it give misleading answers.
  QTest::newRow("nan") << "nan" << false << 0.0;
  QTest::newRow("NaN") << "NaN" << false << 0.0;
  QTest::newRow("+nan") << "+nan" << false << 0.0;
  QTest::newRow("-NAN") << "-NAN" << false << 0.0;
  QTest::newRow("infin") << "infin" << false << 0.0;
  QTest::newRow("infinityy") << "infinityy" << false << 0.0;
  // Only digits may come from other scripts. Letters and the decimal point have to be ASCII, as
  // this row and the next two show.
  QTest::newRow("fullwidth inf") << QString::fromUtf8("\uff49\uff4e\uff46") << false << 0.0;
  QTest::newRow("fullwidth full stop") << QString::fromUtf8("\uff15\uff0e\uff15") << false << 0.0;
  QTest::newRow("Arabic decimal separator") << QString::fromUtf8("\u0665\u066b\u0665") << false
                                            << 0.0;
  // Unicode files the superscript two under "other number" and the Roman numeral under "letter
  // number"; only the "decimal digit" category counts as a digit here.
  QTest::newRow("superscript two") << QString::fromUtf8("\u00b2") << false << 0.0;
  QTest::newRow("Roman numeral") << QString::fromUtf8("\u2167") << false << 0.0;
}

// Each row runs through both overloads, first on the QString and then on the same text as UTF-8
// bytes, so the two readers cannot drift apart unnoticed.
void TestNumberReader::real() {
  QFETCH(QString, text);
  QFETCH(bool, readable);
  QFETCH(double, expected);

  const std::optional<double> value = read_real(text);
  const QString expected_text =
      readable ? QString::number(expected, 'g', 17) : QStringLiteral("refused");
  const QByteArray message = QStringLiteral("read_real(\"%1\") gave %2, expected %3")
                                 .arg(text, show(value), expected_text)
                                 .toUtf8();
  // This comes before the value is looked at: a failed check returns from the function, so the
  // dereference below is reached only when the optional holds a number.
  QVERIFY2(value.has_value() == readable, message.constData());
  if (readable) {
    // The comparison is exact on purpose: "0.000_5" has to give the very double that the literal
    // 0.0005 gives, and infinity equals infinity. The sign of a zero goes unchecked, since 0.0
    // equals -0.0.
    QVERIFY2(*value == expected, message.constData());
  }
  // The reader that ostrel-render calls without Qt, on the same text as UTF-8.
  const QByteArray utf8 = text.toUtf8();
  // The view only borrows the bytes of utf8, which therefore has to outlive the call; the length
  // is passed along, so the reader gets the exact end of the text.
  const std::optional<double> plain =
      read_real(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
  const QByteArray plain_message = QStringLiteral("UTF-8 read_real(\"%1\") gave %2, expected %3")
                                       .arg(text, show(plain), expected_text)
                                       .toUtf8();
  QVERIFY2(plain.has_value() == readable, plain_message.constData());
  if (readable) {
    QVERIFY2(*plain == expected, plain_message.constData());
  }
}

void TestNumberReader::whole_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("readable");
  // The column is qint64, and each row spells its value as qint64{...} because Qt Test wants the
  // streamed type to match the column's exactly; a plain 101 would be an int and stop the test.
  QTest::addColumn<qint64>("expected");

  QTest::newRow("plain") << "101" << true << qint64{101};
  QTest::newRow("leading zeros") << "0101" << true << qint64{101};
  QTest::newRow("zero") << "0" << true << qint64{0};
  QTest::newRow("plus") << "+7" << true << qint64{7};
  QTest::newRow("minus odd") << "-3" << true << qint64{-3};
  QTest::newRow("minus even") << "-2" << true << qint64{-2};
  QTest::newRow("blanks around") << "  42\t" << true << qint64{42};
  QTest::newRow("underscores") << "10_001" << true << qint64{10001};
  QTest::newRow("five digits") << "99999" << true << qint64{99999};
  QTest::newRow("Arabic-Indic") << QString::fromUtf8("\u0661\u0660\u0661") << true << qint64{101};
  QTest::newRow("Devanagari") << QString::fromUtf8("\u0967\u0966\u0967") << true << qint64{101};
  QTest::newRow("fullwidth") << QString::fromUtf8("\uff11\uff10\uff11") << true << qint64{101};
  QTest::newRow("largest") << "9223372036854775807" << true
                           << std::numeric_limits<qint64>::max();
  // The magnitude 9223372036854775808 is one more than the largest positive value, so a reader
  // that gathers the digits as a positive number and negates it at the end would overflow here.
  QTest::newRow("smallest") << "-9223372036854775808" << true
                            << std::numeric_limits<qint64>::min();

  QTest::newRow("empty") << "" << false << qint64{0};
  QTest::newRow("blanks only") << " " << false << qint64{0};
  // A whole number is refused for its form, not its value: 101.0 and 1e2 are whole, and read_real
  // takes such texts, but read_whole allows no point and no exponent.
  QTest::newRow("decimal point") << "101.0" << false << qint64{0};
  QTest::newRow("exponent") << "1e2" << false << qint64{0};
  QTest::newRow("lone sign") << "+" << false << qint64{0};
  QTest::newRow("two signs") << "-+1" << false << qint64{0};
  QTest::newRow("double underscore") << "1__0" << false << qint64{0};
  QTest::newRow("leading underscore") << "_1" << false << qint64{0};
  QTest::newRow("trailing underscore") << "1_" << false << qint64{0};
  QTest::newRow("blank inside") << "10 1" << false << qint64{0};
  QTest::newRow("hexadecimal") << "0x10" << false << qint64{0};
  QTest::newRow("letter") << "12a" << false << qint64{0};
  QTest::newRow("inf") << "inf" << false << qint64{0};
  QTest::newRow("nan") << "nan" << false << qint64{0};
  // Beyond the range the whole-number reader refuses, while read_real turns such a text into
  // infinity: an integer has no value that could stand for "too large".
  QTest::newRow("too large") << "9223372036854775808" << false << qint64{0};
  QTest::newRow("too small") << "-9223372036854775809" << false << qint64{0};
  // Forty nines go far past 64 bits, where unchecked arithmetic could wrap around several times
  // and end inside the range again.
  QTest::newRow("far too large") << QString(40, '9') << false << qint64{0};
}

// Works as real() does, with both overloads judged on each row: first whether the text is a number
// at all, then its value.
void TestNumberReader::whole() {
  QFETCH(QString, text);
  QFETCH(bool, readable);
  QFETCH(qint64, expected);

  const std::optional<std::int64_t> value = read_whole(text);
  const QString expected_text = readable ? QString::number(expected) : QStringLiteral("refused");
  const QByteArray message = QStringLiteral("read_whole(\"%1\") gave %2, expected %3")
                                 .arg(text, show(value), expected_text)
                                 .toUtf8();
  QVERIFY2(value.has_value() == readable, message.constData());
  if (readable) {
    QVERIFY2(*value == expected, message.constData());
  }
  const QByteArray utf8 = text.toUtf8();
  const std::optional<std::int64_t> plain =
      read_whole(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
  const QByteArray plain_message = QStringLiteral("UTF-8 read_whole(\"%1\") gave %2, expected %3")
                                       .arg(text, show(plain), expected_text)
                                       .toUtf8();
  QVERIFY2(plain.has_value() == readable, plain_message.constData());
  if (readable) {
    QVERIFY2(*plain == expected, plain_message.constData());
  }
}

// A Qt application sets the C library's locale from the environment; a locale
// whose decimal separator is a comma must not change what the readers accept.
// The locale is compiled into a temporary folder, so no installed one is needed.
void TestNumberReader::real_ignores_the_c_locale() {
  QTemporaryDir folder;
  QVERIFY(folder.isValid());
  QProcess localedef;
  // The output name holds slashes, so localedef takes it as a path and writes into the temporary
  // folder instead of adding to the system's locales.
  localedef.start(QStringLiteral("localedef"),
                  {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                   QStringLiteral("UTF-8"), folder.filePath(QStringLiteral("de_DE.UTF-8"))});
  // The exit code is left out of the decision because localedef may report warnings through it and
  // still have written the locale; the LC_NUMERIC file is the proof. A program that cannot be
  // started makes waitForFinished return false, which skips the test too.
  if (!localedef.waitForFinished(60'000) || localedef.exitStatus() != QProcess::NormalExit ||
      !QFileInfo::exists(folder.filePath(QStringLiteral("de_DE.UTF-8/LC_NUMERIC")))) {
    QSKIP("localedef could not compile de_DE.UTF-8");
  }
  // A null array means the variable was not set at all, an empty one that it was set to nothing;
  // the restoring below depends on that difference.
  const QByteArray old_locpath = qgetenv("LOCPATH");
  qputenv("LOCPATH", QFile::encodeName(folder.path()));
  // LOCPATH has to be set before this call, as the C library searches it for the named locale. The
  // returned pointer is later only compared with null, since the next setlocale may invalidate the
  // text behind it.
  const char* chosen = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  // The locale has taken hold when the C library itself stops reading "5.25".
  const double c_library = std::strtod("5.25", nullptr);
  // Both readings are taken here but judged only after the locale and LOCPATH are put back: a
  // failed QVERIFY2 returns at once and would leave the comma locale in force for the tests that
  // follow.
  const std::optional<double> point = read_real(u"5.25");
  const std::optional<double> comma = read_real(u"5,25");
  std::setlocale(LC_NUMERIC, "C");
  if (old_locpath.isNull()) {
    qunsetenv("LOCPATH");
  } else {
    qputenv("LOCPATH", old_locpath);
  }

  QVERIFY2(chosen != nullptr, "setlocale refused the compiled de_DE.UTF-8");
  // With a comma as separator strtod stops at the point and gives 5 for "5.25". If it still gave
  // 5.25, the locale would not be in force and the two checks below would prove nothing.
  QVERIFY2(c_library != 5.25, qPrintable(QStringLiteral("strtod still read %1").arg(c_library)));
  QVERIFY2(point && *point == 5.25,
           qPrintable(QStringLiteral("\"5.25\" under de_DE gave %1").arg(show(point))));
  QVERIFY2(!comma, qPrintable(QStringLiteral("\"5,25\" under de_DE gave %1").arg(show(comma))));
}

// Bytes that are no valid UTF-8 where a digit would be: the UTF-8 readers
// refuse them, as the window's readers refuse the replacement characters that
// Qt decodes them to (a command line on ostrel-render reaches the same readers).
void TestNumberReader::undecodable_bytes_data() {
  QTest::addColumn<QByteArray>("bytes");

  // A decoder that skips the check for the shortest form would turn C0 B0 into U+0030 and read the
  // text as "20"; the next row hides the same zero in three bytes.
  QTest::newRow("overlong zero") << QByteArray("2\xC0\xB0", 3);
  QTest::newRow("three-byte overlong zero") << QByteArray("2\xE0\x80\xB0", 4);
  // These three bytes would decode to U+D800, half of a surrogate pair, which UTF-8 may not carry.
  QTest::newRow("encoded surrogate") << QByteArray("2\xED\xA0\x80", 4);
  // F4 90 80 80 would decode to U+110000, one past the last code point.
  QTest::newRow("beyond U+10FFFF") << QByteArray("2\xF4\x90\x80\x80", 5);
  // The full digit is E0 A5 A8; with its last byte gone, a reader that trusted the lead byte would
  // read past the end of the view.
  QTest::newRow("cut short Devanagari two") << QByteArray("\xE0\xA5", 2);
  QTest::newRow("lone continuation byte") << QByteArray("20\x80", 3);
  // The literal is split because a hex escape takes in all hex digits that follow: in one piece,
  // "\xA0200" would be a single escape. The byte is a no-break space in Latin-1, but in UTF-8 it
  // is a stray continuation byte, so it must not be dropped as a blank.
  QTest::newRow("Latin-1 no-break space") << QByteArray(
      "\xA0"
      "200",
      4);
}

void TestNumberReader::undecodable_bytes() {
  QFETCH(QByteArray, bytes);
  const std::string_view utf8(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  const QString decoded = QString::fromUtf8(bytes);
  // Qt puts U+FFFD in place of the undecodable bytes, and that character is neither a digit nor a
  // blank, so the QString readers refuse the text as well.
  QVERIFY2(!read_real(decoded) && !read_whole(decoded), qPrintable(show(read_real(decoded))));
  QVERIFY2(!read_real(utf8), qPrintable(show(read_real(utf8))));
  QVERIFY2(!read_whole(utf8), qPrintable(show(read_whole(utf8))));
}

// The readers' own tables of digits and blanks against Qt's, code point by code
// point, so that what the window's fields accepted with QChar stays accepted.
void TestNumberReader::digits_and_blanks_as_qt_knows_them() {
  // The loop takes in surrogates and unassigned code points too and stops at the first difference.
  // Since Qt's tables follow a Unicode version, a Qt with newer tables can fail here on digits
  // added since; the message names the code point.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // The category is asked first so that only decimal digits give a value: U+0662 gives 2, while
    // a letter or a fraction gives -1, the answer expected of decimal_digit_value for everything
    // else.
    const int qt_digit =
        QChar::category(c) == QChar::Number_DecimalDigit ? QChar::digitValue(c) : -1;
    if (ostrel::decimal_digit_value(c) != qt_digit) {
      QFAIL(qPrintable(QStringLiteral("U+%1: digit value %2, Qt has %3")
                           .arg(static_cast<uint>(c), 4, 16, QChar(u'0'))
                           .arg(ostrel::decimal_digit_value(c))
                           .arg(qt_digit)));
    }
    if (ostrel::is_unicode_space(c) != QChar::isSpace(c)) {
      QFAIL(qPrintable(QStringLiteral("U+%1: blank %2, Qt has %3")
                           .arg(static_cast<uint>(c), 4, 16, QChar(u'0'))
                           .arg(ostrel::is_unicode_space(c))
                           .arg(QChar::isSpace(c))));
    }
  }
}

QTEST_GUILESS_MAIN(TestNumberReader)
#include "test_number_reader.moc"
