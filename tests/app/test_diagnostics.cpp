// SPDX-License-Identifier: GPL-3.0-or-later
// Diagnostic lines on standard error: whole lines when there is room, and never
// a frozen window when standard error is a pipe that nobody reads.
#include <QTest>
#include <chrono>
#include <string>
#include <thread>

#include "app/diagnostics.h"
#include "full_stderr.h"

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
  QCOMPARE(second.substr(0, 51),
           std::string("Audio stream configured with sample rate: 48000 Hz\n"));
  QCOMPARE(second.size(), std::size_t{51 + 10001});
  QCOMPARE(second.back(), '\n');
}

void TestDiagnostics::full_standard_error_drops_the_line() {
  FullStderr full;
  QVERIFY(full.ok());
  must_finish_within(std::chrono::seconds(10), "write_diagnostic_line() on a full standard error",
                     [] {
                       write_diagnostic_line(
                           QStringLiteral("Error saving configuration to FIRcfg.ini: disk full"));
                     });
}

QTEST_GUILESS_MAIN(TestDiagnostics)
#include "test_diagnostics.moc"
