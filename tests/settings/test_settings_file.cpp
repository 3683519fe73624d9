// SPDX-License-Identifier: GPL-3.0-or-later
// The settings text, its round trip through the reader, the geometry values and
// the write that never destroys the old file.
#include "settings/ini_document.h"
#include "settings/ini_writer.h"
#include "settings/settings_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

using ostrel::IniDocument;
using ostrel::IniError;
using ostrel::WindowSettings;

namespace {

QByteArray with_platform_endings(QByteArray bytes) {
  return bytes.replace('\n', ostrel::platform_line_ending().toUtf8());
}

// The marker text makes a missing file show up in a failed comparison instead of passing for an
// empty one.
QByteArray file_bytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "<cannot be read>";
  return file.readAll();
}

// A failed check in here returns from this helper only: the test is marked as failed, but the
// calling function goes on with its next line.
void write_file(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
  QCOMPARE(file.write(bytes), bytes.size());
}

// Hidden and System make leftovers visible whatever their name or kind, such as a temporary file
// that starts with a dot.
QStringList folder_entries(const QString& path) {
  return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                              QDir::Name);
}

// The common starting point: tests copy it and change single fields. The negative x_pos and the
// umlaut in the device name make signs and non-ASCII text part of each use.
WindowSettings typical_settings() {
  WindowSettings settings;
  settings.x_pos = -20;
  settings.y_pos = 30;
  settings.width = 640;
  settings.height = 480;
  settings.input_device_name = QStringLiteral("Mikrofon (Äußeres)");
  settings.output_device_name = QStringLiteral("Speakers");
  settings.low_cutoff = QStringLiteral("200");
  settings.high_cutoff = QStringLiteral("2000");
  settings.taps = QStringLiteral("101");
  return settings;
}

const QByteArray typical_bytes =
    "[GUI_CONFIG]\n"
    "x_pos = -20\n"
    "y_pos = 30\n"
    "width = 640\n"
    "height = 480\n"
    "\n"
    "[FIR_CONFIG]\n"
    "input_device_name = Mikrofon (\xc3\x84u\xc3\x9f""eres)\n"
    "output_device_name = Speakers\n"
    "low_cutoff = 200\n"
    "high_cutoff = 2000\n"
    "taps = 101\n"
    "\n";

// Default settings still write each key, with zeros for the geometry and nothing after the equals
// sign for the texts, so a later load finds no key missing.
const QByteArray empty_fields_bytes =
    "[GUI_CONFIG]\n"
    "x_pos = 0\n"
    "y_pos = 0\n"
    "width = 0\n"
    "height = 0\n"
    "\n"
    "[FIR_CONFIG]\n"
    "input_device_name = \n"
    "output_device_name = \n"
    "low_cutoff = \n"
    "high_cutoff = \n"
    "taps = \n"
    "\n";

enum class Setup {
  old_file,             // an old settings file stands at the path
  folder_at_path,       // the path names a folder
  missing_folder,       // the path lies in a folder that does not exist
  file_in_folder_place  // a plain file stands where the path's folder should be
};

}  // namespace

// Qt Test stores column values through the meta-type system, so both types have to be declared to
// it, at global scope and before the first addColumn or QFETCH that uses them.
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(ostrel::WindowSettings)

class TestSettingsFile : public QObject {
  Q_OBJECT

 private slots:
  void saved_text_is_exact_data();
  void saved_text_is_exact();
  void two_saves_give_identical_files();
  void values_read_back_as_themselves_data();
  void values_read_back_as_themselves();

  void geometry_value_data();
  void geometry_value();
  void geometry_entry_errors_name_the_option();

  void write_replaces_the_old_file();
  void failed_write_keeps_the_old_file_data();
  void failed_write_keeps_the_old_file();
  void write_in_place_when_the_folder_is_read_only();
  void keep_a_copy();
  void write_to_proc_fails();
};

void TestSettingsFile::saved_text_is_exact_data() {
  QTest::addColumn<WindowSettings>("settings");
  QTest::addColumn<QByteArray>("bytes");
  QTest::newRow("typical state") << typical_settings() << typical_bytes;
  QTest::newRow("empty fields") << WindowSettings{} << empty_fields_bytes;
}

void TestSettingsFile::saved_text_is_exact() {
  QFETCH(WindowSettings, settings);
  QFETCH(QByteArray, bytes);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString path = dir.filePath(ostrel::settings_file_name);
  // An empty optional means success; otherwise it holds the reason as text. That is why the tests
  // below read !error as "written".
  const std::optional<QString> error =
      ostrel::write_text_file_atomically(path, ostrel::settings_text(settings));
  QVERIFY2(!error, qPrintable(error.value_or(QString())));
  QCOMPARE(file_bytes(path), with_platform_endings(bytes));
}

// The second save goes over the first one's file, so the same settings must give the same bytes,
// with no time stamp and no changing order of keys.
void TestSettingsFile::two_saves_give_identical_files() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString path = dir.filePath(ostrel::settings_file_name);
  QVERIFY(!ostrel::write_text_file_atomically(path, ostrel::settings_text(typical_settings())));
  const QByteArray first = file_bytes(path);
  QVERIFY(!ostrel::write_text_file_atomically(path, ostrel::settings_text(typical_settings())));
  QCOMPARE(file_bytes(path), first);
}

void TestSettingsFile::values_read_back_as_themselves_data() {
  QTest::addColumn<QString>("value");
  QTest::addColumn<QString>("read_back");

  // For rows whose value has to come back unchanged; rows that lose something in the round trip
  // spell out both texts.
  auto same = [](const char* name, const QString& value) { QTest::newRow(name) << value << value; };
  same("percent", "50% Mic");
  same("lone percent", "%");
  same("reference-like", "%(x)s");
  // A pair of percent signs in the file reads as one, so both have to be escaped on writing for
  // two to come back.
  same("double percent", "100%%");
  same("equals sign", "=");
  same("colon", ":");
  same("delimiters inside", "a = b: c");
  same("hash", "#");
  same("semicolon", ";");
  // A comment sign at the start of a value must not be taken for the start of a comment line: on
  // the written line it follows the key and the equals sign.
  same("leading hash", "# not a comment");
  same("leading semicolon", "; not a comment");
  same("brackets", "[x]");
  same("section header", "[GUI_CONFIG]");
  same("non-ASCII", "Mikrofon (Äußeres) 🎤 日本");
  same("tab inside", "a\tb");
  same("empty", "");
  same("two lines", "two\nlines");
  same("empty line inside", "empty\n\nline inside");
  // Line breaks at the start of a value survive, unlike the one at its end, which the "trailing
  // line break" row expects to be lost.
  same("leading line breaks", "\n\nleading breaks");
  // Written at the start of a line, this would open the section a second time. As the inner line
  // of a value it has to stay part of the text, as does the "taps = 5" in the next row.
  same("header on an inner line", "line\n[FIR_CONFIG]");
  same("entry on an inner line", "line\ntaps = 5");
  same("percent on an inner line", "line\n50%");
  // The kind of line break is not kept: CR LF and a single CR both come back as LF.
  QTest::newRow("CR LF inside") << "CR LF\r\nbreak" << "CR LF\nbreak";
  QTest::newRow("CR inside") << "CR\rbreak" << "CR\nbreak";
  // Blanks at the ends of a value do not survive the round trip, and neither do those around the
  // line breaks inside it, as the last row shows.
  QTest::newRow("blanks around") << "  blanks around \t" << "blanks around";
  QTest::newRow("only blanks") << "   " << "";
  QTest::newRow("trailing line break") << "trailing break\n" << "trailing break";
  QTest::newRow("blanks around inner lines") << "inner  \n  blanks" << "inner\nblanks";
}

// Each text field and both device names carry the value at once; every key must
// read back, and no line of a value may turn into a key or section of its own.
void TestSettingsFile::values_read_back_as_themselves() {
  QFETCH(QString, value);
  QFETCH(QString, read_back);

  WindowSettings settings = typical_settings();
  settings.input_device_name = value;
  settings.output_device_name = value;
  settings.low_cutoff = value;
  settings.high_cutoff = value;
  settings.taps = value;
  const QString text = ostrel::settings_text(settings);

  std::optional<IniDocument> document;
  try {
    document = IniDocument::parse(text);
    // A header-like line that got loose would add a section here, and a loose "taps = 5" would
    // disturb the count of five keys or the value of taps below.
    QCOMPARE(document->section_names(), QStringList({"GUI_CONFIG", "FIR_CONFIG"}));
    QCOMPARE(document->keys("FIR_CONFIG").size(), 5);
    // The first and the last key of the other section are read as well, so a value that damaged
    // its surroundings would be noticed outside its own section.
    QCOMPARE(ostrel::get_geometry_value(*document, "GUI_CONFIG", "x_pos"), -20);
    QCOMPARE(ostrel::get_geometry_value(*document, "GUI_CONFIG", "height"), 480);
    for (const char* key :
         {"input_device_name", "output_device_name", "low_cutoff", "high_cutoff", "taps"}) {
      const QString fetched = document->get("FIR_CONFIG", key);
      QVERIFY2(fetched == read_back, qPrintable(QStringLiteral("%1 read back as %2, expected %3")
                                                    .arg(key, ostrel::quoted_text(fetched),
                                                         ostrel::quoted_text(read_back))));
    }
  } catch (const IniError& e) {
    // Parsing and fetching report trouble by throwing, so the catch turns it into a failure that
    // shows the written text along with the message.
    QFAIL(qPrintable(QStringLiteral("%1\nwritten text: %2")
                         .arg(QString::fromUtf8(e.what()), ostrel::quoted_text(text))));
  }
}

void TestSettingsFile::geometry_value_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("valid");
  QTest::addColumn<int>("value");

  auto good = [](const char* name, const QString& text, int value) {
    QTest::newRow(name) << text << true << value;
  };
  // The 0 only fills the column; geometry_value() does not compare it for texts that have to be
  // refused.
  auto bad = [](const char* name, const QString& text) {
    QTest::newRow(name) << text << false << 0;
  };

  good("plain", "100", 100);
  good("plus sign", "+100", 100);
  good("negative", "-5", -5);
  good("zero", "0", 0);
  good("negative zero", "-0", 0);
  good("leading zero", "0100", 100);
  // Length alone is no reason to refuse: leading zeros add nothing to the value, so these 26
  // digits read as 1.
  good("many leading zeros", "00000000000000000000000001", 1);
  good("underscore between digits", "1_000", 1000);
  good("several underscores", "1_0_0", 100);
  good("Arabic-Indic digits", "١٠٠", 100);
  good("Devanagari digits", "१२३", 123);
  good("full-width digits", "１２", 12);
  // Each of these digits lies above U+FFFF and takes two QChars, so the reader has to join
  // surrogate pairs to find the 1 and the 0.
  good("mathematical digits beyond the first plane", "𝟏𝟎", 10);
  good("digits of two scripts", "1٠", 10);
  good("Arabic-Indic with underscore", "-١_٠", -10);
  good("largest", "2147483647", 2147483647);
  // Written as a subtraction because 2147483648 does not fit an int; with a minus sign in front,
  // the literal would have a wider type.
  good("smallest", "-2147483648", -2147483647 - 1);
  bad("double underscore", "1__0");
  bad("leading underscore", "_1");
  bad("trailing underscore", "1_");
  bad("underscore after the sign", "-_1");
  bad("decimal point", "100.0");
  bad("exponent", "1e2");
  bad("hexadecimal", "0x10");
  bad("empty", "");
  bad("sign alone", "-");
  bad("two signs", "+-1");
  // There are no comments at the end of a line: what follows the number belongs to the value and
  // makes it unreadable.
  bad("end-of-line comment", "100 ; left screen");
  bad("blank inside", "1 000");
  // Stricter than read_whole, which accepts blanks around the number: the geometry reader expects
  // text whose ends are already trimmed.
  bad("blank before", " 100");
  bad("just above the range", "2147483648");
  bad("just below the range", "-2147483649");
  // Too long for 64 bits as well, so the range has to be watched while the digits are gathered; a
  // check at the end alone could see a value that had wrapped around.
  bad("far beyond the range", "99999999999999999999999999");
  bad("superscript digit", "²");
  bad("fraction", "½");
  bad("Roman numeral", "Ⅻ");
  bad("line break inside", "1\n2");
}

void TestSettingsFile::geometry_value() {
  QFETCH(QString, text);
  QFETCH(bool, valid);
  QFETCH(int, value);
  const std::optional<int> read = ostrel::read_geometry_value(text);
  QCOMPARE(read.has_value(), valid);
  if (valid) QCOMPARE(*read, value);
}

void TestSettingsFile::geometry_entry_errors_name_the_option() {
  const IniDocument document = IniDocument::parse(
      u"[GUI_CONFIG]\nbase = 12\nx_pos = %(base)s0\ny_pos = 100.0\nwidth = 50%\n");
  // The reference is replaced before the number is read: %(base)s gives 12, the 0 after it stays,
  // and "120" reads as 120.
  QCOMPARE(ostrel::get_geometry_value(document, "GUI_CONFIG", "x_pos"), 120);

  // Returns the message of the error, or an empty string if none was thrown, so a value that is
  // wrongly accepted fails the comparisons below.
  const auto error_of = [&](const QString& key) {
    try {
      ostrel::get_geometry_value(document, "GUI_CONFIG", key);
    } catch (const IniError& e) {
      return QString::fromUtf8(e.what());
    }
    return QString();
  };
  QCOMPARE(error_of("y_pos"),
           QString("Option 'y_pos' in section 'GUI_CONFIG' is not a whole number from "
                   "-2147483648 to 2147483647: '100.0'"));
  // The percent sign at the end of "50%" starts neither a pair nor a reference, so fetching the
  // value already fails, before any number is read. Only the start of the message is fixed here.
  QVERIFY2(error_of("width").startsWith("'%' must be followed"), qPrintable(error_of("width")));
  // A missing key is an error of its own and does not quietly read as 0.
  QCOMPARE(error_of("height"), QString("No option 'height' in section: 'GUI_CONFIG'"));
}

void TestSettingsFile::write_replaces_the_old_file() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString path = dir.filePath(ostrel::settings_file_name);
  // The old content is far longer than the new text, so any part of it left standing would show in
  // the comparison.
  write_file(path, QByteArray(4096, 'x'));
  const std::optional<QString> error = ostrel::write_text_file_atomically(path, "[S]\nk = v\n");
  QVERIFY2(!error, qPrintable(error.value_or(QString())));
  // The expected bytes keep their plain "\n": the text is written as it is given, and platform
  // line endings are the business of whoever makes the text.
  QCOMPARE(file_bytes(path), QByteArray("[S]\nk = v\n"));
  QCOMPARE(folder_entries(dir.path()), QStringList{ostrel::settings_file_name});
}

void TestSettingsFile::failed_write_keeps_the_old_file_data() {
  QTest::addColumn<Setup>("setup");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("error");  // a fragment of the reason

  WindowSettings high_surrogate = typical_settings();
  // Half of a surrogate pair stands for no character and cannot be encoded, so the write has to be
  // refused before the old file is touched.
  high_surrogate.input_device_name = QStringLiteral("Mic ") + QChar(0xD800);
  WindowSettings low_surrogate = typical_settings();
  low_surrogate.taps = QChar(0xDC00);
  const QString text = ostrel::settings_text(typical_settings());

  QTest::newRow("unpaired high surrogate") << Setup::old_file
                                           << ostrel::settings_text(high_surrogate) << "line 8";
  QTest::newRow("unpaired low surrogate") << Setup::old_file << ostrel::settings_text(low_surrogate)
                                          << "line 12";
  QTest::newRow("path names a folder") << Setup::folder_at_path << text << "cannot open";
  QTest::newRow("folder does not exist") << Setup::missing_folder << text << "cannot open";
  QTest::newRow("a file stands where the folder should be")
      << Setup::file_in_folder_place << text << "cannot open";
}

void TestSettingsFile::failed_write_keeps_the_old_file() {
  QFETCH(Setup, setup);
  QFETCH(QString, text);
  QFETCH(QString, error);

  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QByteArray old_bytes = "[GUI_CONFIG]\nx_pos = 1\n";
  QString path = dir.filePath(ostrel::settings_file_name);
  switch (setup) {
    case Setup::old_file:
      write_file(path, old_bytes);
      break;
    case Setup::folder_at_path:
      QVERIFY(QDir(dir.path()).mkdir(ostrel::settings_file_name));
      // The name is spelled out here and has to equal settings_file_name, or the file would not
      // land in the folder made above. Its content shows later that the folder was left alone.
      write_file(dir.filePath(QStringLiteral("FIRcfg.ini/inside")), old_bytes);
      break;
    case Setup::missing_folder:
      path = dir.filePath(QStringLiteral("missing/FIRcfg.ini"));
      break;
    case Setup::file_in_folder_place:
      write_file(dir.filePath(QStringLiteral("plain")), old_bytes);
      path = dir.filePath(QStringLiteral("plain/FIRcfg.ini"));
      break;
  }
  // Taken after the setup, so comparing with it later shows both a temporary file left behind and
  // a "missing" folder that the write had created on its own.
  const QStringList entries_before = folder_entries(dir.path());

  const std::optional<QString> reason = ostrel::write_text_file_atomically(path, text);
  QVERIFY2(reason.has_value(), "the write reported success");
  // Only a fragment is looked for, so the rest of the message is free to change.
  QVERIFY2(reason->contains(error),
           qPrintable(QStringLiteral("reason was: %1\nexpected to hold: %2").arg(*reason, error)));

  QCOMPARE(folder_entries(dir.path()), entries_before);
  switch (setup) {
    case Setup::old_file:
      QCOMPARE(file_bytes(path), old_bytes);
      break;
    case Setup::folder_at_path:
      QVERIFY(QFileInfo(path).isDir());
      QCOMPARE(file_bytes(dir.filePath(QStringLiteral("FIRcfg.ini/inside"))), old_bytes);
      break;
    case Setup::missing_folder:
      break;
    case Setup::file_in_folder_place:
      QCOMPARE(file_bytes(dir.filePath(QStringLiteral("plain"))), old_bytes);
      break;
  }
}

// A folder the user cannot write, holding a settings file they can: there is no
// room for a temporary file beside it, so the file is written in place (its new
// text complete in memory before the file is opened).
void TestSettingsFile::write_in_place_when_the_folder_is_read_only() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString folder = dir.filePath(QStringLiteral("locked"));
  QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("locked")));
  const QString path = folder + QStringLiteral("/FIRcfg.ini");
  write_file(path, QByteArray("[GUI_CONFIG]\nx_pos = 1\n"));
  const auto everyone_reads = QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                              QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                              QFileDevice::ReadOther | QFileDevice::ExeOther;
  // The temporary folder starts out open to its owner alone; without these rights the user
  // "nobody" could not even reach the folder inside.
  QVERIFY(QFile::setPermissions(dir.path(), everyone_reads | QFileDevice::WriteOwner));
  // The write permission goes only after the settings file has been created in the folder. From
  // here on no temporary file can be made beside it.
  QVERIFY(QFile::setPermissions(folder, everyone_reads));
  QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ReadOther | QFileDevice::WriteOther));
  const QString text = ostrel::settings_text(typical_settings());

  // Root writes into any folder: there, the write runs in a child process as
  // the user "nobody", for whom the folder is read-only and the file writable.
  std::optional<QString> reason;
  if (::geteuid() == 0) {
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    // The child ends by _exit and not by return, so it neither goes on with the test run nor
    // destroys dir, which would delete the folder while the parent still needs it.
    if (child == 0) {
      // Groups go first and the user last, because after setuid the process has no right left to
      // change its groups.
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
        ::_exit(2);
      }
      ::_exit(ostrel::write_text_file_atomically(path, text) ? 1 : 0);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    // Exit status 2 is kept for the failed change of user, so that it is not mistaken for a failed
    // write, which exits with 1. The status has a meaning only after a normal exit, hence the
    // order of the two tests.
    QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) != 2, "cannot become the user nobody");
    // The child's own reason stays in its memory, and only the exit status reaches the parent, so
    // a fixed text stands in for it.
    if (WEXITSTATUS(status) != 0) reason = QStringLiteral("the write as nobody failed");
  } else {
    reason = ostrel::write_text_file_atomically(path, text);
  }
  // Done before the checks, since a failed one returns at once and the QTemporaryDir could then
  // not remove the file from a read-only folder.
  QFile::setPermissions(folder, everyone_reads | QFileDevice::WriteOwner);
  QVERIFY2(!reason, qPrintable(reason.value_or(QString())));
  // The expected bytes use the local 8-bit encoding, whereas typical_bytes spells out UTF-8; both
  // expectations hold together where the local encoding is UTF-8.
  QCOMPARE(file_bytes(path), text.toLocal8Bit());
  QCOMPARE(folder_entries(folder), QStringList{ostrel::settings_file_name});
}

// The settings that a load could not use are kept beside the file before a save
// replaces it: an older copy is replaced, and a missing file leaves nothing.
void TestSettingsFile::keep_a_copy() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString path = dir.filePath(ostrel::settings_file_name);
  const QString copy = path + QStringLiteral(".bak");
  // The older copy is put in place first, so keep_copy has to replace an existing file and cannot
  // get by with a copy that refuses to overwrite.
  write_file(copy, QByteArray("older copy"));
  write_file(path, QByteArray("[FIR_CONFIG]\ntaps = 101\n"));
  std::optional<QString> reason = ostrel::keep_copy(path, copy);
  QVERIFY2(!reason, qPrintable(reason.value_or(QString())));
  QCOMPARE(file_bytes(copy), QByteArray("[FIR_CONFIG]\ntaps = 101\n"));
  QCOMPARE(file_bytes(path), QByteArray("[FIR_CONFIG]\ntaps = 101\n"));

  QVERIFY(QFile::remove(path));
  // With no file to copy the call still counts as a success, and the copy made before stays as it
  // is.
  reason = ostrel::keep_copy(path, copy);
  QVERIFY2(!reason, qPrintable(reason.value_or(QString())));
  QCOMPARE(file_bytes(copy), QByteArray("[FIR_CONFIG]\ntaps = 101\n"));

  // A copy that cannot be made is reported, and the file is left alone.
  write_file(path, QByteArray("mine"));
  // The folder for the copy does not exist, so the copy has to fail; the check after it makes sure
  // that the settings file has not been moved or emptied in the attempt.
  reason = ostrel::keep_copy(path, dir.filePath(QStringLiteral("missing/FIRcfg.ini.bak")));
  QVERIFY(reason.has_value());
  QCOMPARE(file_bytes(path), QByteArray("mine"));
}

void TestSettingsFile::write_to_proc_fails() {
#ifdef Q_OS_LINUX
  // Files cannot be created in /proc, so there is no room for a temporary file, and the fallback
  // of writing in place has to report its failure too.
  const QString path = QStringLiteral("/proc/version");
  const QByteArray before = file_bytes(path);
  // Both tests are needed: a missing file gives the marker text of file_bytes, which is not empty,
  // so isFile() has to catch that case.
  if (!QFileInfo(path).isFile() || before.isEmpty()) QSKIP("no /proc/version here");
  const std::optional<QString> reason = ostrel::write_text_file_atomically(path, "[S]\n");
  QVERIFY2(reason.has_value(), "the write reported success");
  QCOMPARE(file_bytes(path), before);
#else
  QSKIP("Linux only");
#endif
}

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "test_settings_file.moc"
