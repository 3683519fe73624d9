// SPDX-License-Identifier: GPL-3.0-or-later
// FIRcfg.ini through the window: what a load applies, what a save writes.
#include "app/audio_filter_gui.h"
#include "settings/ini_document.h"
#include "stderr_capture.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using ostrel::DeviceDescription;
using ostrel::DeviceQuery;

namespace {

// Inputs: "Mic A" 0, "USB Audio" 1, "USB Audio" 2, "50% Mic" 3, "Spaced " 6.
// Outputs: "Speakers" 4, "USB Audio" 5, "Spaced " 6.
DeviceQuery test_devices() {
  DeviceQuery query;
  // The two lists number their entries by position, not by the device number in the first column:
  // "50% Mic" is input position 3, while output device 5 is output position 1. The repeated "USB
  // Audio" makes a lookup by name ambiguous, and "Spaced " ends in a blank that the settings file
  // cannot carry.
  query.devices = {
      {0, "Mic A", 2, 0},  {1, "USB Audio", 2, 0}, {2, "USB Audio", 2, 0}, {3, "50% Mic", 1, 0},
      {4, "Speakers", 0, 2}, {5, "USB Audio", 0, 2}, {6, "Spaced ", 2, 2},
  };
  return query;
}

// A missing or unopenable file gives the same empty result as an empty one, so a comparison with
// non-empty bytes also proves that the file exists.
QByteArray file_bytes(const QString& name) {
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// Replaces the whole content, so a shorter text leaves no tail of a longer one. The checks need a
// void function, because a failed QVERIFY or QCOMPARE returns without a value.
void write_file(const QString& name, const QByteArray& bytes) {
  QFile file(name);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QCOMPARE(file.write(bytes), bytes.size());
}

// A complete section whose four numbers all differ from a new window's 100, 100, 800, 300, so a
// load that applied it is visible. It ends with a blank line, and other sections can be appended
// directly.
const QByteArray full_gui = "[GUI_CONFIG]\nx_pos = 10\ny_pos = 20\nwidth = 640\nheight = 480\n\n";

}  // namespace

// Runs the window's load and save against real files in a temporary current folder. Qt Test calls
// init() and cleanup() around every test and every data row, so no row sees the files of another,
// and it pairs each slot with the _data slot of the same name.
class TestWindowSettings : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void load_data();
  void load();
  void unreadable_file_escapes_the_load_data();
  void unreadable_file_escapes_the_load();

  void save_writes_the_exact_text();
  void save_of_empty_fields();
  void saved_values_read_back_as_themselves_data();
  void saved_values_read_back_as_themselves();
  void chosen_settings_file_is_read_written_and_named();
  void failed_save_keeps_the_old_file_and_says_so_data();
  void failed_save_keeps_the_old_file_and_says_so();
  void file_that_failed_to_load_is_kept_data();
  void file_that_failed_to_load_is_kept();

 private:
  // A window whose lists hold test_devices(), first entries selected, and which
  // has not read any settings file yet.
  std::unique_ptr<AudioFilterGUI> make_window();

  // Owns the folder; destroying it deletes the folder with whatever the test left there.
  std::unique_ptr<QTemporaryDir> dir_;
  QString old_cwd_;
};

// The window's default settings name, FIRcfg.ini, is relative, so changing the current folder is
// what keeps a test away from a real settings file.
void TestWindowSettings::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  // Has to be read before the change below, or cleanup() would have no folder outside the
  // temporary one to return to.
  old_cwd_ = QDir::currentPath();
  QVERIFY(QDir::setCurrent(dir_->path()));
}

void TestWindowSettings::cleanup() {
  // Leave the folder first: deleting it while it is still the current one would strand the process
  // in a folder that no longer exists.
  QDir::setCurrent(old_cwd_);
  dir_.reset();
}

std::unique_ptr<AudioFilterGUI> TestWindowSettings::make_window() {
  // A settings file has to be written after this call, since one written earlier is deleted here.
  QFile::remove("FIRcfg.ini");
  auto window = std::make_unique<AudioFilterGUI>();
  // Fixed devices in place of the machine's own, so the expected list positions hold everywhere.
  window->fill_device_lists(test_devices());
  return window;
}

// The rows pin down the order of a load: the four geometry values are applied together or not at
// all, then both device names together, then low, high and taps one by one. The first failure ends
// the load and leaves what was already applied.
void TestWindowSettings::load_data() {
  QTest::addColumn<QByteArray>("file");      // empty name: no file at all
  QTest::addColumn<bool>("exists");
  QTest::addColumn<QRect>("geometry");       // pos and size after the load
  QTest::addColumn<int>("input_index");
  QTest::addColumn<int>("output_index");
  QTest::addColumn<QStringList>("fields");   // low, high, taps
  QTest::addColumn<QString>("diagnostic");   // a piece of the one line, or empty for none

  // The geometry of a newly made window, which save_of_empty_fields() also finds in the file it
  // writes.
  const QRect untouched(100, 100, 800, 300);
  const QRect applied(10, 20, 640, 480);
  const QStringList no_fields{"", "", ""};
  // Both names are "USB Audio". The input list holds it at positions 1 and 2 and the first match
  // wins, so rows using this text expect input 1; the output list has it at position 1.
  const QByteArray fir =
      "[FIR_CONFIG]\ninput_device_name = USB Audio\noutput_device_name = USB Audio\n"
      "low_cutoff = 200\nhigh_cutoff = 2000\ntaps = 101\n";
  const QStringList fields{"200", "2000", "101"};

  // A missing file is normal and stays silent, whereas the empty file in the next row gets a
  // diagnostic for its missing section.
  QTest::newRow("no file") << QByteArray() << false << untouched << 0 << 0 << no_fields << "";
  QTest::newRow("empty file") << QByteArray() << true << untouched << 0 << 0 << no_fields
                              << "GUI_CONFIG";
  QTest::newRow("complete file") << full_gui + fir << true << applied << 1 << 1 << fields << "";
  // The geometry is applied before the missing section is noticed, so the window moves even though
  // the load reports an error.
  QTest::newRow("GUI_CONFIG only")
      << full_gui << true << applied << 0 << 0 << no_fields << "FIR_CONFIG";
  // The input name is valid and would select position 1, yet the selection stays at 0: both names
  // must be read before either is used. low_cutoff is not reached.
  QTest::newRow("output_device_name missing")
      << full_gui + "[FIR_CONFIG]\ninput_device_name = USB Audio\nlow_cutoff = 1\n" << true
      << applied << 0 << 0 << no_fields << "output_device_name";
  // Fields are filled as they are read, so 300 and 3000 remain although taps then fails.
  QTest::newRow("taps missing")
      << full_gui +
             "[FIR_CONFIG]\ninput_device_name = USB Audio\noutput_device_name = Speakers\n"
             "low_cutoff = 300\nhigh_cutoff = 3000\n"
      << true << applied << 1 << 0 << QStringList{"300", "3000", ""} << "taps";
  QTest::newRow("x_pos = 100.0")
      << "[GUI_CONFIG]\nx_pos = 100.0\ny_pos = 20\nwidth = 640\nheight = 480\n" + fir << true
      << untouched << 0 << 0 << no_fields << "100.0";
  // The bad value is the last of the four. The first three are valid and still have no effect,
  // which shows that all are converted before the window is moved or resized.
  QTest::newRow("height not a whole number: nothing moved")
      << "[GUI_CONFIG]\nx_pos = 10\ny_pos = 20\nwidth = 640\nheight = 4e2\n" + fir << true
      << untouched << 0 << 0 << no_fields << "4e2";
  QTest::newRow("end-of-line comment is part of the value")
      << "[GUI_CONFIG]\nx_pos = 100 ; left screen\ny_pos = 20\nwidth = 640\nheight = 480\n" + fir
      << true << untouched << 0 << 0 << no_fields << "100 ; left screen";
  // 2147483648 is one more than the largest signed 32-bit number, 2147483647; it must be reported,
  // not wrapped to a negative position.
  QTest::newRow("beyond 32 bits")
      << "[GUI_CONFIG]\nx_pos = 2147483648\ny_pos = 20\nwidth = 640\nheight = 480\n" + fir
      << true << untouched << 0 << 0 << no_fields << "2147483648";
  // Key names ignore case, and the height in non-ASCII digits must read as 480, as the expected
  // geometry says.
  QTest::newRow("X_POS is x_pos, colon delimiter, digits of another script")
      << QByteArray("[GUI_CONFIG]\nX_POS = 10\ny_pos: 20\nWidth=640\nheight = \xd9\xa4\xd9\xa8\xd9\xa0\n") + fir
      << true << applied << 1 << 1 << fields << "";
  // Unlike key names, section names are compared with case, so this file counts as having no
  // GUI_CONFIG.
  QTest::newRow("[gui_config] is another section")
      << "[gui_config]\nx_pos = 10\ny_pos = 20\nwidth = 640\nheight = 480\n" + fir << true
      << untouched << 0 << 0 << no_fields << "GUI_CONFIG";
  // Width and height complete GUI_CONFIG, and taps = 55 completes FIR_CONFIG, though neither
  // section holds those keys itself.
  QTest::newRow("DEFAULT supplies keys")
      << QByteArray("[DEFAULT]\nwidth = 640\nheight = 480\ntaps = 55\n[GUI_CONFIG]\nx_pos = 10\n"
                    "y_pos = 20\n[FIR_CONFIG]\ninput_device_name = Mic A\n"
                    "output_device_name = Speakers\nlow_cutoff = 1\nhigh_cutoff = 2\n")
      << true << applied << 0 << 0 << QStringList{"1", "2", "55"} << "";
  // With base = 300, "%(base)s" gives 300, and "%(BASE)s0" gives 300 followed by a literal 0, so
  // 3000. A doubled percent sign becomes a single one, which lets "50%% Mic" match input position
  // 3.
  QTest::newRow("references and %%")
      << full_gui +
             "[FIR_CONFIG]\nbase = 300\ninput_device_name = 50%% Mic\n"
             "output_device_name = USB Audio\nlow_cutoff = %(base)s\n"
             "high_cutoff = %(BASE)s0\ntaps = 10%%\n"
      << true << applied << 3 << 1 << QStringList{"300", "3000", "10%"} << "";
  // low_cutoff is already in its field when high_cutoff fails. The valid taps = 3 comes later and
  // is never applied.
  QTest::newRow("a bad % stops the load at that value")
      << full_gui +
             "[FIR_CONFIG]\ninput_device_name = Mic A\noutput_device_name = USB Audio\n"
             "low_cutoff = 20\nhigh_cutoff = 5%\ntaps = 3\n"
      << true << applied << 0 << 1 << QStringList{"20", "", ""} << "%";
  // Expansion has to end in a diagnostic here, not recurse without end. The devices were selected
  // before it, hence output 1.
  QTest::newRow("a reference to itself")
      << full_gui +
             "[FIR_CONFIG]\ninput_device_name = Mic A\noutput_device_name = USB Audio\n"
             "low_cutoff = %(low_cutoff)s\nhigh_cutoff = 1\ntaps = 3\n"
      << true << applied << 0 << 1 << no_fields << "low_cutoff";
  // The indentation of each continuation line is dropped, while the blank line between them is
  // kept, giving "abc", "def", an empty line and "ghi" in one field.
  QTest::newRow("continuation lines go into the field")
      << full_gui +
             "[FIR_CONFIG]\ninput_device_name = Mic A\noutput_device_name = USB Audio\n"
             "low_cutoff = abc\n  def\n\n  ghi\nhigh_cutoff = 1\ntaps = 3\n"
      << true << applied << 0 << 1 << QStringList{"abc\ndef\n\nghi", "1", "3"} << "";
  QTest::newRow("CR LF line endings")
      << QByteArray(full_gui + fir).replace("\n", "\r\n") << true << applied << 1 << 1 << fields
      << "";
  QTest::newRow("CR line endings")
      << QByteArray(full_gui + fir).replace("\n", "\r") << true << applied << 1 << 1 << fields
      << "";
  // An unknown device is no error: the selection stays and nothing is printed. The field texts are
  // not checked as numbers at load either, so "abc", an empty text and "-3" arrive as written.
  QTest::newRow("names not listed keep the selection")
      << full_gui +
             "[FIR_CONFIG]\ninput_device_name = No Input Devices Found\n"
             "output_device_name = Gone\nlow_cutoff = abc\nhigh_cutoff = \ntaps = -3\n"
      << true << applied << 0 << 0 << QStringList{"abc", "", "-3"} << "";
  // The offscreen platform has one screen, the primary one, at (0, 0).
  const QPoint on_primary =
      QGuiApplication::primaryScreen()->availableGeometry().topLeft() + QPoint(100, 100);
  // Only the position is replaced; the size and everything in FIR_CONFIG still apply, without a
  // diagnostic.
  QTest::newRow("position on a screen that is gone: primary screen, size kept")
      << "[GUI_CONFIG]\nx_pos = 5000\ny_pos = 4000\nwidth = 640\nheight = 480\n" + fir << true
      << QRect(on_primary, QSize(640, 480)) << 1 << 1 << fields << "";
  // The right edge lies near -3000 + 640 = -2360, so no part of the window would be visible on a
  // screen that starts at 0.
  QTest::newRow("position left of every screen: primary screen")
      << "[GUI_CONFIG]\nx_pos = -3000\ny_pos = 20\nwidth = 640\nheight = 480\n" + fir << true
      << QRect(on_primary, QSize(640, 480)) << 1 << 1 << fields << "";
  // The window spans x from -300 to 339, so part of it is visible and the saved position is
  // respected.
  QTest::newRow("window partly on the screen stays where it was")
      << "[GUI_CONFIG]\nx_pos = -300\ny_pos = 20\nwidth = 640\nheight = 480\n" + fir << true
      << QRect(-300, 20, 640, 480) << 1 << 1 << fields << "";
  // The value is read as "Spaced", which does not equal the listed "Spaced ", so the input stays
  // at position 0 as for any unknown name.
  QTest::newRow("blanks around a name are lost")
      << full_gui +
             "[FIR_CONFIG]\ninput_device_name = Spaced \noutput_device_name = Speakers\n"
             "low_cutoff = 1\nhigh_cutoff = 2\ntaps = 3\n"
      << true << applied << 0 << 0 << QStringList{"1", "2", "3"} << "";
}

void TestWindowSettings::load() {
  QFETCH(QByteArray, file);
  QFETCH(bool, exists);
  QFETCH(QRect, geometry);
  QFETCH(int, input_index);
  QFETCH(int, output_index);
  QFETCH(QStringList, fields);
  QFETCH(QString, diagnostic);

  std::unique_ptr<AudioFilterGUI> window = make_window();
  if (exists) write_file("FIRcfg.ini", file);
  StderrCapture err;
  window->load_config();
  const QString lines = QString::fromUtf8(err.text());

  if (diagnostic.isEmpty()) {
    QVERIFY2(lines.isEmpty(), qPrintable(lines));
  } else {
    QVERIFY2(lines.startsWith("Error loading configuration from FIRcfg.ini: "), qPrintable(lines));
    // One failed load gives exactly one complete line, even when several later values went unread.
    QVERIFY2(lines.count('\n') == 1 && lines.endsWith('\n'), qPrintable(lines));
    QVERIFY2(lines.contains(diagnostic), qPrintable(lines));
  }
  QCOMPARE(QRect(window->pos(), window->size()), geometry);
  QCOMPARE(window->input_device_combo->currentIndex(), input_index);
  QCOMPARE(window->output_device_combo->currentIndex(), output_index);
  QCOMPARE(window->low_freq_input->text(), fields[0]);
  QCOMPARE(window->high_freq_input->text(), fields[1]);
  QCOMPARE(window->taps_input->text(), fields[2]);
}

void TestWindowSettings::chosen_settings_file_is_read_written_and_named() {
  // A file elsewhere is the one read; a save into a folder that does not exist
  // yet (a user's first save) makes the folder; the diagnostics name the file.
  QVERIFY(QDir().mkpath("chosen"));
  // The file lacks FIR_CONFIG on purpose: the geometry proves that it was read, and the resulting
  // error line shows which name the diagnostics use.
  write_file("chosen/my.ini", full_gui);
  {
    AudioFilterGUI window(QStringLiteral("chosen/my.ini"));
    StderrCapture err;
    window.load_config();
    const QString lines = QString::fromUtf8(err.text());
    QVERIFY2(lines.startsWith("Error loading configuration from chosen/my.ini: "),
             qPrintable(lines));
    QCOMPARE(QRect(window.pos(), window.size()), QRect(10, 20, 640, 480));
  }
  {
    AudioFilterGUI window(QStringLiteral("new/folder/FIRcfg.ini"));
    window.taps_input->setText(QStringLiteral("77"));
    StderrCapture err;
    window.save_config();
    QVERIFY2(err.text().isEmpty(), err.text().constData());
    QVERIFY2(file_bytes("new/folder/FIRcfg.ini").contains("taps = 77"),
             file_bytes("new/folder/FIRcfg.ini").constData());
  }
  // Covers both windows above: a chosen path must replace the default name, not add to it.
  QVERIFY2(!QFile::exists("FIRcfg.ini"), "the current folder's FIRcfg.ini was written");
}

// These files break the syntax or the encoding of the whole document, while the failing rows of
// load_data() can be parsed and only lack a usable section or value.
void TestWindowSettings::unreadable_file_escapes_the_load_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::newRow("second header") << full_gui + "[GUI_CONFIG]\n";
  QTest::newRow("entry before the first header") << "x_pos = 100\n" + full_gui;
  QTest::newRow("line without a delimiter") << full_gui + "[FIR_CONFIG]\njust words\n";
  QTest::newRow("byte-order mark") << "\xef\xbb\xbf" + full_gui;
  // The byte c3 opens a two-byte UTF-8 character, but 28 is an opening parenthesis and cannot
  // continue it.
  QTest::newRow("not UTF-8") << full_gui + "[FIR_CONFIG]\ntaps = \xc3\x28\n";
}

// Such a file is reported to the caller as an IniError, with nothing printed. The geometry check
// shows that parsing finishes before anything is applied: in several rows a valid GUI_CONFIG
// stands ahead of the bad line.
void TestWindowSettings::unreadable_file_escapes_the_load() {
  QFETCH(QByteArray, file);
  std::unique_ptr<AudioFilterGUI> window = make_window();
  write_file("FIRcfg.ini", file);
  StderrCapture err;
  bool thrown = false;
  try {
    window->load_config();
  } catch (const ostrel::IniError&) {
    thrown = true;
  }
  QVERIFY(thrown);
  QVERIFY(err.text().isEmpty());
  QCOMPARE(QRect(window->pos(), window->size()), QRect(100, 100, 800, 300));
}

// Fixes the format byte for byte: order of sections and keys, blanks around the equals sign, a
// blank line after each section, and the percent sign of "50% Mic" doubled so that a load does not
// take it for a reference.
void TestWindowSettings::save_writes_the_exact_text() {
  std::unique_ptr<AudioFilterGUI> window = make_window();
  window->move(-20, 30);
  window->resize(640, 480);
  window->input_device_combo->setCurrentIndex(3);
  window->output_device_combo->setCurrentIndex(1);
  window->low_freq_input->setText("200");
  window->high_freq_input->setText("2000");
  window->taps_input->setText("101");
  window->save_config();
  const QByteArray expected =
      "[GUI_CONFIG]\nx_pos = -20\ny_pos = 30\nwidth = 640\nheight = 480\n\n"
      "[FIR_CONFIG]\ninput_device_name = 50%% Mic\noutput_device_name = USB Audio\n"
      "low_cutoff = 200\nhigh_cutoff = 2000\ntaps = 101\n\n";
  QCOMPARE(file_bytes("FIRcfg.ini"), expected);

  // A second save with nothing changed gives the same bytes.
  window->save_config();
  QCOMPARE(file_bytes("FIRcfg.ini"), expected);
}

void TestWindowSettings::save_of_empty_fields() {
  auto window = std::make_unique<AudioFilterGUI>();  // placeholders only
  window->save_config();
  // Empty fields still write their keys, with a blank after the equals sign, so the next load
  // finds no key missing. The placeholder names are saved like device names; a load that cannot
  // find them in the lists keeps the selection.
  QCOMPARE(file_bytes("FIRcfg.ini"),
           QByteArray("[GUI_CONFIG]\nx_pos = 100\ny_pos = 100\nwidth = 800\nheight = 300\n\n"
                      "[FIR_CONFIG]\ninput_device_name = No Input Devices Found\n"
                      "output_device_name = No Output Devices Found\n"
                      "low_cutoff = \nhigh_cutoff = \ntaps = \n\n"));
}

// Each value has a meaning in the file's own syntax or lies outside ASCII, so it survives only if
// saving and loading agree on escaping, line breaks and encoding.
void TestWindowSettings::saved_values_read_back_as_themselves_data() {
  QTest::addColumn<QString>("value");
  QTest::newRow("percent") << "100%";
  // Written unescaped into low_cutoff, this would be a reference to itself and stop the next load.
  QTest::newRow("reference-like") << "%(low_cutoff)s";
  QTest::newRow("delimiters") << "a = b : c";
  QTest::newRow("comment characters") << "#1 ;2";
  QTest::newRow("header-like") << "[FIR_CONFIG]";
  QTest::newRow("non-ASCII") << QString::fromUtf8("\xc3\xa4\xe2\x82\xac \xe9\x9f\xb3 \xf0\x9f\x8e\xb5");
  QTest::newRow("line breaks") << "first\nsecond\n\nfourth";
  // If the second line were written without indentation, it would start a second GUI_CONFIG
  // section and make the file unreadable.
  QTest::newRow("line break then an entry-like line") << "x\n[GUI_CONFIG]\nx_pos = 1";
}

void TestWindowSettings::saved_values_read_back_as_themselves() {
  QFETCH(QString, value);
  {
    // This window is gone before the second one loads, so the values can only come from the file.
    std::unique_ptr<AudioFilterGUI> window = make_window();
    window->input_device_combo->setCurrentIndex(3);  // "50% Mic"
    window->low_freq_input->setText(value);
    window->high_freq_input->setText(value);
    window->taps_input->setText(value);
    window->save_config();
  }
  // Not make_window(), which would delete the file just saved.
  auto window = std::make_unique<AudioFilterGUI>();
  window->fill_device_lists(test_devices());
  StderrCapture err;
  window->load_config();
  QVERIFY2(err.text().isEmpty(), err.text().constData());
  QCOMPARE(window->input_device_combo->currentIndex(), 3);
  QCOMPARE(window->low_freq_input->text(), value);
  QCOMPARE(window->high_freq_input->text(), value);
  QCOMPARE(window->taps_input->text(), value);
}

// One row fails because of what is to be written, the other because of where it has to go.
void TestWindowSettings::failed_save_keeps_the_old_file_and_says_so_data() {
  QTest::addColumn<bool>("settings_is_a_folder");
  QTest::newRow("a value the encoding cannot hold") << false;
  QTest::newRow("FIRcfg.ini is a folder") << true;
}

void TestWindowSettings::failed_save_keeps_the_old_file_and_says_so() {
  QFETCH(bool, settings_is_a_folder);
  std::unique_ptr<AudioFilterGUI> window = make_window();
  const QByteArray old_file = full_gui + "[FIR_CONFIG]\ntaps = 7\n";
  if (settings_is_a_folder) {
    QVERIFY(QDir().mkdir("FIRcfg.ini"));
  } else {
    write_file("FIRcfg.ini", old_file);
    window->taps_input->setText(QString(QChar(0xD800)));  // an unpaired surrogate
  }
  StderrCapture err;
  QCloseEvent event;
  // A new event starts out accepted. Clearing that first makes the later check prove that the
  // window accepted the close.
  event.ignore();
  // Closing the window is what triggers the save here. sendEvent() delivers at once, so the
  // outcome can be checked on the next lines.
  QCoreApplication::sendEvent(window.get(), &event);
  QVERIFY(event.isAccepted());  // the close goes on
  const QString lines = QString::fromUtf8(err.text());
  QVERIFY2(lines.startsWith("Error saving configuration to FIRcfg.ini: "), qPrintable(lines));
  QVERIFY2(lines.count('\n') == 1, qPrintable(lines));
  if (settings_is_a_folder) {
    QVERIFY(QFileInfo("FIRcfg.ini").isDir());
  } else {
    QCOMPARE(file_bytes("FIRcfg.ini"), old_file);
  }
  // No temporary file is left beside it.
  QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
           settings_is_a_folder ? QStringList{} : QStringList{"FIRcfg.ini"});
}

void TestWindowSettings::file_that_failed_to_load_is_kept_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<bool>("kept");
  // The user's own comment line is not among the settings a save writes, so only a copy of the
  // file's bytes can preserve it.
  QTest::newRow("output_device_name missing")
      << full_gui + "[FIR_CONFIG]\ninput_device_name = USB Audio\nlow_cutoff = 1\n# mine\n"
      << true;
  QTest::newRow("a value that is not a whole number") << QByteArray("[GUI_CONFIG]\nx_pos = 1.5\n")
                                                       << true;
  QTest::newRow("a complete file") << full_gui +
                                          "[FIR_CONFIG]\ninput_device_name = Mic A\n"
                                          "output_device_name = Speakers\nlow_cutoff = 1\n"
                                          "high_cutoff = 2\ntaps = 3\n"
                                   << false;
}

// A file that loaded only partway would lose what the user wrote in it at the
// next save: the first save keeps it as FIRcfg.ini.bak (an older copy replaced),
// and the load's line says where it goes. Later saves leave the copy alone.
void TestWindowSettings::file_that_failed_to_load_is_kept() {
  QFETCH(QByteArray, file);
  QFETCH(bool, kept);
  std::unique_ptr<AudioFilterGUI> window = make_window();
  write_file("FIRcfg.ini", file);
  // Serves both outcomes: it must be replaced when the load failed, and must survive when the load
  // succeeded.
  write_file("FIRcfg.ini.bak", "an older copy");
  QString lines;
  {
    StderrCapture err;
    window->load_config();
    lines = QString::fromUtf8(err.text());
  }
  const QString copy = QDir::current().absoluteFilePath(QStringLiteral("FIRcfg.ini.bak"));
  // The load names the copy by its absolute path, and only when the next save is going to make
  // one.
  QCOMPARE(lines.contains(copy), kept);

  window->save_config();
  QCOMPARE(file_bytes("FIRcfg.ini.bak"), kept ? file : QByteArray("an older copy"));
  QVERIFY(file_bytes("FIRcfg.ini").contains("[FIR_CONFIG]\ninput_device_name = "));
  // A marker in place of the copy: if the second save copied again, this text would be
  // overwritten.
  write_file("FIRcfg.ini.bak", "left alone");
  window->save_config();
  QCOMPARE(file_bytes("FIRcfg.ini.bak"), QByteArray("left alone"));
}

// Supplies main() with the application object that widgets and screens need. The .moc file is
// included below because the Q_OBJECT class is defined in a .cpp file, not in a header.
QTEST_MAIN(TestWindowSettings)
#include "test_window_settings.moc"
