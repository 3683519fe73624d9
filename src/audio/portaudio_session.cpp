#include "audio/portaudio_session.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <cstdarg>

namespace ostrel {
namespace {

// ALSA's error handler is variadic; ours drops the message.
void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {}

void ignore_jack_message(const char*) {}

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
  silence_audio_library_messages();
  const PaError err = Pa_Initialize();
  if (err != paNoError) {
    error_ = QString::fromUtf8(Pa_GetErrorText(err));
  }
}

PortAudioSession::~PortAudioSession() {
  // Pa_Terminate also closes any stream still open, such as one that was opened
  // but never started.
  if (!error_) Pa_Terminate();
}

}  // namespace ostrel
