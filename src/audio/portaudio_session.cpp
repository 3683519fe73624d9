// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/portaudio_session.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <chrono>
#include <cstdarg>

#include "audio/bounded_call.h"
#include "audio/jack_shutdown_watch.h"

namespace ostrel {
namespace {

// Terminating takes milliseconds; more than this means it waits on something
// that will not answer.
constexpr std::chrono::milliseconds terminate_limit{1000};

// ALSA's error handler is variadic; ours drops the message.
void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {}

void ignore_jack_message(const char*) {}

QString initialise(bool& initialised) {
  silence_audio_library_messages();
  const PaError err = Pa_Initialize();
  initialised = err == paNoError;
  return initialised ? QString() : QString::fromUtf8(Pa_GetErrorText(err));
}

}  // namespace

void silence_audio_library_messages() {
  // While PortAudio probes its host APIs, ALSA reports every PCM it cannot open
  // and JACK every server it cannot reach, straight to standard error. Those lines
  // are not ours and would drown the program's own diagnostics.
  snd_lib_error_set_handler(ignore_alsa_message);
  jack_set_error_function(ignore_jack_message);
  jack_set_info_function(ignore_jack_message);
}

PortAudioSession::PortAudioSession() {
  const QString failure = initialise(initialised_);
  if (!initialised_) error_ = failure;
}

PortAudioSession::~PortAudioSession() {
  // Pa_Terminate also closes any stream still open, such as one that was opened
  // but never started.
  if (initialised_ && can_terminate()) terminate();
}

bool PortAudioSession::can_terminate() const noexcept { return !held_ && !jack_server_lost(); }

bool PortAudioSession::terminate() {
  const std::optional<int> result =
      call_with_deadline([] { return Pa_Terminate(); }, terminate_limit);
  if (!result) {
    wedge();
    return false;
  }
  initialised_ = false;
  return true;
}

bool PortAudioSession::restart() {
  if (!can_terminate()) {
    error_ = QStringLiteral("PortAudio cannot be restarted in this process");
    return false;
  }
  if (initialised_ && !terminate()) {
    error_ = QStringLiteral("PortAudio did not terminate in time");
    return false;
  }
  const QString failure = initialise(initialised_);
  error_.reset();
  if (!initialised_) error_ = failure;
  return initialised_;
}

}  // namespace ostrel
