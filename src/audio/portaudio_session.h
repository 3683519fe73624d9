// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <optional>

// Holds PortAudio initialised (Pa_Initialize in the constructor, Pa_Terminate in
// the destructor, which also closes any stream left open). Before initialising it
// routes the ALSA and JACK libraries' own messages away from standard error, so
// that device enumeration prints nothing of theirs.
//
// When a sound server goes away under a stream, PortAudio cannot always be
// brought back: its JACK back end waits ten minutes and then ends the process on
// an assertion in stop, close and terminate once its server is gone, so a stream
// on a dead JACK server is abandoned (never handed to PortAudio again), and a
// call that did not return in time is left running. After either, PortAudio must
// never be terminated in this process: the session is then "held", and the
// destructor leaves PortAudio as it is for the process's end to clean up. A
// stream that ended and was released cleanly only leaves the device list stale,
// which restart() renews.
//
// GUI thread only. Every call that may wait on a sound server is bounded.
namespace ostrel {

class PortAudioSession {
 public:
  PortAudioSession();
  ~PortAudioSession();
  PortAudioSession(const PortAudioSession&) = delete;
  PortAudioSession& operator=(const PortAudioSession&) = delete;

  bool ok() const noexcept { return !error_; }
  // PortAudio's text for a failed initialisation.
  const std::optional<QString>& error() const noexcept { return error_; }

  // A stream was abandoned: never terminate PortAudio from now on.
  void hold() noexcept { held_ = true; }
  bool held() const noexcept { return held_; }

  // A PortAudio call was left running on a thread of its own: PortAudio is in a
  // state nobody knows and must not be called again in this process.
  void wedge() noexcept {
    held_ = true;
    wedged_ = true;
  }
  bool wedged() const noexcept { return wedged_; }

  // A stream stopped on its own since the devices were listed: the list may no
  // longer be what PortAudio would find. It stays stale until a stream runs
  // again, so that every connect until then lists the devices afresh (the server
  // may come back between two attempts).
  void mark_stale() noexcept { stale_ = true; }
  void mark_fresh() noexcept { stale_ = false; }
  bool stale() const noexcept { return stale_; }

  // Whether Pa_Terminate may run: the session holds nothing and JACK's server,
  // if PortAudio had one, is still there.
  bool can_terminate() const noexcept;

  // Terminates and initialises PortAudio again, so that it lists the devices
  // of the sound servers that run now. Only when can_terminate(). False with
  // error() set when it failed or did not finish in time (then wedged()).
  bool restart();

 private:
  // Pa_Terminate, bounded; false (and wedged) when it did not finish in time.
  bool terminate();

  std::optional<QString> error_;
  bool initialised_ = false;
  bool held_ = false;
  bool wedged_ = false;
  bool stale_ = false;
};

// Sends ALSA's and JACK's library messages nowhere. Idempotent.
void silence_audio_library_messages();

}  // namespace ostrel
