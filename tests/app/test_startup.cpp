// SPDX-License-Identifier: GPL-3.0-or-later
// The real executable, started in a folder of its own: a start-up that fails
// prints one line and reports failure; a start-up without a capture device
// points to the demo on standard output; the command line without a display;
// SIGINT and SIGTERM close the window and save the settings where they are
// kept; the desktop entry keeps them in the user's folder.
#include <signal.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The environment of the test without a display or a chosen Qt platform, and
// with a runtime folder of its own (Qt warns without one).
QProcessEnvironment environment_without_display(const QString& runtime_dir) {
  // Works on a copy: the changes reach only the program that is started with it, not the test's
  // own process.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("DISPLAY");
  env.remove("WAYLAND_DISPLAY");
  // A platform such as offscreen left over from the test run would let the program start without a
  // display, and the tests that expect a failure would not see one.
  env.remove("QT_QPA_PLATFORM");
  env.insert("XDG_RUNTIME_DIR", runtime_dir);
  return env;
}

// The starting values describe a failure. A run that never ended normally therefore fails the
// checks for NormalExit and for the exit code without further marking.
struct Finished {
  QProcess::ExitStatus status = QProcess::CrashExit;
  int code = -1;
  QString out;
  QString err;
};

// Runs the program in the given folder with the given environment, waits for its end and collects
// both outputs. Meant for starts that end by themselves; one that opens a window would use up the
// whole minute and be killed.
Finished run_to_end(const QString& program, const QStringList& arguments,
                    const QProcessEnvironment& env, const QString& folder) {
  QProcess app;
  app.setWorkingDirectory(folder);
  app.setProcessEnvironment(env);
  app.start(program, arguments);
  Finished result;
  if (!app.waitForFinished(60000)) {
    app.kill();
    // kill() only sends the signal. Waiting again lets the process really end before its QProcess
    // object is destroyed.
    app.waitForFinished();
    result.err = QStringLiteral("(the program did not end)");
    return result;
  }
  // The exit code means something only when the status is NormalExit, which is why callers check
  // both.
  result.status = app.exitStatus();
  result.code = app.exitCode();
  result.out = QString::fromUtf8(app.readAllStandardOutput());
  result.err = QString::fromUtf8(app.readAllStandardError());
  return result;
}

// Starts the program and waits until it has shown its window: the test's
// environment lists no capture device, so a hint line comes once it is shown.
// Returns that line, or an empty text with the reason in *failure.
QString start_until_shown(QProcess& app, const QString& program, const QStringList& arguments,
                          QString* failure) {
  app.start(program, arguments);
  if (!app.waitForStarted()) {
    *failure = app.errorString();
    return {};
  }
  // Output may arrive in pieces, so it is gathered as bytes and turned into text at the end; a
  // UTF-8 character split between two reads stays whole.
  QByteArray out;
  // One deadline for the whole wait. Each pass waits only for what is left: after 20 s of output
  // without a newline, the next read may take 40 s at most.
  const QDeadlineTimer deadline(60000);
  // Stops at the first newline, when the program has ended, or when the time is up. The check
  // after the loop looks only for the newline, which tells success from the other two.
  while (!out.contains('\n') && app.state() == QProcess::Running &&
         app.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
    out += app.readAllStandardOutput();
  }
  if (!out.contains('\n')) {
    *failure = QStringLiteral("no window within 60 s; standard error: ") +
               QString::fromUtf8(app.readAllStandardError());
    return {};
  }
  // Everything read so far is returned, which can be more than the first line if more had already
  // arrived.
  return QString::fromUtf8(out);
}

// An X display number that no server serves here: neither its socket file nor
// its abstract socket exists. Empty when none of 100 numbers is free.
QString display_without_server() {
  QFile sockets(QStringLiteral("/proc/net/unix"));
  // If the list cannot be opened, it counts as empty and only the socket files decide.
  const QByteArray listed = sockets.open(QIODevice::ReadOnly) ? sockets.readAll() : QByteArray();
  for (int number = 150; number < 250; ++number) {
    const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
    // The kernel's list shows an abstract socket with an @ before its path. The newline at the end
    // makes the match exact: without it, X150 would also be found in X1500.
    if (!QFile::exists(socket) && !listed.contains(('@' + socket + '\n').toUtf8())) {
      return QStringLiteral(":%1").arg(number);
    }
  }
  return {};
}

}  // namespace

// Each test starts the program in a temporary folder of its own, so a settings file left by one
// run cannot be read by another. The checks use only what a user could see: exit status, the two
// outputs and the files left behind.
class TestStartup : public QObject {
  Q_OBJECT

 private slots:
  void failed_start_up_prints_one_line_and_exits_1_data();
  void failed_start_up_prints_one_line_and_exits_1();
  void without_a_capture_device_hints_at_the_demo_once();
  void installed_program_hints_without_the_demo();
  void help_and_version_need_no_display_data();
  void help_and_version_need_no_display();
  void without_a_display_one_line_and_exit_1();
  void a_display_that_does_not_answer_one_line_and_exit_1();
  void usage_errors_data();
  void usage_errors();
  void signal_closes_and_saves_data();
  void signal_closes_and_saves();
  void desktop_entry_keeps_the_settings_in_the_users_folder();
};

void TestStartup::failed_start_up_prints_one_line_and_exits_1_data() {
  QTest::addColumn<QByteArray>("settings");
  QTest::addColumn<QString>("detail");  // a piece of what the line must say
  // Each row is a settings file the program must refuse to start with, together with the text that
  // leads the user to the faulty place.
  QTest::newRow("second header")
      << QByteArray("[GUI_CONFIG]\nx_pos = 1\n[GUI_CONFIG]\n") << QString("GUI_CONFIG");
  QTest::newRow("line without delimiter")
      << QByteArray("[GUI_CONFIG]\nx_pos 100\n") << QString("x_pos 100");
  QTest::newRow("entry before the first header")
      << QByteArray("x_pos = 100\n[GUI_CONFIG]\n") << QString("x_pos = 100");
  QTest::newRow("byte-order mark")
      << QByteArray("\xef\xbb\xbf[GUI_CONFIG]\nx_pos = 100\n") << QString("GUI_CONFIG");
  // The bytes FF and FE cannot occur in UTF-8. No detail is asked for, so this row checks only the
  // fixed start of the line and that it is a single one.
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
  // Closing writes the buffered bytes to disk. The program must find the complete file when it
  // starts.
  file.close();

  QProcess app;
  app.setWorkingDirectory(dir.path());
  // Qt warns on standard error when it has no runtime folder; give it one, so
  // that only the program's own line is there.
  QTemporaryDir runtime_dir;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_RUNTIME_DIR", runtime_dir.path());
  app.setProcessEnvironment(env);
  // Without options the program reads FIRcfg.ini from its working folder, which is the file just
  // written.
  app.start(QStringLiteral(OSTREL_BANDPASS_EXE), {});
  QVERIFY2(app.waitForFinished(60000), "the program did not end");
  const QString err = QString::fromUtf8(app.readAllStandardError());
  QCOMPARE(app.exitStatus(), QProcess::NormalExit);
  QCOMPARE(app.exitCode(), 1);
  QVERIFY2(err.startsWith("An unhandled error occurred: "), qPrintable(err));
  // Ending in a newline and holding just one means exactly one complete line, with no Qt warning
  // beside it.
  QVERIFY2(err.endsWith('\n') && err.count('\n') == 1, qPrintable(err));
  QVERIFY2(err.contains(detail), qPrintable(err));
  QVERIFY(app.readAllStandardOutput().isEmpty());
  // Nothing was saved: the file is as it was.
  QVERIFY(file.open(QIODevice::ReadOnly));
  // Compares byte for byte. Settings written on the way out would replace the very file the user
  // still has to correct.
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
  // Separates a program that could not be started at all from one that started and then failed.
  QVERIFY2(app.waitForStarted(), qPrintable(app.errorString()));

  // The hint comes once the window is shown; the program then runs on until it
  // is stopped.
  QByteArray out;
  // The time left shrinks from pass to pass, so the loop takes about 60 s in total however many
  // pieces arrive.
  const QDeadlineTimer deadline(60000);
  while (!out.contains('\n') && app.state() == QProcess::Running &&
         app.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
    out += app.readAllStandardOutput();
  }
  // The loop also stops when the program has ended. It must still be running here, because a
  // missing capture device is a hint and not a failed start.
  QVERIFY2(app.state() == QProcess::Running,
           qPrintable("the program ended: " + QString::fromUtf8(app.readAllStandardError())));
  // Sends SIGTERM, which the program answers by closing its window.
  app.terminate();
  QVERIFY(app.waitForFinished(10000));
  // Takes in what was printed between the hint and the end. Only then does the count of newlines
  // cover the whole run and prove that the hint came once.
  out += app.readAllStandardOutput();
  QCOMPARE(out.count('\n'), 1);
  QVERIFY2(out.startsWith("No capture device found.") && out.contains("`make demo`") &&
               out.contains("private sound server"),
           out.constData());
}

void TestStartup::installed_program_hints_without_the_demo() {
  // A copy outside the build tree is what an installed program is.
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QVERIFY(QDir(dir.path()).mkpath("bin"));
  const QString copy = dir.filePath("bin/ostrel-bandpass");
  // QFile::copy() carries the permissions over, so the copy can be executed.
  QVERIFY(QFile::copy(QStringLiteral(OSTREL_BANDPASS_EXE), copy));
  // With its audio process where an installed one finds it.
  QVERIFY(QDir(dir.path()).mkpath("lib/ostrel-bandpass"));
  QVERIFY(QFile::copy(QStringLiteral(OSTREL_AUDIO_EXE),
                      dir.filePath("lib/ostrel-bandpass/ostrel-audio")));
  QTemporaryDir runtime_dir;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_RUNTIME_DIR", runtime_dir.path());
  QProcess app;
  app.setWorkingDirectory(dir.path());
  app.setProcessEnvironment(env);
  QString failure;
  const QString hint = start_until_shown(app, copy, {}, &failure);
  // The program is stopped before the hint is judged, so it is already gone when one of the checks
  // below ends the test.
  app.terminate();
  QVERIFY(app.waitForFinished(10000));
  QVERIFY2(!hint.isEmpty(), qPrintable(failure));
  // The same program run from the build tree names `make demo`. The copy has no source folder
  // around it, so no make command may appear.
  QVERIFY2(hint.startsWith("No capture device found.") && !hint.contains("make") &&
               hint.contains("sound server"),
           qPrintable(hint));

  // The second run of the same copy has no display. It must fail as the build tree's program does,
  // but without the advice to use `make run`.
  const Finished headless =
      run_to_end(copy, {}, environment_without_display(runtime_dir.path()), dir.path());
  QVERIFY2(headless.code == 1 && headless.err.contains("no display") &&
               !headless.err.contains("make run"),
           qPrintable(QStringLiteral("exit %1, standard error: %2").arg(headless.code).arg(headless.err)));
}

void TestStartup::help_and_version_need_no_display_data() {
  QTest::addColumn<QString>("option");
  QTest::addColumn<QString>("out_start");
  // Only the start of the output is compared, so the rest of the help text can change without
  // touching this table.
  QTest::newRow("--help") << "--help" << "Usage: ostrel-bandpass [--settings FILE | --user-settings]";
  QTest::newRow("-h") << "-h" << "Usage: ostrel-bandpass";
  // The version macro is joined to its neighbours by the compiler, so it has to be a string
  // literal. With the newline included, extra text after the version fails the test.
  QTest::newRow("--version") << "--version" << "ostrel-bandpass " OSTREL_VERSION_TEXT "\n";
}

void TestStartup::help_and_version_need_no_display() {
  QFETCH(QString, option);
  QFETCH(QString, out_start);
  QTemporaryDir dir;
  QTemporaryDir runtime_dir;
  // In this same environment a start without options ends with code 1. Code 0 therefore shows that
  // the option is answered before a display is looked for.
  const Finished done = run_to_end(QStringLiteral(OSTREL_BANDPASS_EXE), {option},
                                   environment_without_display(runtime_dir.path()), dir.path());
  QCOMPARE(done.status, QProcess::NormalExit);
  QVERIFY2(done.code == 0, qPrintable(QStringLiteral("exit %1: %2").arg(done.code).arg(done.err)));
  QVERIFY2(done.out.startsWith(out_start), qPrintable(done.out));
  QVERIFY2(done.err.isEmpty(), qPrintable(done.err));
  // These options only print and leave; the folder must stay as it was.
  QVERIFY2(!QFile::exists(dir.filePath("FIRcfg.ini")), "a settings file was written");
}

void TestStartup::without_a_display_one_line_and_exit_1() {
  QTemporaryDir dir;
  QTemporaryDir runtime_dir;
  const Finished done = run_to_end(QStringLiteral(OSTREL_BANDPASS_EXE), {},
                                   environment_without_display(runtime_dir.path()), dir.path());
  QCOMPARE(done.status, QProcess::NormalExit);
  QCOMPARE(done.code, 1);
  QVERIFY2(done.err.count('\n') == 1 && done.err.endsWith('\n'), qPrintable(done.err));
  // The advice must name both ways out: setting DISPLAY, and the make command that brings a
  // virtual display with it.
  QVERIFY2(done.err.contains("no display") && done.err.contains("set DISPLAY") &&
               done.err.contains("`make run`") && done.err.contains("virtual display"),
           qPrintable(done.err));
  QVERIFY2(done.out.isEmpty(), qPrintable(done.out));
  QVERIFY2(!QFile::exists(dir.filePath("FIRcfg.ini")), "a settings file was written");
}

void TestStartup::a_display_that_does_not_answer_one_line_and_exit_1() {
  const QString display = display_without_server();
  // Fails with a clear reason when no number is free, instead of going on with an empty DISPLAY,
  // which would test the missing display and not the silent one.
  QVERIFY2(!display.isEmpty(), "every X display number from 150 to 249 is served here");
  QTemporaryDir dir;
  QTemporaryDir runtime_dir;
  QProcessEnvironment env = environment_without_display(runtime_dir.path());
  // Has to come after the helper, which removes DISPLAY.
  env.insert("DISPLAY", display);
  // A session type of wayland would make the program skip the X display check, and the expected
  // line would not come.
  env.remove("XDG_SESSION_TYPE");
  const Finished done = run_to_end(QStringLiteral(OSTREL_BANDPASS_EXE), {}, env, dir.path());
  QCOMPARE(done.status, QProcess::NormalExit);
  QCOMPARE(done.code, 1);
  QVERIFY2(done.err.count('\n') == 1 && done.err.endsWith('\n'), qPrintable(done.err));
  // For the first free number the line begins: ostrel-bandpass: the X display ':150' (DISPLAY)
  // does not answer.
  QVERIFY2(done.err.startsWith("ostrel-bandpass: the X display '" + display + "' (DISPLAY) does not answer"),
           qPrintable(done.err));
  QVERIFY2(done.out.isEmpty(), qPrintable(done.out));
  QVERIFY2(!QFile::exists(dir.filePath("FIRcfg.ini")), "a settings file was written");
}

// A few errors are enough here: the wording of each is covered by the parser's own test, and these
// rows show that an error reaches standard error and the exit code.
void TestStartup::usage_errors_data() {
  QTest::addColumn<QStringList>("options");
  QTest::addColumn<QString>("what");
  QTest::newRow("unknown option") << QStringList{"--frobnicate"} << "unknown option '--frobnicate'";
  QTest::newRow("argument") << QStringList{"in.wav"} << "unexpected argument 'in.wav'";
  QTest::newRow("--settings without FILE") << QStringList{"--settings"} << "needs a FILE";
}

void TestStartup::usage_errors() {
  QFETCH(QStringList, options);
  QFETCH(QString, what);
  QTemporaryDir dir;
  QTemporaryDir runtime_dir;
  // Refused before any display is looked for, so also without one.
  const Finished done = run_to_end(QStringLiteral(OSTREL_BANDPASS_EXE), options,
                                   environment_without_display(runtime_dir.path()), dir.path());
  QCOMPARE(done.status, QProcess::NormalExit);
  QCOMPARE(done.code, 1);
  // The error and the usage hint must share one line, so the single newline is counted together
  // with both texts.
  QVERIFY2(done.err.count('\n') == 1 && done.err.startsWith("ostrel-bandpass: ") &&
               done.err.contains(what) && done.err.contains("usage: ostrel-bandpass"),
           qPrintable(done.err));
  QVERIFY2(done.out.isEmpty(), qPrintable(done.out));
}

void TestStartup::signal_closes_and_saves_data() {
  // Paths are relative to the test's folder; the program runs in its "work"
  // subfolder. The environment entries override the test's (no value: unset).
  QTest::addColumn<QStringList>("options");
  QTest::addColumn<int>("signal_number");
  QTest::addColumn<QStringList>("environment");
  QTest::addColumn<QString>("settings_file");
  QTest::addColumn<QByteArray>("old_settings");  // written first when not empty
  QTest::addColumn<QString>("diagnostic");       // a piece of standard error, or empty
  const QStringList offscreen{"QT_QPA_PLATFORM=offscreen"};
  QTest::newRow("SIGTERM") << QStringList{} << SIGTERM << offscreen << "work/FIRcfg.ini"
                           << QByteArray() << "";
  QTest::newRow("SIGINT") << QStringList{} << SIGINT << offscreen << "work/FIRcfg.ini"
                          << QByteArray() << "";
  // The names without a value remove the variables, so offscreen can come only from the option.
  // The program opens its window only if the option really reaches Qt.
  QTest::newRow("Qt's -platform without a display")
      << QStringList{"-platform", "offscreen"} << SIGTERM
      << QStringList{"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"} << "work/FIRcfg.ini"
      << QByteArray() << "";
  QTest::newRow("Qt's -style") << QStringList{"-style", "fusion"} << SIGTERM << offscreen
                               << "work/FIRcfg.ini" << QByteArray() << "";
  QTest::newRow("--settings FILE") << QStringList{"--settings", "my.ini"} << SIGTERM << offscreen
                                   << "work/my.ini" << QByteArray() << "";
  // Relative to the "work" folder, ../new is a folder beside it that the test does not create. The
  // program has to make it before it can save.
  QTest::newRow("--settings in a new folder")
      << QStringList{"--settings", "../new/FIRcfg.ini"} << SIGINT << offscreen
      << "new/FIRcfg.ini" << QByteArray() << "";
  // A header without entries is readable but incomplete. Unlike the malformed files of the failed
  // start-up, it gives a message, and the program still runs, closes with code 0 and saves.
  QTest::newRow("--settings names the file in its diagnostic")
      << QStringList{"--settings", "other.ini"} << SIGTERM << offscreen << "work/other.ini"
      << QByteArray("[GUI_CONFIG]\n") << "Error loading configuration from other.ini: ";
  QTest::newRow("--user-settings, XDG_CONFIG_HOME set")
      << QStringList{"--user-settings"} << SIGTERM
      << QStringList{"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=@DIR@/config"}
      << "config/ostrel-bandpass/FIRcfg.ini" << QByteArray() << "";
  // With the variable unset the settings belong under .config in the home folder, so HOME is
  // pointed into the test's folder as well.
  QTest::newRow("--user-settings, XDG_CONFIG_HOME unset")
      << QStringList{"--user-settings"} << SIGTERM
      << QStringList{"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME", "HOME=@DIR@/home"}
      << "home/.config/ostrel-bandpass/FIRcfg.ini" << QByteArray() << "";
}

void TestStartup::signal_closes_and_saves() {
  QFETCH(QStringList, options);
  QFETCH(int, signal_number);
  QFETCH(QStringList, environment);
  QFETCH(QString, settings_file);
  QFETCH(QByteArray, old_settings);
  QFETCH(QString, diagnostic);
  QTemporaryDir dir;
  QVERIFY(QDir(dir.path()).mkpath("work"));
  QTemporaryDir runtime_dir;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_RUNTIME_DIR", runtime_dir.path());
  // Taken by value because the placeholder is replaced in the copy. With the folder /tmp/t,
  // XDG_CONFIG_HOME=@DIR@/config sets the variable to /tmp/t/config.
  for (QString entry : environment) {
    entry.replace("@DIR@", dir.path());
    if (entry.contains('=')) {
      env.insert(entry.section('=', 0, 0), entry.section('=', 1));
    } else {
      env.remove(entry);
    }
  }
  const QString settings_path = dir.filePath(settings_file);
  // The file object ends with this block, which closes it and writes the bytes out before the
  // program starts.
  if (!old_settings.isEmpty()) {
    QFile file(settings_path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(old_settings);
  }

  QProcess app;
  app.setWorkingDirectory(dir.filePath("work"));
  app.setProcessEnvironment(env);
  QString failure;
  // The signal must wait until the window is shown. Sent before the program handles it, it would
  // end the process by its default action and nothing would be saved.
  const QString hint = start_until_shown(app, QStringLiteral(OSTREL_BANDPASS_EXE), options, &failure);
  QVERIFY2(!hint.isEmpty(), qPrintable(failure));
  // The process number is valid because the program is still running; a result of 0 means the
  // signal was sent.
  QCOMPARE(::kill(static_cast<pid_t>(app.processId()), signal_number), 0);
  QVERIFY2(app.waitForFinished(30000), "the window did not close");
  const QString err = QString::fromUtf8(app.readAllStandardError());
  // A process that dies from the signal itself is reported as CrashExit. A normal exit with code 0
  // shows that the program caught it and closed in an orderly way.
  QVERIFY2(app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0,
           qPrintable(QStringLiteral("exit status %1, code %2, standard error: %3")
                          .arg(app.exitStatus())
                          .arg(app.exitCode())
                          .arg(err)));
  if (diagnostic.isEmpty()) {
    // Only the word Error is ruled out, so a harmless warning from Qt does not fail the row.
    QVERIFY2(!err.contains("Error"), qPrintable(err));
  } else {
    QVERIFY2(err.contains(diagnostic), qPrintable(err));
  }
  QFile saved(settings_path);
  QVERIFY2(saved.open(QIODevice::ReadOnly), qPrintable("not saved: " + settings_path));
  const QByteArray text = saved.readAll();
  // Both sections must be there. In the row that began with a lone [GUI_CONFIG] header, this also
  // shows that the file was written anew.
  QVERIFY2(text.startsWith("[GUI_CONFIG]\n") && text.contains("[FIR_CONFIG]"), text.constData());
  // A chosen file replaces the default one. Saving to both would leave a stray FIRcfg.ini in
  // whatever folder the program was started from.
  if (settings_file != "work/FIRcfg.ini") {
    QVERIFY2(!QFile::exists(dir.filePath("work/FIRcfg.ini")), "FIRcfg.ini written in the folder");
  }
}

void TestStartup::desktop_entry_keeps_the_settings_in_the_users_folder() {
  // The entry's command line, run as a menu runs it: from the home folder.
  QFile entry(QStringLiteral(OSTREL_DESKTOP_ENTRY));
  QVERIFY2(entry.open(QIODevice::ReadOnly), qPrintable(entry.fileName()));
  QStringList exec;
  for (const QByteArray& line : entry.readAll().split('\n')) {
    // The five characters of Exec= are cut off and the rest is split at spaces, so the command is
    // taken to have no quoted arguments. A line such as Exec=prog --opt would give the two entries
    // prog and --opt.
    if (line.startsWith("Exec=")) exec = QString::fromUtf8(line.mid(5)).split(' ', Qt::SkipEmptyParts);
  }
  // Also catches an entry without an Exec line, for which the list stays empty.
  QVERIFY2(!exec.isEmpty() && exec.first() == "ostrel-bandpass", qPrintable(exec.join(' ')));

  QTemporaryDir home;
  QTemporaryDir runtime_dir;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_RUNTIME_DIR", runtime_dir.path());
  env.insert("HOME", home.path());
  // Left set, it would send the settings to the real user's folder and not below the temporary
  // home.
  env.remove("XDG_CONFIG_HOME");
  QProcess app;
  app.setWorkingDirectory(home.path());
  app.setProcessEnvironment(env);
  QString failure;
  const QString hint =
      start_until_shown(app, QStringLiteral(OSTREL_BANDPASS_EXE), exec.mid(1), &failure);
  QVERIFY2(!hint.isEmpty(), qPrintable(failure));
  QCOMPARE(::kill(static_cast<pid_t>(app.processId()), SIGTERM), 0);
  QVERIFY2(app.waitForFinished(30000), "the window did not close");
  QCOMPARE(app.exitCode(), 0);
  QVERIFY2(QFile::exists(home.filePath(".config/ostrel-bandpass/FIRcfg.ini")),
           qPrintable("Exec=" + exec.join(' ') + " saved no ~/.config/ostrel-bandpass/FIRcfg.ini"));
  // The working folder is the home folder, so without the right option in the entry the settings
  // would land here. This is what the entry must prevent.
  QVERIFY2(!QFile::exists(home.filePath("FIRcfg.ini")), "~/FIRcfg.ini was written");
}

// A QCoreApplication is enough: the windows belong to the started programs, and the waitFor calls
// used here work without a running event loop.
QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
