// Diagnostic lines on standard error: whole lines when there is room, and never
// a frozen window when standard error is a pipe that nobody reads.
#include "app/diagnostics.h"

#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Standard error replaced by a pipe for the length of a test.
class StderrPipe {
 public:
  StderrPipe() {
    if (::pipe(fds_.data()) != 0) return;
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fds_[1], STDERR_FILENO);
  }
  ~StderrPipe() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
    }
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  StderrPipe(const StderrPipe&) = delete;
  StderrPipe& operator=(const StderrPipe&) = delete;

  bool ok() const { return saved_ >= 0; }

  // Fills the pipe to the last byte.
  void fill() {
    ::fcntl(fds_[1], F_SETFL, O_NONBLOCK);
    const std::array<char, 4096> filler{};
    while (::write(fds_[1], filler.data(), filler.size()) > 0) {
    }
    ::fcntl(fds_[1], F_SETFL, 0);
  }

  std::string drain() {
    ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    std::string text;
    std::array<char, 4096> chunk{};
    ssize_t n = 0;
    while ((n = ::read(fds_[0], chunk.data(), chunk.size())) > 0) {
      text.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  std::array<int, 2> fds_{-1, -1};
  int saved_ = -1;
};

}  // namespace

class TestDiagnostics : public QObject {
  Q_OBJECT

 private slots:
  void whole_line_with_its_newline();
  void full_standard_error_drops_the_line();
};

void TestDiagnostics::whole_line_with_its_newline() {
  StderrPipe pipe;
  QVERIFY(pipe.ok());
  write_diagnostic_line(QStringLiteral("Audio stream configured with sample rate: 48000 Hz"));
  // A line longer than a pipe's atomic size arrives whole as well.
  const QString long_line(10000, QLatin1Char('x'));
  std::string second;
  std::thread reader([&] {
    // Room appears as this side reads, piece by piece.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string text;
    while (text.size() < 51 + 10001 && std::chrono::steady_clock::now() < deadline) {
      text += pipe.drain();
      std::this_thread::yield();
    }
    second = text;
  });
  write_diagnostic_line(long_line);
  reader.join();
  QCOMPARE(second.substr(0, 51), std::string("Audio stream configured with sample rate: 48000 Hz\n"));
  QCOMPARE(second.size(), std::size_t{51 + 10001});
  QCOMPARE(second.back(), '\n');
}

void TestDiagnostics::full_standard_error_drops_the_line() {
  StderrPipe pipe;
  QVERIFY(pipe.ok());
  pipe.fill();
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread gui([&] {
    write_diagnostic_line(QStringLiteral("Error saving configuration to FIRcfg.ini: disk full"));
    const std::lock_guard lock(mutex);
    done = true;
    finished.notify_one();
  });
  bool returned = false;
  {
    std::unique_lock lock(mutex);
    returned = finished.wait_for(lock, std::chrono::seconds(10), [&] { return done; });
  }
  if (!returned) {
    // The writer is stuck in write(); it cannot be joined.
    qFatal("write_diagnostic_line() blocked on a full standard error");
  }
  gui.join();
}

QTEST_GUILESS_MAIN(TestDiagnostics)
#include "test_diagnostics.moc"
