// SPDX-License-Identifier: GPL-3.0-or-later
// The one way the program replaces a file (the settings file, the renderer's
// output and coefficients): whole or not at all, through links, keeping the
// replaced file's permissions, and never over what is not a regular file.
#include "settings/replacing_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <optional>

using ostrel::FileReplaceError;
using ostrel::ReplacingFile;

namespace {

// A file that cannot be opened reads as "<unreadable>", so a failed comparison shows the cause,
// and a test can expect this very text for a target that must not exist yet.
QByteArray read_bytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool write_bytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Hidden and System bring in dot files, pipes and other special entries, so a temporary file left
// behind under any name shows up. Sorting by name makes two listings comparable.
QStringList listing(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The mask 07777 cuts off the file type and keeps the permission bits with setuid, setgid and
// sticky. stat follows links, and a failed call gives 0.
mode_t permissions(const QString& path) {
  struct stat status {};
  return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

}  // namespace

class TestReplacingFile : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void replaces_whole_keeping_permissions_data();
  void replaces_whole_keeping_permissions();
  void link_leads_to_the_replaced_file();
  void refuses_what_is_not_a_regular_file_data();
  void refuses_what_is_not_a_regular_file();
  void uncommitted_file_leaves_no_trace();
  void read_only_folder_data();
  void read_only_folder();

 private:
  QString path(const QString& name) const { return dir_->filePath(name); }
  std::unique_ptr<QTemporaryDir> dir_;
};

// Qt Test calls this before each test function and again before each data row, so no row sees
// files of the one before. If the check fails, the row itself is not run.
void TestReplacingFile::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
}

// Runs after failed rows too. Destroying the QTemporaryDir deletes the folder with its content,
// which works only if the folders inside can be written again by then.
void TestReplacingFile::cleanup() { dir_.reset(); }

void TestReplacingFile::replaces_whole_keeping_permissions_data() {
  QTest::addColumn<int>("mode");  // of an existing target; 0 for none
  QTest::addColumn<bool>("flushed");

  QTest::newRow("new file") << 0 << false;
  QTest::newRow("existing file, 0640") << 0640 << false;
  QTest::newRow("existing file, 0600, flushed") << 0600 << true;
  QTest::newRow("existing file, 0664") << 0664 << false;
}

void TestReplacingFile::replaces_whole_keeping_permissions() {
  QFETCH(int, mode);
  QFETCH(bool, flushed);

  const QString target = path("target.txt");
  if (mode != 0) {
    // The old text is the longer one, so overwriting without cutting the file would leave its tail
    // behind the new text.
    QVERIFY(write_bytes(target, "the old text, longer than the new one\n"));
    // The mode is set by chmod because the mode of a newly created file depends on the umask.
    QCOMPARE(::chmod(QFile::encodeName(target).constData(), static_cast<mode_t>(mode)), 0);
  }
  {
    // The inner block ends the object's life before the folder is listed, so the listing also
    // shows what its destructor leaves behind.
    ReplacingFile file(QFile::encodeName(target).toStdString(), ReplacingFile::Fallback::none,
                       flushed ? ReplacingFile::Durability::flushed : ReplacingFile::Durability::renamed_only);
    QVERIFY(!file.in_place());
    file.write_all("new\n");
    // Until the commit, the target is what it was.
    QCOMPARE(read_bytes(target), mode != 0 ? QByteArray("the old text, longer than the new one\n")
                                           : QByteArray("<unreadable>"));
    file.commit();
  }
  QCOMPARE(read_bytes(target), QByteArray("new\n"));
  QCOMPARE(listing(dir_->path()), QStringList{"target.txt"});
  if (mode != 0) {
    QCOMPARE(permissions(target), static_cast<mode_t>(mode));
  } else {
    // The umask can be read only by setting a new one, hence the second call that puts it back.
    // With a mask of 022, a new file is expected to have 0666 & ~022 = 0644, as an ordinarily
    // created file would.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    QCOMPARE(permissions(target), static_cast<mode_t>(0666 & ~mask));
  }
}

void TestReplacingFile::link_leads_to_the_replaced_file() {
  QVERIFY(QDir(dir_->path()).mkdir("real"));
  QVERIFY(write_bytes(path("real/take.txt"), "old\n"));
  // The link's target is relative and counts from the folder that holds the link, not from the
  // working folder.
  QVERIFY(QFile::link("real/take.txt", path("link.txt")));

  ReplacingFile file(QFile::encodeName(path("link.txt")).toStdString());
  file.write_all("new\n");
  file.commit();

  // Renaming the new file over the link's own name would turn the link into a regular file and
  // leave real/take.txt with its old text; this check and the next rule that out.
  QVERIFY(QFileInfo(path("link.txt")).isSymLink());
  QCOMPARE(read_bytes(path("real/take.txt")), QByteArray("new\n"));
  QCOMPARE(listing(path("real")), QStringList{"take.txt"});
}

void TestReplacingFile::refuses_what_is_not_a_regular_file_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("reason");

  QTest::newRow("pipe") << "pipe" << "not a regular file";
  QTest::newRow("link to a pipe") << "pipe-link" << "not a regular file";
  // This reason and the next are the C library's English texts for EISDIR and ENOENT.
  QTest::newRow("folder") << "folder" << "Is a directory";
  QTest::newRow("in a missing folder") << "absent/file.txt" << "No such file or directory";
}

void TestReplacingFile::refuses_what_is_not_a_regular_file() {
  QFETCH(QString, name);
  QFETCH(QString, reason);

  QCOMPARE(::mkfifo(QFile::encodeName(path("pipe")).constData(), 0644), 0);
  QVERIFY(QFile::link("pipe", path("pipe-link")));
  QVERIFY(QDir(dir_->path()).mkdir("folder"));
  const QStringList before = listing(dir_->path());

  QString error;
  try {
    // The more lenient fallback is chosen so that even permission to write in place does not lead
    // into a pipe; opening one for writing would normally block until somebody reads from it.
    ReplacingFile file(QFile::encodeName(path(name)).toStdString(), ReplacingFile::Fallback::write_in_place);
    file.write_all("text\n");
    file.commit();
  } catch (const FileReplaceError& e) {
    error = QString::fromLocal8Bit(e.what());
  }
  // If nothing is thrown, error stays empty and the comparison fails, so a silent success does not
  // pass.
  QCOMPARE(error, reason);
  QCOMPARE(listing(dir_->path()), before);
  QVERIFY(!QFileInfo(path("pipe")).isFile());
}

void TestReplacingFile::uncommitted_file_leaves_no_trace() {
  QVERIFY(write_bytes(path("target.txt"), "old\n"));
  {
    // No commit() follows: leaving the block destroys the object, which has to drop the
    // half-written text and its temporary file.
    ReplacingFile file(QFile::encodeName(path("target.txt")).toStdString());
    file.write_all("half of the new text");
  }
  QCOMPARE(read_bytes(path("target.txt")), QByteArray("old\n"));
  QCOMPARE(listing(dir_->path()), QStringList{"target.txt"});
}

void TestReplacingFile::read_only_folder_data() {
  QTest::addColumn<bool>("in_place_allowed");

  QTest::newRow("no fallback: refused, naming the folder") << false;
  QTest::newRow("in-place fallback: the target written in place") << true;
}

// A folder that takes no new file, a target there that may be written: without
// the fallback nothing is touched and the error names the folder (the renderer
// then says to choose another place); with it (the settings file) the target
// is written in place. Root writes into any folder: there the child that
// writes becomes the user "nobody", for whom the folder is read-only.
void TestReplacingFile::read_only_folder() {
  QFETCH(bool, in_place_allowed);

  const QString folder = path("folder");
  const QString target = folder + "/target.txt";
  QVERIFY(QDir(dir_->path()).mkdir("folder"));
  QVERIFY(write_bytes(target, "old\n"));
  const auto everyone_reads = QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                              QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
  // QTemporaryDir creates its folder for the owner alone; the child that becomes another user
  // needs read and execute rights here to reach the folder inside.
  QVERIFY(QFile::setPermissions(dir_->path(), everyone_reads | QFileDevice::WriteOwner));
  QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther));
  // Set last, since the target could not be created in the folder any more once its write
  // permission is gone.
  QVERIFY(QFile::setPermissions(folder, everyone_reads));

  // The child's answer, as its exit status: 0 refused naming the folder, 1 written
  // in place, 2 could not become nobody, 3 anything else.
  const std::string target_path = QFile::encodeName(target).toStdString();
  const std::string folder_path = QFile::encodeName(folder).toStdString();
  const pid_t child = ::fork();
  QVERIFY(child >= 0);
  // The child leaves by _exit on each path, so it never returns into the test runner and never
  // runs the destructor of dir_, which would delete the folder under the parent's hands.
  if (child == 0) {
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. A user other than root skips all this, as the folder already refuses them.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(2);
    }
    try {
      ReplacingFile file(target_path, in_place_allowed ? ReplacingFile::Fallback::write_in_place
                                                       : ReplacingFile::Fallback::none);
      file.write_all("new\n");
      file.commit();
      ::_exit(file.in_place() ? 1 : 3);
    } catch (const FileReplaceError& error) {
      ::_exit(error.refusing_folder() == folder_path ? 0 : 3);
    }
  }
  int status = 0;
  QCOMPARE(::waitpid(child, &status, 0), child);
  // Permissions come back before the checks, because a failed check returns at once and cleanup()
  // could not delete the target from a read-only folder.
  QFile::setPermissions(folder, everyone_reads | QFileDevice::WriteOwner);
  QVERIFY2(WIFEXITED(status), "the child did not exit");
  QCOMPARE(WEXITSTATUS(status), in_place_allowed ? 1 : 0);
  QCOMPARE(read_bytes(target), in_place_allowed ? QByteArray("new\n") : QByteArray("old\n"));
  QCOMPARE(listing(folder), QStringList{"target.txt"});
}

QTEST_GUILESS_MAIN(TestReplacingFile)
#include "test_replacing_file.moc"
