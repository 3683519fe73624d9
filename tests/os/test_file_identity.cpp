// SPDX-License-Identifier: GPL-3.0-or-later
// Which file a name stands for, as a replacement by name replaces it: the
// same inode through any spelling or link, and, for a file still to be made,
// the name that the links lead to in its folder.
#include "os/file_identity.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using ostrel::FileIdentity;

// Checks that two names count as one file exactly when replacing either by name would replace the
// same thing. One folder, set up once, holds files, links and dangling links; each data row
// resolves two relative names from inside it and compares the identities both ways, and a last
// test compares identities taken from open descriptors with those taken from paths. Since the
// folder is shared, the names said to be not made yet must stay unmade.
class TestFileIdentity : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void names_the_file_a_replacement_replaces_data();
  void names_the_file_a_replacement_replaces();
  void an_open_file_is_the_file_it_was_opened_by();

 private:
  // Gives a full path, so set-up and the descriptor test do not depend on the working folder.
  QString path(const QString& name) const { return dir_.filePath(name); }

  QTemporaryDir dir_;
};

// A folder "sub" with a file, links of every kind, and names of files not made.
void TestFileIdentity::initTestCase() {
  QVERIFY(dir_.isValid());
  QVERIFY(QDir(dir_.path()).mkdir("sub"));
  for (const char* name : {"a.wav", "b.wav"}) {
    QFile file(path(name));
    // Both files get the same five bytes, so only their identity, not their content, can tell them
    // apart.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("sound") == 5);
  }
  // The link stores its target as written, and the system resolves it from the folder that holds
  // the link.
  QVERIFY(QFile::link("a.wav", path("link.wav")));
  // Made with the system call, because QFile::link() makes symbolic links on Unix.
  QCOMPARE(::link(QFile::encodeName(path("a.wav")).constData(), QFile::encodeName(path("hard.wav")).constData()), 0);
  QVERIFY(QFile::link("new.wav", path("dangling.wav")));
  QVERIFY(QFile::link("sub/new.wav", path("deep.wav")));
  // Two steps to follow: chain.wav leads to deep.wav, and that to sub/new.wav, which does not
  // exist.
  QVERIFY(QFile::link("deep.wav", path("chain.wav")));
  // The same target text as in dangling.wav, but from here it means sub/new.wav.
  QVERIFY(QFile::link("new.wav", path("sub/relative.wav")));
  QVERIFY(QFile::link("sub", path("sub-link")));
}

void TestFileIdentity::names_the_file_a_replacement_replaces_data() {
  QTest::addColumn<QString>("first");
  QTest::addColumn<QString>("second");
  QTest::addColumn<bool>("same");

  QTest::newRow("the same name") << "a.wav" << "a.wav" << true;
  QTest::newRow("another spelling") << "a.wav" << "./sub/../a.wav" << true;
  QTest::newRow("a symbolic link") << "link.wav" << "a.wav" << true;
  QTest::newRow("a hard link") << "hard.wav" << "a.wav" << true;
  QTest::newRow("two files") << "a.wav" << "b.wav" << false;
  QTest::newRow("a file not made yet, twice") << "new.wav" << "./new.wav" << true;
  QTest::newRow("a link to a file not made yet") << "dangling.wav" << "new.wav" << true;
  QTest::newRow("links through another folder") << "chain.wav" << "sub/new.wav" << true;
  QTest::newRow("a relative link from its own folder") << "sub/relative.wav" << "sub/new.wav" << true;
  QTest::newRow("not from the folder it was named in") << "sub/relative.wav" << "new.wav" << false;
  QTest::newRow("a linked folder") << "sub-link/new.wav" << "sub/new.wav" << true;
  QTest::newRow("two names not made yet") << "new.wav" << "other.wav" << false;
  QTest::newRow("a file and a name not made yet") << "a.wav" << "new.wav" << false;
  // Without its folder a name has no identity, so it does not even match itself.
  QTest::newRow("in a folder that does not exist") << "absent/x.wav" << "absent/x.wav" << false;
}

void TestFileIdentity::names_the_file_a_replacement_replaces() {
  QFETCH(QString, first);
  QFETCH(QString, second);
  QFETCH(bool, same);

  // Relative names are taken from the working folder, as the programs take theirs.
  const QString old_folder = QDir::currentPath();
  QVERIFY(QDir::setCurrent(dir_.path()));
  const FileIdentity a = FileIdentity::of_path(first.toStdString());
  const FileIdentity b = FileIdentity::of_path(second.toStdString());
  // The old folder is restored before the comparison, since a failed check returns from the
  // function at once.
  QVERIFY(QDir::setCurrent(old_folder));
  // Asked in both directions, so an answer that depends on the order fails too.
  QVERIFY2(a.same_file(b) == same && b.same_file(a) == same,
           qPrintable(QStringLiteral("'%1' and '%2': same %3, expected %4")
                          .arg(first, second)
                          .arg(a.same_file(b))
                          .arg(same)));
}

void TestFileIdentity::an_open_file_is_the_file_it_was_opened_by() {
  // Opening follows the symbolic link, so the descriptor stands for the inode of a.wav.
  const int fd = ::open(QFile::encodeName(path("link.wav")).constData(), O_RDONLY | O_CLOEXEC);
  QVERIFY(fd >= 0);
  const FileIdentity open_file = FileIdentity::of_descriptor(fd);
  ::close(fd);
  // The descriptor is closed by now, so the identity must stand on its own. hard.wav shares the
  // inode but not the name.
  QVERIFY(open_file.same_file(FileIdentity::of_path(path("hard.wav").toStdString())));
  QVERIFY(!open_file.same_file(FileIdentity::of_path(path("b.wav").toStdString())));
  // An invalid descriptor gives an unknown identity, not an error to catch.
  QVERIFY(!FileIdentity::of_descriptor(-1).known());
}

QTEST_GUILESS_MAIN(TestFileIdentity)
#include "test_file_identity.moc"
