// SPDX-License-Identifier: GPL-3.0-or-later
// The INI reader: what a text reads as, which texts are unreadable, what a fetch
// gives or refuses, and reading files from disk.
#include "settings/ini_document.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using ostrel::IniDocument;
using ostrel::IniError;

namespace {

// A chain k0 -> k1 -> ... -> k<references> = "end" in section S.
QString reference_chain(int references) {
  // With 2 references the text holds k0 = %(k1)s, k1 = %(k2)s and k2 = end, so fetching k0 follows
  // exactly two references.
  QString text = QStringLiteral("[S]\n");
  for (int i = 0; i < references; ++i) {
    // QString::arg replaces only a percent sign followed by a digit, so the "%(" of the reference
    // stays in the text as it is.
    text += QStringLiteral("k%1 = %(k%2)s\n").arg(i).arg(i + 1);
  }
  text += QStringLiteral("k%1 = end\n").arg(references);
  return text;
}

// Each level refers to the next one eight times: 8^10 copies of "x" in all.
QString exponential_references() {
  // l0 reaches l10 through 10 references, a depth that the fetch table accepts. The depth limit
  // therefore can't stop this text, and only the limit on the work done can.
  QString text = QStringLiteral("[S]\n");
  for (int i = 0; i < 10; ++i) {
    const QString reference = QStringLiteral("%(l%1)s").arg(i + 1);
    text += QStringLiteral("l%1 = %2\n").arg(QString::number(i), reference.repeated(8));
  }
  text += QStringLiteral("l10 = x\n");
  return text;
}

// top refers to the given keys; m leads through x1 ... x9 to "end", 9 references
// deep, and d1 reaches m one reference later than top does.
QString shared_chain(const QString& top) {
  // From top, m leads to x9 in 10 references, just within the depth limit. The way through d1
  // takes 11, one too many.
  QString text = QStringLiteral("[S]\ntop = %1\nm = %(x1)s\nd1 = %(m)s\n").arg(top);
  for (int i = 1; i < 9; ++i) text += QStringLiteral("x%1 = %(x%2)s\n").arg(i).arg(i + 1);
  return text + QStringLiteral("x9 = end\n");
}

// A failed check in here returns only from this helper. The test is marked as failed, but its
// caller runs on, possibly without a complete file. The file is closed when the QFile goes out of
// scope, so its bytes are on disk before the caller reads them.
void write_file(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
  QCOMPARE(file.write(bytes), bytes.size());
}

// Each fragment must occur somewhere in the message, in no particular order. As in write_file(), a
// failure leaves this helper but not the calling test.
void verify_error_text(const QString& message, const QStringList& fragments) {
  for (const QString& fragment : fragments) {
    const QString seen =
        QStringLiteral("error was: %1\nexpected to hold: %2").arg(message, fragment);
    QVERIFY2(message.contains(fragment), qPrintable(seen));
  }
  // The window prints it as one diagnostic line.
  QVERIFY2(!message.contains(u'\n') && !message.contains(u'\r'),
           qPrintable(QStringLiteral("error spans lines: %1").arg(message)));
}

}  // namespace

// The tests split the reader's work into its stages: parse() must refuse a text whose structure is
// broken, get() must resolve the references of the one value asked for, and read_file() adds
// opening and decoding before the same parsing. Tables feed fetch(), unreadable_text() and
// read_file(); the other slots hold cases that fit no table. Each test builds its own document or
// temporary folder, so they can run in any order.
class TestIniDocument : public QObject {
  Q_OBJECT

 private slots:
  void fetch_data();
  void fetch();
  void unreadable_text_data();
  void unreadable_text();
  void a_million_bad_lines_give_a_short_message();
  void errors_of_unfetched_values_stay_silent();
  void lists_sections_and_keys();

  void read_file_data();
  void read_file();
  void read_file_of_missing_file_or_folder();
  void read_file_without_permission();
};

void TestIniDocument::fetch_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("section");
  QTest::addColumn<QString>("key");
  QTest::addColumn<QString>("value");
  QTest::addColumn<QStringList>("error");  // fragments of the IniError; empty: no error

  // A row without the last argument expects a value. A row with fragments expects get() to throw,
  // and its value column is then ignored.
  auto row = [&](const char* name, const QString& text, const QString& section, const QString& key,
                 const QString& value, const QStringList& error = {}) {
    QTest::newRow(name) << text << section << key << value << error;
  };

  row("plain entry", "[S]\nk = v\n", "S", "k", "v");
  row("key in capitals X_POS", "[GUI_CONFIG]\nX_POS = 100\n", "GUI_CONFIG", "x_pos", "100");
  row("key asked in capitals", "[S]\nkey = 1\n", "S", "KEY", "1");
  row("non-ASCII key without regard to case", "[S]\nÄPFEL = 1\n", "S", "äpfel", "1");
  // Section names are compared exactly, case and inner blanks included, whereas keys are matched
  // without regard to case.
  row("header in lower case names another section", "[gui_config]\nx_pos = 100\n", "GUI_CONFIG",
      "x_pos", "", {"No section: 'GUI_CONFIG'"});
  row("blanks inside the brackets count", "[ GUI_CONFIG ]\nx_pos = 100\n", "GUI_CONFIG", "x_pos",
      "", {"No section: 'GUI_CONFIG'"});
  row("blanks around a header do not count", "  [GUI_CONFIG] \t\nx_pos = 100\n", "GUI_CONFIG",
      "x_pos", "100");
  row("text after the closing bracket is ignored", "[S] ; note\nk = 1\n", "S", "k", "1");
  // The text between the first and the last bracket is the name, so [a]b] opens the section "a]b".
  row("header name runs to the last bracket", "[a]b]\nk = 1\n", "a]b", "k", "1");
  row("colon delimiter", "[GUI_CONFIG]\nx_pos: 100\n", "GUI_CONFIG", "x_pos", "100");
  row("no blanks around the delimiter", "[S]\nk=v\n", "S", "k", "v");
  row("first equals sign splits", "[S]\nk = a=b:c\n", "S", "k", "a=b:c");
  // Whichever of the two delimiters comes first splits the line: here the colon, which leaves "x =
  // y" as the value.
  row("first colon splits", "[S]\nk:x = y\n", "S", "k", "x = y");
  row("blank inside a key", "[S]\nmy key = 1\n", "S", "MY KEY", "1");
  row("semicolon later in a line is part of the value", "[GUI_CONFIG]\nx_pos = 100 ; left screen\n",
      "GUI_CONFIG", "x_pos", "100 ; left screen");
  row("hash later in a line is part of the value", "[S]\nk = a # b\n", "S", "k", "a # b");
  row("empty value", "[S]\nk =\n", "S", "k", "");
  row("value trimmed", "[S]\nk =   a  b \t \n", "S", "k", "a  b");
  row("comments and blank lines anywhere",
      "# top\n\n; also\n[S]\n  # indented comment\n\nk = 1\n;k = 2\n", "S", "k", "1");
  row("missing key", "[S]\na = 1\n", "S", "b", "", {"No option 'b' in section: 'S'"});
  row("empty text", "", "GUI_CONFIG", "x_pos", "", {"No section: 'GUI_CONFIG'"});
  row("same key in two sections", "[S]\nk = 1\n[T]\nk = 2\n", "T", "k", "2");
  row("other sections are read and left alone", "[X]\nk = 1\n[S]\nk = 2\n", "S", "k", "2");

  row("DEFAULT supplies a key", "[DEFAULT]\ntaps = 101\n[FIR_CONFIG]\nlow_cutoff = 1\n",
      "FIR_CONFIG", "taps", "101");
  row("a section's own key wins over DEFAULT", "[DEFAULT]\nk = d\n[S]\nk = s\n", "S", "k", "s");
  // DEFAULT is consulted when a value is fetched, so it makes no difference whether it stands
  // before or after the section.
  row("DEFAULT after the section", "[S]\n[DEFAULT]\nk = d\n", "S", "k", "d");
  row("DEFAULT may stand twice", "[DEFAULT]\na = 1\n[S]\n[DEFAULT]\nb = 2\n", "S", "b", "2");
  // Keys in DEFAULT don't bring a section into being: asking for S is still an error about the
  // section, not the key.
  row("DEFAULT alone makes no section", "[DEFAULT]\nk = 1\n", "S", "k", "", {"No section: 'S'"});
  row("DEFAULT read directly", "[DEFAULT]\nk = 1\n", "DEFAULT", "k", "1");

  row("reference in the same section", "[S]\nbase = 100\nk = %(base)s Hz\n", "S", "k", "100 Hz");
  row("reference name without regard to case", "[S]\nbase = 100\nk = %(BASE)s\n", "S", "k", "100");
  row("reference into DEFAULT", "[DEFAULT]\nbase = 7\n[S]\nk = %(base)s\n", "S", "k", "7");
  // The value comes from DEFAULT, but its reference is looked up from the section that was asked,
  // so %(own)s finds the 5 in S.
  row("DEFAULT value refers to the asking section", "[DEFAULT]\nk = %(own)s\n[S]\nown = 5\n", "S",
      "k", "5");
  // a becomes "%(b)s!", then "<%(c)s>!", then "<x>!": the text around each reference is kept while
  // the inner value is resolved.
  row("references resolved in turn", "[S]\na = %(b)s!\nb = <%(c)s>\nc = x\n", "S", "a", "<x>!");
  row("double percent", "[S]\nk = 50%%\n", "S", "k", "50%");
  row("double percent in a referenced value", "[S]\nb = 5%%\nk = %(b)s\n", "S", "k", "5%");
  // Percent signs are taken in pairs from the left, and the outcome isn't scanned again. Four
  // become two, and the "(x)s" after them is plain text, so no key x is needed.
  row("four percent signs", "[S]\nk = %%%%(x)s\n", "S", "k", "%%(x)s");
  row("percent at the end", "[S]\nk = 50%\n", "S", "k", "",
      {"'%' must be followed by '%' or '(', found: '%'", "option 'k' in section 'S'"});
  row("percent before another character", "[S]\nk = a%x\n", "S", "k", "",
      {"'%' must be followed by '%' or '(', found: '%x'"});
  row("reference without its close", "[S]\nk = %(abc\n", "S", "k", "",
      {"Bad interpolation variable reference '%(abc'"});
  row("reference without the s", "[S]\nabc = 1\nk = %(abc)d\n", "S", "k", "",
      {"Bad interpolation variable reference '%(abc)d'"});
  row("reference with an empty name", "[S]\nk = %()s\n", "S", "k", "",
      {"Bad interpolation variable reference '%()s'"});
  row("reference to a name no key has", "[S]\nk = %(nope)s\n", "S", "k", "",
      {"Bad value substitution: option 'k' in section 'S' contains an interpolation key 'nope' "
       "which is not a valid option name"});
  // A fault in a value that is only referred to still fails the fetch of the key that refers to
  // it.
  row("bad percent inside a referenced value", "[S]\nb = 5%\nk = %(b)s\n", "S", "k", "",
      {"found: '%'"});
  row("self-reference", "[GUI_CONFIG]\nx_pos = %(x_pos)s\n", "GUI_CONFIG", "x_pos", "",
      {"Recursion limit exceeded in value substitution: option 'x_pos' in section 'GUI_CONFIG'"});
  row("two keys referring to each other", "[S]\na = %(b)s\nb = %(a)s\n", "S", "a", "",
      {"Recursion limit exceeded"});
  // These two rows fix the depth limit from both sides: 10 references resolve, 11 do not.
  row("references 10 deep", reference_chain(10), "S", "k0", "end");
  row("references 11 deep", reference_chain(11), "S", "k0", "", {"Recursion limit exceeded"});
  row("key reached twice within the limit", shared_chain("%(m)s%(m)s"), "S", "top", "endend");
  // m was already resolved within the limit when d1 reaches it one level deeper. A remembered
  // result must not hide that this second way is too deep; the next row has the two ways in the
  // opposite order.
  row("key reached again deeper than the limit", shared_chain("%(m)s%(d1)s"), "S", "top", "",
      {"Recursion limit exceeded"});
  row("key reached deeper than the limit first", shared_chain("%(d1)s%(m)s"), "S", "top", "",
      {"Recursion limit exceeded"});
  row("references that multiply beyond the work limit", exponential_references(), "S", "l0", "",
      {"Value substitution too large: option 'l0' in section 'S'"});

  // A line indented more than its entry's line continues the value. The pieces are trimmed and
  // joined with a line feed.
  row("continuation lines", "[S]\nk = a\n  b\n\tc\n", "S", "k", "a\nb\nc");
  row("continuation pieces are trimmed", "[S]\nk = a\n     b   \n", "S", "k", "a\nb");
  // A blank line is kept as an empty piece if more of the value follows it. At the end of a value
  // it is dropped, as the row "blank lines at the end are dropped" shows.
  row("blank line inside a continuation", "[S]\nk = a\n\n  b\n", "S", "k", "a\n\nb");
  row("line of blanks inside a continuation", "[S]\nk = a\n   \t\n  b\n", "S", "k", "a\n\nb");
  row("blank lines at the end are dropped", "[S]\nk = a\n  b\n\n\n[T]\n", "S", "k", "a\nb");
  row("comment inside a continuation is skipped", "[S]\nk = a\n  # note\n  b\n", "S", "k", "a\nb");
  // The empty first piece counts, so the value starts with a line feed.
  row("continuation of an empty value", "[S]\nk =\n  a\n", "S", "k", "\na");
  row("continuation after an indented entry line", "[S]\n  k = a\n    b\n", "S", "k", "a\nb");
  // Indentation is measured against the entry's own line, not against the margin. With k indented
  // by two, a line indented by four continues it, and one indented by two starts a new entry.
  row("same indent as the entry line starts a new entry", "[S]\n  k = a\n  j = b\n", "S", "k", "a");
  row("new entry at the entry line's indent", "[S]\n  k = a\n  j = b\n", "S", "j", "b");
  row("a less indented line ends the continuation", "[S]\n k = a\n   b\nj = c\n", "S", "j", "c");
  // Indentation is decided before the content of the line, so a header or an entry inside a
  // continuation is just text. The rows after this one check that it creates neither a section nor
  // a key.
  row("continuation holding a header-like line", "[S]\nk = a\n  [T]\n", "S", "k", "a\n[T]");
  row("header-like continuation is no header", "[S]\nk = a\n  [T]\n", "T", "k", "",
      {"No section: 'T'"});
  row("continuation holding an entry-like line", "[S]\nk = a\n  j = b\n", "S", "j", "",
      {"No option 'j' in section: 'S'"});
  // After a header no value is open, so an indented line has nothing to continue and is read as an
  // entry.
  row("indented entry right after a header", "[S]\n  k = 1\n", "S", "k", "1");
  row("header ends the value", "[S]\nk = a\n[T]\n  j = 1\n", "S", "k", "a");
  // References and doubled percent signs are resolved in the joined value, not just in its first
  // line.
  row("percent across continuation lines", "[S]\nb = 1\nk = %(b)s\n  50%%\n", "S", "k", "1\n50%");

  row("CR LF endings", "[S]\r\nk = a\r\n  b\r\n\r\nj = c\r\n", "S", "k", "a\nb");
  // A lone CR ends a line, so "\r\r" leaves a blank line between b and c, while CR LF in the row
  // before counts as one ending.
  row("CR endings", "[S]\rk = a\r  b\r\r  c\r", "S", "k", "a\nb\n\nc");
  row("mixed endings", "[S]\r\nk = a\r  b\n  c\r\n", "S", "k", "a\nb\nc");
  row("no ending on the last line", "[S]\nk = v", "S", "k", "v");
  row("non-ASCII value", "[S]\nk = Mikrofon (Äußeres) 🎤 日本\n", "S", "k",
      "Mikrofon (Äußeres) 🎤 日本");
}

// Parsing and fetching have separate try blocks because no row of this table may fail in parse(),
// not even one that expects an error. The optional carries the document from the first block to
// the second.
void TestIniDocument::fetch() {
  QFETCH(QString, text);
  QFETCH(QString, section);
  QFETCH(QString, key);
  QFETCH(QString, value);
  QFETCH(QStringList, error);

  std::optional<IniDocument> document;
  try {
    document = IniDocument::parse(text);
  } catch (const IniError& e) {
    QFAIL(qPrintable(QStringLiteral("parse failed: %1").arg(QString::fromUtf8(e.what()))));
  }
  try {
    const QString fetched = document->get(section, key);
    // Reaching this point means get() did not throw, which is itself a failure if the row lists
    // error fragments.
    QVERIFY2(error.isEmpty(),
             qPrintable(QStringLiteral("fetched %1, expected an error holding: %2")
                            .arg(ostrel::quoted_text(fetched), error.join(" | "))));
    QCOMPARE(fetched, value);
  } catch (const IniError& e) {
    const QString message = QString::fromUtf8(e.what());
    QVERIFY2(!error.isEmpty(), qPrintable(QStringLiteral("unexpected error: %1").arg(message)));
    verify_error_text(message, error);
  }
}

void TestIniDocument::unreadable_text_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QStringList>("error");  // fragments of the IniError
  QTest::addColumn<bool>("exact");         // the one fragment is the whole message

  // With exact set, the list must hold one fragment, and the message must equal it instead of
  // merely containing it.
  auto row = [](const char* name, const QString& text, const QStringList& error,
                bool exact = false) { QTest::newRow(name) << text << error << exact; };

  row("second header", "[GUI_CONFIG]\nx_pos = 1\n[GUI_CONFIG]\n",
      {"While reading from '<string>' [line 3]: section 'GUI_CONFIG' already exists"}, true);
  // Keys clash without regard to case, but the message spells the key as the second line wrote it.
  // DEFAULT may be opened twice, yet the row after this one shows that its keys may not repeat
  // either.
  row("key twice, case not counted", "[S]\na = 1\nA = 2\n",
      {"While reading from '<string>' [line 3]: option 'A' in section 'S' already exists"}, true);
  row("key twice across two DEFAULT headers", "[DEFAULT]\na = 1\n[S]\n[DEFAULT]\na = 2\n",
      {"[line 5]: option 'a' in section 'DEFAULT' already exists"});
  row("entry before the first header", "x_pos = 100\n[GUI_CONFIG]\n",
      {"File contains no section headers: '<string>', line 1: 'x_pos = 100'"}, true);
  // Comments and blank lines count towards the line number, and the line is quoted with its
  // indentation.
  row("entry after comments before the first header", "# settings\n\n  k = 1\n[S]\n",
      {"line 3: '  k = 1'"});
  // The mark is not stripped. It makes the header an ordinary line before any section, and the
  // message shows it as an escape because it would be invisible.
  row("byte-order mark spoils the first header", QString(QChar(0xFEFF)) + "[S]\nk = 1\n",
      {"File contains no section headers", "line 1: '\\ufeff[S]'"});
  row("line without a delimiter", "[S]\njust words\n",
      {"Source contains parsing errors: '<string>'; [line 2]: 'just words'"}, true);
  row("empty key", "[S]\n= 5\n", {"[line 2]: '= 5'"});
  row("blank key before a colon", "[S]\n   : 5\n", {"[line 2]: '   : 5'"});
  row("header with an empty name", "[S]\n[]\n", {"[line 2]: '[]'"});
  row("header without its bracket", "[S]\n[T\n", {"[line 2]: '[T'"});
  // A bad line doesn't stop the reading: the good entry and the header between the bad lines are
  // still taken in, and one error at the end lists all three.
  row("all bad lines reported together", "[S]\nabc\nk = 1\n= 5\n\n[T]\nxyz\n",
      {"Source contains parsing errors: '<string>'; [line 2]: 'abc'; [line 4]: '= 5'; "
       "[line 7]: 'xyz'"},
      true);
  row("a bad line does not end the entry before it", "[S]\nk = v\nbad\n  more\n",
      {"Source contains parsing errors: '<string>'; [line 3]: 'bad'"}, true);
  row("bad lines numbered with CR LF endings", "[S]\r\nabc\r\n\r\nxyz\r\n",
      {"[line 2]: 'abc'; [line 4]: 'xyz'"});
  row("bad lines numbered with CR endings", "[S]\rabc\r\rxyz",
      {"[line 2]: 'abc'; [line 4]: 'xyz'"});
  row("the first five bad lines quoted, the rest counted",
      "[S]\na\nb\nk = 1\nc\nd\ne\nf\ng\n",
      {"Source contains parsing errors: '<string>'; [line 2]: 'a'; [line 3]: 'b'; "
       "[line 5]: 'c'; [line 6]: 'd'; [line 7]: 'e'; and 2 more such lines"},
      true);
  // Of 300 characters the first 200 are quoted, followed by the full length.
  row("a long bad line quoted in part", "[S]\n" + QString(300, QLatin1Char('x')) + "\n",
      {"Source contains parsing errors: '<string>'; [line 2]: '" + QString(200, QLatin1Char('x')) +
       "'... (300 characters)"},
      true);
  // U+2028 is a line separator in Unicode but doesn't end a line for this reader. It is escaped to
  // keep the message on one line, and the apostrophe in the text switches the quotes to double
  // ones.
  row("bad line with invisible characters quoted on one line",
      QStringLiteral("[S]\nab\tc") + QChar(0x2028) + "d'e\n", {"[line 2]: \"ab\\tc\\u2028d'e\""});
}

// Only the thrown error matters, so the parsed document is dropped. The return in the handler is
// what keeps a correct refusal from reaching the QFAIL at the end.
void TestIniDocument::unreadable_text() {
  QFETCH(QString, text);
  QFETCH(QStringList, error);
  QFETCH(bool, exact);
  try {
    IniDocument::parse(text);
  } catch (const IniError& e) {
    const QString message = QString::fromUtf8(e.what());
    verify_error_text(message, error);
    if (exact) QCOMPARE(message, error.constFirst());
    return;
  }
  QFAIL("the text was read without error");
}

// A file of a million bad lines gives one diagnostic of a readable length.
void TestIniDocument::a_million_bad_lines_give_a_short_message() {
  QString text = QStringLiteral("[S]\n");
  for (int i = 0; i < 1'000'000; ++i) text += QStringLiteral("not an entry\n");
  try {
    IniDocument::parse(text);
  } catch (const IniError& e) {
    const QString message = QString::fromUtf8(e.what());
    QVERIFY2(message.size() < 1000, qPrintable(QString::number(message.size())));
    QVERIFY2(message.endsWith(QLatin1String("[line 6]: 'not an entry'; and 999995 more such lines")),
             qPrintable(message));
    return;
  }
  QFAIL("the text was read without error");
}

// A value is checked when it is fetched, not when the text is parsed. One bad value must therefore
// leave the other keys of its section readable.
void TestIniDocument::errors_of_unfetched_values_stay_silent() {
  const IniDocument document =
      IniDocument::parse(u"[S]\nbad = %x\nloop = %(loop)s\nmissing = %(nope)s\nk = 1\n");
  QCOMPARE(document.get("S", "k"), QString("1"));
  QVERIFY_THROWS_EXCEPTION(IniError, document.get("S", "bad"));
  QVERIFY_THROWS_EXCEPTION(IniError, document.get("S", "loop"));
  QVERIFY_THROWS_EXCEPTION(IniError, document.get("S", "missing"));
}

// The lists show what the text itself holds, in its order and spelling: B before A, and X_Pos with
// its capitals. DEFAULT is not listed as a section and its keys are not added to those of B and A,
// though get() would find them there. Asked for by name, it gives the keys from both of its
// headers.
void TestIniDocument::lists_sections_and_keys() {
  const IniDocument document =
      IniDocument::parse(u"[DEFAULT]\nd = 0\n[B]\nX_Pos = 1\ny = 2\n[A]\n[DEFAULT]\ne = 3\n");
  QCOMPARE(document.section_names(), QStringList({"B", "A"}));
  QCOMPARE(document.keys("B"), QStringList({"X_Pos", "y"}));
  QCOMPARE(document.keys("A"), QStringList());
  QCOMPARE(document.keys("DEFAULT"), QStringList({"d", "e"}));
  QVERIFY(document.has_section("A"));
  QVERIFY(!document.has_section("DEFAULT"));
  QVERIFY(!document.has_section("a"));
}

// Unlike the other tables, this one holds raw bytes, since the decoding is under test. The
// fragments include the end of the file name because these messages name the file where parse()
// says '<string>'.
void TestIniDocument::read_file_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<QString>("value");  // of S/k
  QTest::addColumn<QStringList>("error");

  // The literal is split before the e because a hex escape takes in as many hex digits as follow;
  // "\x9fe" would be read as one escape.
  QTest::newRow("UTF-8 text with CR LF")
      << QByteArray("[S]\r\nk = Gr\xc3\xbc\xc3\x9f""e\r\n") << QString("Grüße") << QStringList();
  QTest::newRow("empty file") << QByteArray() << QString() << QStringList{"No section: 'S'"};
  // The line is counted up to the byte that can't be decoded. The row "sequence cut short at the
  // end" shows that CR LF counts once there too.
  QTest::newRow("invalid byte")
      << QByteArray("[S]\nj = 1\nk = \xff\n") << QString()
      << QStringList{"settings.ini' cannot be decoded", "line 3"};
  QTest::newRow("broken two-byte sequence")
      << QByteArray("[S]\nk = \xc3\x28\n") << QString()
      << QStringList{"cannot be decoded", "line 2"};
  QTest::newRow("sequence cut short at the end")
      << QByteArray("[S]\r\nk = \xe2\x82") << QString()
      << QStringList{"cannot be decoded", "line 2"};
  // These bytes would encode U+D800, half of a surrogate pair, which UTF-8 doesn't allow. The next
  // row spells a slash in two bytes where one is enough, which is just as invalid.
  QTest::newRow("encoded surrogate")
      << QByteArray("[S]\nk = \xed\xa0\x80\n") << QString() << QStringList{"cannot be decoded"};
  QTest::newRow("overlong encoding")
      << QByteArray("[S]\nk = \xc0\xaf\n") << QString() << QStringList{"cannot be decoded"};
  // The mark is valid UTF-8, so decoding succeeds and the error comes from the parser.
  QTest::newRow("byte-order mark")
      << QByteArray("\xef\xbb\xbf[S]\nk = 1\n") << QString()
      << QStringList{"File contains no section headers: '", "settings.ini', line 1"};
  QTest::newRow("file rule broken")
      << QByteArray("[S]\nwords\n") << QString()
      << QStringList{"Source contains parsing errors: '", "settings.ini'; [line 2]: 'words'"};
}

// The error can come from decoding, from parsing or, as for the empty file, from get(). One try
// block catches them all, and the message, empty if nothing was thrown, is judged afterwards.
void TestIniDocument::read_file() {
  QFETCH(QByteArray, bytes);
  QFETCH(QString, value);
  QFETCH(QStringList, error);

  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString path = dir.filePath("settings.ini");
  write_file(path, bytes);
  QString message;
  try {
    const std::optional<IniDocument> document = IniDocument::read_file(path);
    // An empty optional means that the file could not be read at all, which no row of this table
    // expects. The check also guards the dereference on the next line.
    QVERIFY2(document.has_value(), "the file was not read");
    QCOMPARE(document->get("S", "k"), value);
  } catch (const IniError& e) {
    message = QString::fromUtf8(e.what());
  }
  if (error.isEmpty()) {
    QVERIFY2(message.isEmpty(), qPrintable(QStringLiteral("unexpected error: %1").arg(message)));
  } else {
    QVERIFY2(!message.isEmpty(), "no error");
    verify_error_text(message, error);
  }
}

// A path that can't be read as a file gives an empty optional, not an IniError, so a caller can
// tell a missing file from a broken one.
void TestIniDocument::read_file_of_missing_file_or_folder() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QVERIFY(!IniDocument::read_file(dir.filePath("missing.ini")).has_value());
  QVERIFY(QDir(dir.path()).mkdir("folder.ini"));
  QVERIFY(!IniDocument::read_file(dir.filePath("folder.ini")).has_value());
}

// The file is written first and then stripped of all its permissions, since it could not be filled
// afterwards.
void TestIniDocument::read_file_without_permission() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString path = dir.filePath("locked.ini");
  write_file(path, "[S]\nk = 1\n");
  QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
  QFile probe(path);
  // A superuser, for one, can open the file all the same. The test then has nothing to show and is
  // skipped instead of failing.
  if (probe.open(QIODevice::ReadOnly)) {
    QSKIP("this user reads files regardless of their permissions");
  }
  QVERIFY(!IniDocument::read_file(path).has_value());
}

// The reader needs no windows, so a QCoreApplication is enough to run these tests.
QTEST_GUILESS_MAIN(TestIniDocument)
#include "test_ini_document.moc"
