// SPDX-License-Identifier: GPL-3.0-or-later
// The command-line conventions both tools share; what each program makes of
// its options is tested with the program's own options.
#include "options/option_scanner.h"

#include <QtTest>

#include <algorithm>
#include <array>

using ostrel::tools::KnownOption;
using ostrel::tools::Operands;
using ostrel::tools::OptionKind;

namespace {

// The expected results below rest on this table: `--help` and `-h` share id 3, so they are one
// request under two names, and a name added close to these can change which option a misspelling
// is matched to.
constexpr std::array<KnownOption, 6> known{{
    {"--low", 1, OptionKind::value},
    {"--sink", 5, OptionKind::optional_value},
    {"--quiet", 2, OptionKind::flag},
    {"--help", 3, OptionKind::request},
    {"-h", 3, OptionKind::request},
    {"--version", 4, OptionKind::request},
}};

std::vector<std::string> strings(const QStringList& list) {
  std::vector<std::string> result;
  for (const QString& item : list) result.push_back(item.toStdString());
  return result;
}

}  // namespace

// Qt Test runs a `_data` slot first and then calls the slot of the same name once per row, so a
// column's name and type must match the `QFETCH` that reads it.
class TestOptionScanner : public QObject {
  Q_OBJECT

 private slots:
  void scans_data();
  void scans();
  void suggests_the_nearest_option_data();
  void suggests_the_nearest_option();
};

void TestOptionScanner::scans_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<bool>("operands_allowed");
  // What was given, as "name=value" (a flag as its name), then the operands.
  QTest::addColumn<QStringList>("given");
  // A row that expects an error leaves this and `given` empty even if good arguments came first:
  // the scan must hand back no partial result with an error.
  QTest::addColumn<QStringList>("operands");
  QTest::addColumn<QString>("request");
  QTest::addColumn<QString>("error");

  const QStringList none;
  QTest::newRow("attached and separate values, any order")
      << QStringList{"in", "--low=-3", "--quiet", "out"} << true
      << QStringList{"--low=-3", "--quiet"} << QStringList{"in", "out"} << "" << "";
  // An option that must have a value takes the next argument whatever it looks like, so `--quiet`
  // becomes the value here and sets no flag.
  QTest::newRow("a separate value may look like an option")
      << QStringList{"--low", "--quiet"} << false << QStringList{"--low=--quiet"} << none << "" << "";
  QTest::newRow("a lone minus is an operand") << QStringList{"-", "--quiet"} << true
                                              << QStringList{"--quiet"} << QStringList{"-"} << "" << "";
  // After the double minus even `-h` is an operand, so no request is expected.
  QTest::newRow("double minus ends the options")
      << QStringList{"--", "--quiet", "-h"} << true << none << QStringList{"--quiet", "-h"} << "" << "";
  QTest::newRow("operands refused") << QStringList{"--quiet", "in"} << false << none << none << ""
                                    << "unexpected argument 'in'";
  QTest::newRow("lone minus refused") << QStringList{"-"} << false << none << none << ""
                                      << "unexpected argument '-'";
  // Where operands are refused the double minus is itself the unexpected argument; the scan
  // doesn't get as far as `--quiet`.
  QTest::newRow("double minus refused") << QStringList{"--", "--quiet"} << false << none << none << ""
                                        << "unexpected argument '--'";
  // Nothing after `-h` is looked at: neither the unknown `--bogus` nor the second `--quiet` is an
  // error. The request keeps the spelling that was typed, `-h` and not `--help`.
  QTest::newRow("a request ends the scan") << QStringList{"--quiet", "-h", "--bogus", "--quiet"} << false
                                           << QStringList{"--quiet"} << none << "-h" << "";
  QTest::newRow("an error before a request is reported")
      << QStringList{"--bogus", "--help"} << false << none << none << "" << "unknown option '--bogus'";
  QTest::newRow("a request takes no value") << QStringList{"--version=2"} << false << none << none << ""
                                            << "option '--version' takes no value";
  QTest::newRow("a prefix is not an option") << QStringList{"--lo=1"} << false << none << none << ""
                                             << "unknown option '--lo'; did you mean '--low'?";
  QTest::newRow("value missing at the end") << QStringList{"--quiet", "--low"} << false << none << none
                                            << "" << "option '--low' needs a value";
  // The equals sign alone counts as giving a value, even with nothing after it.
  QTest::newRow("value on a flag") << QStringList{"--quiet="} << false << none << none << ""
                                   << "option '--quiet' takes no value";
  // Unlike `--low`, `--sink` leaves a following option alone. Its value stays empty, which the
  // test writes as `--sink=`.
  QTest::newRow("an optional value alone, before an option")
      << QStringList{"--sink", "--quiet"} << false << QStringList{"--sink=", "--quiet"} << none << ""
      << "";
  // The `--sink` after `--low=` is part of a value, so it doesn't count as the option given twice.
  QTest::newRow("an optional value separate and attached")
      << QStringList{"--sink", "Radio", "--low=--sink"} << false
      << QStringList{"--sink=Radio", "--low=--sink"} << none << "" << "";
  QTest::newRow("an optional value attached may begin with a minus")
      << QStringList{"--sink=-x"} << false << QStringList{"--sink=-x"} << none << "" << "";
  QTest::newRow("an optional value at the end") << QStringList{"--sink"} << false
                                                << QStringList{"--sink="} << none << "" << "";
  // The attached and the separate form count as the same option, and repeating the same value
  // doesn't excuse it.
  QTest::newRow("given twice") << QStringList{"--low=1", "--low", "1"} << false << none << none << ""
                               << "option '--low' given twice";
}

void TestOptionScanner::scans() {
  QFETCH(QStringList, args);
  QFETCH(bool, operands_allowed);
  QFETCH(QStringList, given);
  QFETCH(QStringList, operands);
  QFETCH(QString, request);
  QFETCH(QString, error);

  const ostrel::tools::ScannedLine line = ostrel::tools::scan_options(
      strings(args), known, operands_allowed ? Operands::allowed : Operands::refused);

  // The error is compared first because `QCOMPARE` leaves the function on a mismatch, so a wrong
  // message shows before the empty lists it would cause.
  QCOMPARE(QString::fromStdString(line.error), error);
  QCOMPARE(line.request != nullptr ? QString::fromUtf8(line.request->name) : QString(), request);
  QStringList scanned;
  for (const ostrel::tools::GivenOption& option : line.options) {
    // A scanned option carries its id but its kind is looked up here, which relies on its id
    // coming from `known`.
    const KnownOption& known_option = *std::find_if(
        known.begin(), known.end(), [&](const KnownOption& k) { return k.id == option.id; });
    // Both ways of giving a value end in one form: `--low --quiet` is written `--low=--quiet`,
    // while a flag stays a bare name.
    scanned << (known_option.kind == OptionKind::value ||
                        known_option.kind == OptionKind::optional_value
                    ? QString::fromStdString(option.name + "=" + option.value)
                    : QString::fromStdString(option.name));
  }
  QCOMPARE(scanned, given);
  QStringList scanned_operands;
  for (const std::string& operand : line.operands) scanned_operands << QString::fromStdString(operand);
  QCOMPARE(scanned_operands, operands);
}

void TestOptionScanner::suggests_the_nearest_option_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("meant");  // empty: no suggestion

  QTest::newRow("two letters swapped") << "--hlep" << "--help";
  QTest::newRow("a letter left out") << "--qiet" << "--quiet";
  QTest::newRow("a letter added") << "--loww" << "--low";
  QTest::newRow("a letter changed") << "--verzion" << "--version";
  QTest::newRow("one dash too few") << "-low" << "--low";
  QTest::newRow("the option with more after it") << "--lowcut" << "--low";
  QTest::newRow("the one option the name begins") << "--ver" << "--version";
  QTest::newRow("a value attached") << "--qiuet=1" << "--quiet";
  QTest::newRow("nothing near") << "--frobnicate" << "";
  // `-l` is one letter away from `-h`, yet nothing may be suggested.
  QTest::newRow("one letter is no slip") << "-l" << "";
  // Two slips, a swap and an added 2, separate this from `--low`; the rows above with a single
  // slip do get a suggestion.
  QTest::newRow("too many slips for a short name") << "--lwo2" << "";
}

void TestOptionScanner::suggests_the_nearest_option() {
  QFETCH(QString, typed);
  QFETCH(QString, meant);
  const ostrel::tools::ScannedLine line =
      ostrel::tools::scan_options(strings({typed}), known, Operands::refused);
  // The message names the option without its value, so `--qiuet=1` is reported as `--qiuet`.
  const QString name = typed.section(QLatin1Char('='), 0, 0);
  // The whole message is compared, so an unwanted suggestion fails a row with an empty `meant`.
  QCOMPARE(QString::fromStdString(line.error),
           QStringLiteral("unknown option '%1'").arg(name) +
               (meant.isEmpty() ? QString() : QStringLiteral("; did you mean '%1'?").arg(meant)));
}

// This main creates no application object, which is enough as long as the tests need no event
// loop.
QTEST_APPLESS_MAIN(TestOptionScanner)
#include "test_option_scanner.moc"
