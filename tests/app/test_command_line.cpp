// SPDX-License-Identifier: GPL-3.0-or-later
// The window program's command line: its own options, Qt's options passed on,
// usage errors, when a missing display is named, and when a display that does
// not answer is (the display is tried through a function of the test's own).
#include <QMap>
#include <QTest>

#include "app/command_line.h"
#include "app/display_check.h"

using Kind = WindowCommandLine::Kind;

// Feeds option lists and made-up environments to the command-line parser and the two display
// checks, and compares the results with tables of expected values. Qt options, settings path and
// error text come out of one parse, and the display checks take that parse result together with a
// lookup function in place of the real environment. The table slots fill named rows, and the slot
// of the same name without the _data ending runs once for each row. The declaration here lets
// QVariant carry the enum, which a table column of that type needs.
Q_DECLARE_METATYPE(WindowCommandLine::Kind)

namespace {

// Puts the program's name in front, because the parser expects a full argument list as main() gets
// it. The lambda supplies a fixed user settings path, so a row that expects
// /cfg/ostrel-bandpass/FIRcfg.ini passes whatever the home folder of the person running it.
WindowCommandLine parse(const QStringList& options) {
  return WindowCommandLine::parse(QStringList{QStringLiteral("ostrel-bandpass")} + options,
                                  [] { return QStringLiteral("/cfg/ostrel-bandpass/FIRcfg.ini"); });
}

}  // namespace

class TestCommandLine : public QObject {
  Q_OBJECT

 private slots:
  void accepted_data();
  void accepted();
  void refused_data();
  void refused();
  void missing_display_data();
  void missing_display();
  // Has no table of its own, so Qt Test runs it once.
  void advice_follows_where_the_program_runs();
  void unreachable_display_data();
  void unreachable_display();
};

void TestCommandLine::accepted_data() {
  QTest::addColumn<QStringList>("options");
  QTest::addColumn<Kind>("kind");
  QTest::addColumn<QString>("settings_file");
  QTest::addColumn<QStringList>("qt_options");  // after the program's name

  // A bare relative name, so without a settings option the file is looked for in the folder the
  // program is started from. The help and version rows expect it too, since accepted() compares
  // every column whatever the kind.
  const QString cwd_file = QStringLiteral("FIRcfg.ini");
  const QString user_file = QStringLiteral("/cfg/ostrel-bandpass/FIRcfg.ini");
  QTest::newRow("nothing") << QStringList{} << Kind::run << cwd_file << QStringList{};
  QTest::newRow("--help") << QStringList{"--help"} << Kind::help << cwd_file << QStringList{};
  QTest::newRow("-h") << QStringList{"-h"} << Kind::help << cwd_file << QStringList{};
  QTest::newRow("--version") << QStringList{"--version"} << Kind::version << cwd_file
                             << QStringList{};
  // The order on the command line does not decide: --version comes first here and help is still
  // the result.
  QTest::newRow("help wins over version")
      << QStringList{"--version", "--help"} << Kind::help << cwd_file << QStringList{};
  QTest::newRow("--settings FILE")
      << QStringList{"--settings", "a/b.ini"} << Kind::run << "a/b.ini" << QStringList{};
  QTest::newRow("--settings=FILE")
      << QStringList{"--settings=b.ini"} << Kind::run << "b.ini" << QStringList{};
  // The word after --settings is taken as its value unseen. Parsed as an option of its own, -x.ini
  // would be refused, as -x is in refused_data().
  QTest::newRow("--settings value that starts with a dash")
      << QStringList{"--settings", "-x.ini"} << Kind::run << "-x.ini" << QStringList{};
  QTest::newRow("--user-settings")
      << QStringList{"--user-settings"} << Kind::run << user_file << QStringList{};
  // Each of these options takes the next word with it; otherwise offscreen or fusion would be
  // refused as an unexpected argument. The two-dash spelling of --geometry is passed on as it was
  // typed.
  QTest::newRow("Qt options with values")
      << QStringList{"-platform", "offscreen", "-style", "fusion", "--geometry", "300x200+5+6"}
      << Kind::run << cwd_file
      << QStringList{"-platform", "offscreen", "-style", "fusion", "--geometry", "300x200+5+6"};
  // The program's own option sits between Qt's. It must be taken out while the others keep their
  // order: four words go in and three come out.
  QTest::newRow("Qt options without values and joined")
      << QStringList{"-reverse", "-style=fusion", "--user-settings", "-nograb"} << Kind::run
      << user_file << QStringList{"-reverse", "-style=fusion", "-nograb"};
}

void TestCommandLine::accepted() {
  QFETCH(QStringList, options);
  QFETCH(Kind, kind);
  QFETCH(QString, settings_file);
  QFETCH(QStringList, qt_options);
  const WindowCommandLine result = parse(options);
  // The kind is checked first and the parser's error text goes into the message, so a row refused
  // by mistake shows the reason and not just a wrong path.
  QVERIFY2(result.kind == kind, qPrintable(QStringLiteral("kind %1, expected %2, error '%3'")
                                               .arg(static_cast<int>(result.kind))
                                               .arg(static_cast<int>(kind))
                                               .arg(result.error)));
  QCOMPARE(result.settings_file, settings_file);
  // The program's name must stay at the front, because Qt reads its arguments from the one after
  // it. For the row "nothing" the list is therefore one entry long, not empty.
  QCOMPARE(result.qt_arguments, QStringList{"ostrel-bandpass"} + qt_options);
}

void TestCommandLine::refused_data() {
  QTest::addColumn<QStringList>("options");
  QTest::addColumn<QString>("error");
  QTest::newRow("unknown option") << QStringList{"--frobnicate"} << "unknown option '--frobnicate'";
  QTest::newRow("unknown short option") << QStringList{"-x"} << "unknown option '-x'";
  QTest::newRow("argument") << QStringList{"song.wav"} << "unexpected argument 'song.wav'";
  QTest::newRow("--settings without FILE")
      << QStringList{"--settings"} << "option '--settings' needs a FILE";
  // An equals sign with nothing behind it counts as no value and gives the same error as
  // --settings at the end of the line.
  QTest::newRow("--settings=") << QStringList{"--settings="} << "option '--settings' needs a FILE";
  // A repeated option is an error; neither the first nor the last value wins.
  QTest::newRow("--settings twice")
      << QStringList{"--settings", "a", "--settings", "b"} << "option '--settings' given twice";
  QTest::newRow("both settings options")
      << QStringList{"--settings", "a", "--user-settings"}
      << "--settings and --user-settings cannot be used together";
  QTest::newRow("Qt option without its value")
      << QStringList{"-platform"} << "option '-platform' needs a value";
  // Asking for help does not hide a mistake elsewhere on the line: the whole line is read before
  // help is granted.
  QTest::newRow("unknown option beside --help")
      << QStringList{"--help", "--frob"} << "unknown option '--frob'";
}

void TestCommandLine::refused() {
  QFETCH(QStringList, options);
  QFETCH(QString, error);
  const WindowCommandLine result = parse(options);
  QVERIFY2(
      result.kind == Kind::usage_error,
      qPrintable(
          QStringLiteral("kind %1, expected a usage error").arg(static_cast<int>(result.kind))));
  QCOMPARE(result.error, error);
  const QString line = window_usage_line(result.error);
  // The usage hint has to share one line with the error, so that a refused start prints a single
  // line on standard error. The error comes first, right after the program's name.
  QVERIFY2(!line.contains(QLatin1Char('\n')) && line.startsWith("ostrel-bandpass: " + error) &&
               line.contains("usage: ostrel-bandpass [--settings FILE | --user-settings]"),
           qPrintable(line));
}

void TestCommandLine::missing_display_data() {
  QTest::addColumn<QStringList>("options");
  QTest::addColumn<QStringList>("environment");  // NAME=VALUE
  QTest::addColumn<bool>("missing");
  QTest::newRow("nothing set") << QStringList{} << QStringList{} << true;
  QTest::newRow("DISPLAY") << QStringList{} << QStringList{"DISPLAY=:0"} << false;
  QTest::newRow("WAYLAND_DISPLAY")
      << QStringList{} << QStringList{"WAYLAND_DISPLAY=wayland-0"} << false;
  // Set but empty counts as not set, so this row expects the same answer as "nothing set".
  QTest::newRow("empty DISPLAY") << QStringList{} << QStringList{"DISPLAY="} << true;
  QTest::newRow("-display") << QStringList{"-display", ":1"} << QStringList{} << false;
  QTest::newRow("QT_QPA_PLATFORM offscreen")
      << QStringList{} << QStringList{"QT_QPA_PLATFORM=offscreen"} << false;
  QTest::newRow("QT_QPA_PLATFORM minimal with options")
      << QStringList{} << QStringList{"QT_QPA_PLATFORM=minimal:enable_fonts"} << false;
  QTest::newRow("QT_QPA_PLATFORM xcb")
      << QStringList{} << QStringList{"QT_QPA_PLATFORM=xcb"} << true;
  // Both platforms in the list need a display, so the list does not help. In the row after it,
  // offscreen at the end is enough for the program to start without one.
  QTest::newRow("QT_QPA_PLATFORM wayland;xcb")
      << QStringList{} << QStringList{"QT_QPA_PLATFORM=wayland;xcb"} << true;
  QTest::newRow("QT_QPA_PLATFORM xcb;offscreen")
      << QStringList{} << QStringList{"QT_QPA_PLATFORM=xcb;offscreen"} << false;
  QTest::newRow("-platform offscreen")
      << QStringList{"-platform", "offscreen"} << QStringList{} << false;
  // The option overrules the variable: offscreen from the environment would need no display, but
  // xcb was asked for and none is named.
  QTest::newRow("-platform xcb wins over QT_QPA_PLATFORM")
      << QStringList{"-platform", "xcb"} << QStringList{"QT_QPA_PLATFORM=offscreen"} << true;
}

void TestCommandLine::missing_display() {
  QFETCH(QStringList, options);
  QFETCH(QStringList, environment);
  QFETCH(bool, missing);
  QMap<QString, QString> variables;
  for (const QString& entry : environment) {
    // Splits at the first equals sign only, so a value may contain more of them: A=b=c gives the
    // name A and the value b=c.
    variables.insert(entry.section('=', 0, 0), entry.section('=', 1));
  }
  // A name that is not in the map comes back as a null QString, which is how an unset variable
  // looks to the check.
  const std::optional<QString> problem = missing_display_problem(
      parse(options), [&](const char* name) { return variables.value(QString::fromLatin1(name)); },
      true);
  QVERIFY2(problem.has_value() == missing,
           qPrintable(QStringLiteral("problem '%1', expected %2")
                          .arg(problem.value_or("none"), missing ? "one" : "none")));
}

void TestCommandLine::advice_follows_where_the_program_runs() {
  const auto nothing = [](const char*) { return QString(); };
  // If no problem is reported, value_or() gives an empty text, and the checks below then fail
  // instead of reading an empty optional.
  const QString in_tree = missing_display_problem(parse({}), nothing, true).value_or("");
  const QString installed = missing_display_problem(parse({}), nothing, false).value_or("");
  QVERIFY2(in_tree.contains("no display") && in_tree.contains("DISPLAY") &&
               in_tree.contains("`make run`") && in_tree.contains("virtual display"),
           qPrintable(in_tree));
  QVERIFY2(installed.contains("no display") && installed.contains("set DISPLAY") &&
               !installed.contains("make"),
           qPrintable(installed));
}

void TestCommandLine::unreachable_display_data() {
  QTest::addColumn<QStringList>("options");
  QTest::addColumn<QStringList>("environment");  // NAME=VALUE
  QTest::addColumn<QString>("answering");  // the display that answers; others do not
  QTest::addColumn<QString>("tried");      // the display tried; empty: none
  QTest::addColumn<QString>("line");       // empty: no problem

  // The wording for a program run from the build tree, matching the true that
  // unreachable_display() passes. The rows hold the complete line, so a change of wording in the
  // program has to be made here as well.
  const QString advice = QStringLiteral(
      "set DISPLAY to a display that is running, or run `make run` in the source folder, which "
      "starts a virtual display");
  QTest::newRow("DISPLAY names a display that nothing serves")
      << QStringList{} << QStringList{"DISPLAY=:99"} << ":0" << ":99"
      << "ostrel-bandpass: the X display ':99' (DISPLAY) does not answer, so the window cannot "
         "open: " + advice;
  QTest::newRow("DISPLAY answers") << QStringList{} << QStringList{"DISPLAY=:0"} << ":0" << ":0"
                                   << QString();
  QTest::newRow("-display wins over DISPLAY")
      << QStringList{"-display", "host:5"} << QStringList{"DISPLAY=:0"} << ":0" << "host:5"
      << "ostrel-bandpass: the X display 'host:5' (-display) does not answer, so the window "
         "cannot open: " + advice;
  QTest::newRow("QT_QPA_PLATFORM xcb is tried")
      << QStringList{} << QStringList{"DISPLAY=:7", "QT_QPA_PLATFORM=xcb"} << ":0" << ":7"
      << "ostrel-bandpass: the X display ':7' (DISPLAY) does not answer, so the window cannot "
         "open: " + advice;
  QTest::newRow("-platform xcb with options is tried")
      << QStringList{"-platform", "xcb:nodbus"} << QStringList{"DISPLAY=:7"} << ":7" << ":7"
      << QString();
  QTest::newRow("offscreen needs no display")
      << QStringList{} << QStringList{"DISPLAY=:99", "QT_QPA_PLATFORM=offscreen"} << ":0" << ""
      << QString();
  // Qt goes on to the next platform in the list when xcb cannot open, so a dead X display is no
  // reason to stop and must not even be tried.
  QTest::newRow("a list falls back by itself")
      << QStringList{} << QStringList{"DISPLAY=:99", "QT_QPA_PLATFORM=xcb;offscreen"} << ":0" << ""
      << QString();
  QTest::newRow("a Wayland display may serve the window")
      << QStringList{} << QStringList{"DISPLAY=:99", "WAYLAND_DISPLAY=wayland-0"} << ":0" << ""
      << QString();
  QTest::newRow("a Wayland session may serve the window")
      << QStringList{} << QStringList{"DISPLAY=:99", "XDG_SESSION_TYPE=wayland"} << ":0" << ""
      << QString();
  QTest::newRow("no display named: the missing display's line, not this one")
      << QStringList{} << QStringList{} << ":0" << "" << QString();
}

void TestCommandLine::unreachable_display() {
  QFETCH(QStringList, options);
  QFETCH(QStringList, environment);
  QFETCH(QString, answering);
  QFETCH(QString, tried);
  QFETCH(QString, line);
  QMap<QString, QString> variables;
  for (const QString& entry : environment) {
    variables.insert(entry.section('=', 0, 0), entry.section('=', 1));
  }
  QStringList asked;
  const std::optional<QString> problem = unreachable_display_problem(
      parse(options), [&](const char* name) { return variables.value(QString::fromLatin1(name)); },
      true, [&](const QByteArray& display) {
        // Notes each display it is asked about. Comparing the whole list later proves the number
        // of tries too: exactly one, or none where the row names no display.
        asked << QString::fromLocal8Bit(display);
        return display == answering.toLocal8Bit();
      });
  QCOMPARE(asked, tried.isEmpty() ? QStringList{} : QStringList{tried});
  // No problem and an empty text compare as equal here, so rows that expect silence can use
  // QString().
  QCOMPARE(problem.value_or(QString()), line);
}

// Runs the tests under QCoreApplication, so this test needs no display itself.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
