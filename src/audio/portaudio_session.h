#pragma once

#include <QString>

#include <optional>

// Holds PortAudio initialised for its lifetime (Pa_Initialize in the constructor,
// Pa_Terminate in the destructor, which also closes any stream left open). Before
// initialising it routes the ALSA and JACK libraries' own messages away from
// standard error, so that device enumeration prints nothing of theirs.
// GUI thread only.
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

 private:
  std::optional<QString> error_;
};

// Sends ALSA's and JACK's library messages nowhere. Idempotent.
void silence_audio_library_messages();

}  // namespace ostrel
