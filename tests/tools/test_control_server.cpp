// SPDX-License-Identifier: GPL-3.0-or-later
// ostrel-live's control socket with real sockets in a temporary folder, served
// as the program's loop serves it (watched, poll, serve) by a handler of the
// test's own: replies in the order of the requests; a line over the bound
// refused and its connection closed; 50 idle clients and a client that sends
// without reading leave the others' answers as they were and the memory
// bounded; a subscriber that never reads loses events rather than growing; a
// client that goes, or half-closes, is taken in stride. The socket's claim: a
// second claim (and a second ostrel-live) refused with one line, the first left
// alone; a stale socket taken over; one that another program listens on, or a
// file that is no socket, left alone; mode 0600.
#include "live/control_server.h"
#include "live/control_socket.h"
#include "live/live_failure.h"
#include "socket_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <functional>
#include <memory>

using namespace std::chrono_literals;
using ostrel::live::ControlServer;
using ostrel::live::ControlSocket;

namespace {

constexpr std::size_t line_bytes = 64 * 1024;

ControlServer::Limits limits() {
  ControlServer::Limits limits;
  limits.too_long = "too long";
  limits.too_many = "too many";
  return limits;
}

sockaddr_un address_of(const QString& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray bytes = path.toLocal8Bit();
  std::memcpy(address.sun_path, bytes.constData(), static_cast<std::size_t>(bytes.size()));
  return address;
}

}  // namespace

class TestControlServer : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void replies_in_the_order_of_the_requests();
  void blank_lines_skipped_carriage_returns_dropped();
  void half_closed_client_gets_its_answer();
  void client_gone_before_its_answer();
  void too_long_a_line_closes_the_connection_data();
  void too_long_a_line_closes_the_connection();
  void fifty_idle_clients_and_one_too_many();
  void a_client_that_never_reads_is_bounded();
  void a_subscriber_that_never_reads_loses_events();

  void second_claim_refused_first_untouched();
  void second_ostrel_live_refused_with_one_line();
  void stale_socket_taken_over();
  void what_is_not_ours_is_left_alone_data();
  void what_is_not_ours_is_left_alone();
  void only_its_user_may_connect();
  void default_path_data();
  void default_path();
  void without_xdg_runtime_dir_one_line();

 private:
  void make_server();
  // Serves as the program's loop does until `done` holds; false after 5 s.
  bool serve_until(const std::function<bool()>& done);
  // Serves for a while, for what must not happen.
  void serve_for(std::chrono::milliseconds time);
  // A request line from client and the server's answer to it.
  bool round_trip(SocketClient& client, const QByteArray& line);

  std::unique_ptr<QTemporaryDir> dir_;
  QString path_;
  std::unique_ptr<ControlServer> server_;
  // Requests beginning "later" are answered when the test says.
  QList<ControlServer::ClientId> later_;
  int handled_ = 0;
};

void TestControlServer::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  path_ = dir_->filePath(QStringLiteral("control.sock"));
  later_.clear();
  handled_ = 0;
}

void TestControlServer::cleanup() {
  server_.reset();
  dir_.reset();
}

void TestControlServer::make_server() {
  auto handler = [this](ControlServer::ClientId client, std::string_view line) {
    ++handled_;
    if (line.starts_with("later")) {
      later_.push_back(client);
      return;
    }
    if (line == "subscribe") server_->subscribe(client);
    server_->reply(client, "re:" + std::string(line));
  };
  server_ = std::make_unique<ControlServer>(std::make_unique<ControlSocket>(path_.toStdString()),
                                            handler, limits());
}

bool TestControlServer::serve_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  std::vector<pollfd> fds;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    fds.clear();
    const bool work = server_->watched(fds);
    ::poll(fds.data(), fds.size(), work ? 0 : 5);
    server_->serve(fds);
  }
  return true;
}

void TestControlServer::serve_for(std::chrono::milliseconds time) {
  const auto end = std::chrono::steady_clock::now() + time;
  serve_until([&] { return std::chrono::steady_clock::now() > end; });
}

bool TestControlServer::round_trip(SocketClient& client, const QByteArray& line) {
  const qsizetype before = client.lines().size();
  if (client.send_some(line + '\n') != static_cast<std::size_t>(line.size() + 1)) return false;
  return serve_until([&] {
    client.take();
    return client.lines().size() > before;
  }) && client.lines().last() == "re:" + line;
}

void TestControlServer::replies_in_the_order_of_the_requests() {
  make_server();
  SocketClient client(path_);
  QVERIFY(client.connected());
  client.send_some("later one\nping\n");
  QVERIFY(serve_until([&] { return later_.size() == 1; }));
  // The ping waits for the answer before it.
  serve_for(200ms);
  client.take();
  QCOMPARE(client.lines(), QList<QByteArray>());
  QCOMPARE(handled_, 1);
  server_->reply(later_.takeFirst(), "first");
  QVERIFY(serve_until([&] {
    client.take();
    return client.lines().size() == 2;
  }));
  QCOMPARE(client.lines(), (QList<QByteArray>{"first", "re:ping"}));
}

void TestControlServer::blank_lines_skipped_carriage_returns_dropped() {
  make_server();
  SocketClient client(path_);
  client.send_some("\r\n  \n\tping\r\n");
  QVERIFY(serve_until([&] {
    client.take();
    return client.lines().size() == 1;
  }));
  QCOMPARE(client.lines(), (QList<QByteArray>{"re:\tping"}));
  QCOMPARE(handled_, 1);
}

void TestControlServer::half_closed_client_gets_its_answer() {
  make_server();
  SocketClient client(path_);
  // The last line without its newline, then nothing more: as a pipe into
  // socat ends.
  client.send_some("ping\nlast");
  client.shut_write();
  QVERIFY(serve_until([&] { return !client.take(); }));
  QCOMPARE(client.lines(), (QList<QByteArray>{"re:ping", "re:last"}));
  QVERIFY(serve_until([&] { return server_->connection_count() == 0; }));
}

void TestControlServer::client_gone_before_its_answer() {
  make_server();
  {
    SocketClient client(path_);
    client.send_some("later\n");
    QVERIFY(serve_until([&] { return later_.size() == 1; }));
  }
  QVERIFY(serve_until([&] { return server_->connection_count() == 0; }));
  server_->reply(later_.takeFirst(), "nobody hears this");
  SocketClient next(path_);
  QVERIFY(round_trip(next, "ping"));
}

void TestControlServer::too_long_a_line_closes_the_connection_data() {
  QTest::addColumn<bool>("newline");
  QTest::newRow("no newline in 64 KiB") << false;
  QTest::newRow("a newline after 64 KiB and 1 byte") << true;
}

void TestControlServer::too_long_a_line_closes_the_connection() {
  QFETCH(bool, newline);
  make_server();
  SocketClient other(path_);
  SocketClient client(path_);
  QByteArray line(static_cast<qsizetype>(line_bytes) + 1, 'x');
  if (newline) line += '\n';
  qsizetype sent = 0;
  QVERIFY(serve_until([&] {
    sent += static_cast<qsizetype>(client.send_some(line.mid(sent)));
    client.take();
    return client.closed();
  }));
  QCOMPARE(client.lines(), (QList<QByteArray>{"too long"}));
  QCOMPARE(handled_, 0);
  QVERIFY(round_trip(other, "ping"));
  // A line of exactly the bound is a request like any other.
  SocketClient exact(path_);
  QVERIFY(round_trip(exact, QByteArray(static_cast<qsizetype>(line_bytes), 'y')));
}

void TestControlServer::fifty_idle_clients_and_one_too_many() {
  make_server();
  std::vector<std::unique_ptr<SocketClient>> idle;
  for (int i = 0; i < 50; ++i) idle.push_back(std::make_unique<SocketClient>(path_));
  QVERIFY(serve_until([&] { return server_->connection_count() == 50; }));
  SocketClient busy(path_);
  for (int i = 0; i < 100; ++i) QVERIFY(round_trip(busy, "ping " + QByteArray::number(i)));
  QCOMPARE(server_->held_bytes(), std::size_t{0});

  // Up to 64 at once; the next is told so and closed, the others go on.
  for (int i = 51; i < 64; ++i) idle.push_back(std::make_unique<SocketClient>(path_));
  QVERIFY(serve_until([&] { return server_->connection_count() == 64; }));
  SocketClient refused(path_);
  QVERIFY(serve_until([&] { return !refused.take(); }));
  QCOMPARE(refused.lines(), (QList<QByteArray>{"too many"}));
  QVERIFY(round_trip(busy, "still here"));
  idle.clear();
  QVERIFY(serve_until([&] { return server_->connection_count() == 1; }));
}

void TestControlServer::a_client_that_never_reads_is_bounded() {
  make_server();
  SocketClient flood(path_);
  SocketClient other(path_);
  // 4 MB of requests, sent as fast as the server takes them, never a reply
  // read: once its replies fill its queue, its requests wait in the kernel.
  const QByteArray lines = QByteArray("ping\n").repeated(800000);
  qsizetype sent = 0;
  std::size_t most_held = 0;
  int rounds_without_progress = 0;
  QVERIFY(serve_until([&] {
    const std::size_t now_sent = flood.send_some(lines.mid(sent, 65536));
    sent += static_cast<qsizetype>(now_sent);
    rounds_without_progress = now_sent == 0 ? rounds_without_progress + 1 : 0;
    most_held = std::max(most_held, server_->held_bytes());
    return sent == lines.size() || rounds_without_progress == 40;
  }));
  qInfo("sent %lld bytes of requests; held at most %zu bytes", static_cast<long long>(sent), most_held);
  QVERIFY2(sent < lines.size(), "the server took every request of a client that never reads");
  // Its replies' queue, plus the first socket buffer's worth of lines read.
  QVERIFY2(most_held <= 2 * line_bytes + 16 * 1024, qPrintable(QString::number(most_held)));
  QVERIFY(round_trip(other, "ping"));
}

void TestControlServer::a_subscriber_that_never_reads_loses_events() {
  make_server();
  SocketClient stalled(path_);
  SocketClient reader(path_);
  QVERIFY(round_trip(stalled, "subscribe"));
  QVERIFY(round_trip(reader, "subscribe"));
  const std::string event(200, 'e');
  std::size_t most_held = 0;
  constexpr int events = 20000;  // 4 MB
  for (int i = 0; i < events; i += 100) {
    for (int j = 0; j < 100; ++j) server_->publish(event);
    most_held = std::max(most_held, server_->held_bytes());
    QVERIFY(serve_until([&] {
      reader.take();
      return reader.lines().size() == i + 101;
    }));
  }
  QCOMPARE(reader.lines().size(), events + 1);
  QVERIFY2(most_held <= 2 * line_bytes, qPrintable(QString::number(most_held)));
  // Subscribed still, and answered: its requests wait only while its queue is full.
  SocketClient other(path_);
  QVERIFY(round_trip(other, "ping"));
  QVERIFY(serve_until([&] {
    stalled.take();
    return stalled.lines().size() > 10;
  }));
  QVERIFY2(stalled.lines().size() < events / 2,
           qPrintable(QStringLiteral("%1 events kept").arg(stalled.lines().size())));
}

void TestControlServer::second_claim_refused_first_untouched() {
  make_server();
  try {
    ControlSocket second(path_.toStdString());
    QFAIL("a second claim of the path was granted");
  } catch (const ostrel::live::LiveFailure& failure) {
    QCOMPARE(QString::fromStdString(failure.what()),
             QStringLiteral("ostrel-live: another ostrel-live listens on %1; give this one a socket "
                            "of its own with --control PATH")
                 .arg(path_));
    QCOMPARE(failure.exit_status, ostrel::live::exit_failed);
  }
  SocketClient client(path_);
  QVERIFY(round_trip(client, "ping"));
  // Its socket and lock are removed with it, and the path is free again.
  server_.reset();
  QVERIFY(!QFile::exists(path_));
  QVERIFY(!QFile::exists(path_ + QStringLiteral(".lock")));
  make_server();
  SocketClient again(path_);
  QVERIFY(round_trip(again, "ping"));
}

void TestControlServer::second_ostrel_live_refused_with_one_line() {
  make_server();
  QProcess second;
  second.start(QStringLiteral(OSTREL_LIVE_EXE),
               {QStringLiteral("--control"), path_, QStringLiteral("--no-filter")});
  QVERIFY(second.waitForFinished(10000));
  QCOMPARE(second.exitStatus(), QProcess::NormalExit);
  QCOMPARE(second.exitCode(), 1);
  QCOMPARE(QString::fromUtf8(second.readAllStandardError()),
           QStringLiteral("ostrel-live: another ostrel-live listens on %1; give this one a socket "
                          "of its own with --control PATH\n")
               .arg(path_));
  QCOMPARE(second.readAllStandardOutput(), QByteArray());
  SocketClient client(path_);
  QVERIFY(round_trip(client, "ping"));
}

void TestControlServer::stale_socket_taken_over() {
  // Left by a killed instance: bound, never removed, nobody listening, no lock.
  const int left = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un address = address_of(path_);
  QCOMPARE(::bind(left, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(left);
  QVERIFY(QFile::exists(path_));
  make_server();
  SocketClient client(path_);
  QVERIFY(round_trip(client, "ping"));
}

void TestControlServer::what_is_not_ours_is_left_alone_data() {
  QTest::addColumn<bool>("listening");
  QTest::addColumn<QString>("why");
  QTest::newRow("a file that is no socket") << false << QStringLiteral("it is there and is not a socket");
  QTest::newRow("a socket that another program listens on")
      << true << QStringLiteral("another program listens on it");
}

void TestControlServer::what_is_not_ours_is_left_alone() {
  QFETCH(bool, listening);
  QFETCH(QString, why);
  int other = -1;
  if (listening) {
    other = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = address_of(path_);
    QCOMPARE(::bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    QCOMPARE(::listen(other, 1), 0);
  } else {
    QFile file(path_);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("precious");
  }
  try {
    ControlSocket claimed(path_.toStdString());
    QFAIL("claimed what is not ours");
  } catch (const ostrel::live::LiveFailure& failure) {
    QCOMPARE(QString::fromStdString(failure.what()),
             QStringLiteral("ostrel-live: cannot listen on %1: %2").arg(path_, why));
  }
  QVERIFY(QFile::exists(path_));
  if (listening) {
    SocketClient client(path_);
    QVERIFY(client.connected());
    ::close(other);
  } else {
    QFile file(path_);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("precious"));
  }
  QVERIFY(!QFile::exists(path_ + QStringLiteral(".lock")));
}

void TestControlServer::only_its_user_may_connect() {
  make_server();
  struct stat socket_status {};
  QCOMPARE(::stat(QFile::encodeName(path_).constData(), &socket_status), 0);
  QVERIFY(S_ISSOCK(socket_status.st_mode));
  QCOMPARE(socket_status.st_mode & 0777, mode_t{0600});
  struct stat lock_status {};
  QCOMPARE(::stat(QFile::encodeName(path_ + QStringLiteral(".lock")).constData(), &lock_status), 0);
  QCOMPARE(lock_status.st_mode & 0777, mode_t{0600});
}

void TestControlServer::default_path_data() {
  QTest::addColumn<QByteArray>("runtime");  // "<unset>": not set
  QTest::addColumn<QString>("path");        // empty: none
  QTest::newRow("a login session's") << QByteArray("/run/user/1000") << "/run/user/1000/ostrel-live.sock";
  QTest::newRow("with a slash at its end") << QByteArray("/run/user/1000/") << "/run/user/1000/ostrel-live.sock";
  QTest::newRow("unset") << QByteArray("<unset>") << QString();
  QTest::newRow("empty") << QByteArray("") << QString();
  QTest::newRow("relative, which the XDG rules say to ignore") << QByteArray("run") << QString();
}

void TestControlServer::default_path() {
  QFETCH(QByteArray, runtime);
  QFETCH(QString, path);
  const QByteArray before = qgetenv("XDG_RUNTIME_DIR");
  const bool was_set = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
  if (runtime == "<unset>") {
    qunsetenv("XDG_RUNTIME_DIR");
  } else {
    qputenv("XDG_RUNTIME_DIR", runtime);
  }
  const std::optional<std::string> made = ostrel::live::default_control_path();
  if (was_set) {
    qputenv("XDG_RUNTIME_DIR", before);
  } else {
    qunsetenv("XDG_RUNTIME_DIR");
  }
  QCOMPARE(made ? QString::fromStdString(*made) : QString(), path);
}

void TestControlServer::without_xdg_runtime_dir_one_line() {
  QProcess live;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
  live.setProcessEnvironment(environment);
  live.setWorkingDirectory(dir_->path());
  // No device here: after the line it ends as it would without a socket.
  live.start(QStringLiteral(OSTREL_LIVE_EXE), {QStringLiteral("--no-filter")});
  QVERIFY(live.waitForFinished(30000));
  const QStringList lines =
      QString::fromUtf8(live.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  QVERIFY(!lines.isEmpty());
  QCOMPARE(lines.first(), QStringLiteral("ostrel-live: no control socket: XDG_RUNTIME_DIR is not set "
                                         "(give one with --control PATH)"));
  QCOMPARE(lines.filter(QStringLiteral("control socket")).size(), 1);
}

QTEST_GUILESS_MAIN(TestControlServer)
#include "test_control_server.moc"
