// SPDX-License-Identifier: GPL-3.0-or-later
// The one line on standard error for each event of the live stream.
#include <portaudio.h>

#include <QTest>

#include "audio/client/live_event_text.h"

using ostrel::LiveEvent;
using ostrel::LiveEventKind;
using ostrel::LossReason;

// Checks the message that event_line makes for each sort of live stream event. The data rows build
// events with the fields their message needs, and the test compares the whole text. Declaring the
// metatype lets QTest store a LiveEvent in a column; it has to come before the first use of that
// column type. Streaming an event into a row stores a copy, so one event can be altered and reused
// for the next row.
Q_DECLARE_METATYPE(LiveEvent)

class TestLiveEventText : public QObject {
  Q_OBJECT

 private slots:
  void line_data();
  void line();
};

void TestLiveEventText::line_data() {
  QTest::addColumn<LiveEvent>("event");
  QTest::addColumn<QString>("expected");

  // Makes a loss event from its reason and silence. The silence shows only in the stalled text;
  // the other losses pass 0.0.
  const auto lost = [](LossReason reason, double seconds) {
    LiveEvent event;
    event.kind = LiveEventKind::lost;
    event.loss = reason;
    event.silent_for = std::chrono::duration<double>(seconds);
    return event;
  };
  QTest::newRow("JACK shut the stream down")
      << lost(LossReason::jack_shut_down, 0.0)
      << "Audio stream stopped: the JACK server shut the stream down";
  QTest::newRow("ended") << lost(LossReason::ended, 0.0)
                         << "Audio stream stopped: PortAudio ended the stream (the sound server "
                            "went away or the device was removed)";
  // The silence is printed to one decimal, so 1.24 s reads as 1.2 s.
  QTest::newRow("stalled") << lost(LossReason::stalled, 1.24)
                           << "Audio stream stopped: no audio from the sound server for 1.2 s";
  QTest::newRow("PipeWire went away") << lost(LossReason::server_gone, 0.0)
                                      << "Audio stream stopped: the PipeWire server went away";
  LiveEvent rate = lost(LossReason::rate_changed, 0.0);
  rate.sample_rate = 44100;
  QTest::newRow("the graph's rate changed")
      << rate << "Audio stream stopped: the sound server changed its rate to 44100 Hz";
  LiveEvent died = lost(LossReason::process_ended, 0.0);
  died.process_end = "signal 6";
  QTest::newRow("the audio process died")
      << died << "Audio stream stopped: the audio process ended (signal 6)";
  // With no account of how the process ended, the parentheses go too, rather than staying empty.
  died.process_end.clear();
  QTest::newRow("the audio process ended, how unknown")
      << died << "Audio stream stopped: the audio process ended";

  LiveEvent output;
  output.kind = LiveEventKind::library_output;
  // A large count is printed as plain digits, without separators, and with the plural "lines".
  output.library_lines = 1000000;
  output.first_library_line = "ALSA lib pcm.c:8570:(snd_pcm_recover) underrun occurred";
  QTest::newRow("the library's lines")
      << output
      << "the audio library printed 1000000 lines on standard error; the first: ALSA lib "
         "pcm.c:8570:(snd_pcm_recover) underrun occurred";
  // The same event with a count of 1 must switch to the singular "line".
  output.library_lines = 1;
  QTest::newRow("one line") << output
                            << "the audio library printed 1 line on standard error; the first: "
                               "ALSA lib pcm.c:8570:(snd_pcm_recover) underrun occurred";

  LiveEvent flagged;
  flagged.kind = LiveEventKind::blocks_flagged;
  // Flags first, then the number of blocks; three blocks bring the count in parentheses.
  flagged.status = {paInputOverflow | paOutputUnderflow, 3};
  QTest::newRow("flagged blocks")
      << flagged << "Stream callback status: paInputOverflow paOutputUnderflow (3 blocks)";

  LiveEvent muted;
  muted.kind = LiveEventKind::output_muted;
  QTest::newRow("muted") << muted << "output muted: its level ran away, perhaps a feedback loop";

  // One event goes through three states in order: only the stop failed, both failed, only the
  // close failed. Each part is named only when its error text is set, and "; " stands only between
  // two parts.
  LiveEvent release;
  release.kind = LiveEventKind::release_failed;
  release.stop_error = "Internal PortAudio error";
  QTest::newRow("stop failed") << release
                               << "Audio stream release failed: stop: Internal PortAudio error";
  release.close_error = "Bad stream";
  QTest::newRow("stop and close failed")
      << release
      << "Audio stream release failed: stop: Internal PortAudio error; close: Bad stream";
  // Clearing the stop error leaves the close error from the row before, so the order of these rows
  // matters.
  release.stop_error.clear();
  QTest::newRow("close failed") << release << "Audio stream release failed: close: Bad stream";
}

void TestLiveEventText::line() {
  QFETCH(LiveEvent, event);
  QFETCH(QString, expected);
  QCOMPARE(QString::fromStdString(ostrel::event_line(event)), expected);
}

QTEST_GUILESS_MAIN(TestLiveEventText)
#include "test_live_event_text.moc"
