// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/process/portaudio_host.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

namespace ostrel {
namespace {

// ALSA's error handler is variadic; ours drops the message.
void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {}

void ignore_jack_message(const char*) {}

PaStreamParameters stereo_float(int device, double latency, bool non_interleaved) {
  PaStreamParameters parameters{};
  parameters.device = device;
  parameters.channelCount = 2;
  parameters.sampleFormat = non_interleaved ? (paFloat32 | paNonInterleaved) : paFloat32;
  parameters.suggestedLatency = latency;
  return parameters;
}

void silence_audio_library_messages() {
  // While PortAudio probes its host APIs, ALSA reports every PCM it cannot open
  // and JACK every server it cannot reach, straight to standard error. Those lines
  // are not ours and would drown the program's own diagnostics.
  snd_lib_error_set_handler(ignore_alsa_message);
  jack_set_error_function(ignore_jack_message);
  jack_set_info_function(ignore_jack_message);
}

}  // namespace

int PortAudioHost::initialise() {
  silence_audio_library_messages();
  return Pa_Initialize();
}

int PortAudioHost::terminate() { return Pa_Terminate(); }

std::string PortAudioHost::error_text(int error) {
  std::string text = Pa_GetErrorText(error);
  if (error == paUnanticipatedHostError) {
    const PaHostErrorInfo* info = Pa_GetLastHostErrorInfo();
    if (info != nullptr && info->errorText != nullptr && info->errorText[0] != '\0') {
      text += ": ";
      text += info->errorText;
    }
  }
  return text;
}

DeviceQuery PortAudioHost::query_devices() {
  DeviceQuery query;
  const PaDeviceIndex count = Pa_GetDeviceCount();
  if (count < 0) {
    query.error = std::string(Pa_GetErrorText(count));
    return query;
  }
  query.devices.reserve(static_cast<std::size_t>(count));
  for (PaDeviceIndex i = 0; i < count; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (info == nullptr) {
      query.devices.clear();
      query.error = "no information for device " + std::to_string(i);
      return query;
    }
    const PaHostApiInfo* host = Pa_GetHostApiInfo(info->hostApi);
    query.devices.push_back(DeviceDescription{
        i, std::string(info->name != nullptr ? info->name : ""), info->maxInputChannels,
        info->maxOutputChannels, info->defaultSampleRate, info->defaultHighInputLatency,
        info->defaultHighOutputLatency, host != nullptr && host->type == paJACK,
        info->defaultLowInputLatency, info->defaultLowOutputLatency});
  }
  return query;
}

int PortAudioHost::open(const HostStreamRequest& request, HostStream* stream) {
  const PaStreamParameters input =
      stereo_float(request.input_device, request.input_latency, request.non_interleaved);
  const PaStreamParameters output =
      stereo_float(request.output_device, request.output_latency, request.non_interleaved);
  PaStream* opened = nullptr;
  const PaError err =
      Pa_OpenStream(&opened, &input, &output, request.sample_rate, request.frames_per_buffer,
                    paNoFlag, request.callback, request.callback_data);
  if (err == paNoError) *stream = opened;
  return err;
}

unsigned long PortAudioHost::server_period() {
  // PortAudio does not tell JACK's period; a client of our own asks the server
  // (the one JACK_DEFAULT_SERVER names, as PortAudio's), and never starts one.
  jack_status_t status{};
  jack_client_t* client = jack_client_open("ostrel-period", JackNoStartServer, &status);
  if (client == nullptr) return 0;
  const jack_nframes_t period = jack_get_buffer_size(client);
  jack_client_close(client);
  return period;
}

StreamLatency PortAudioHost::latency(HostStream stream) {
  const PaStreamInfo* info = Pa_GetStreamInfo(stream);
  if (info == nullptr) return {};
  return StreamLatency{info->inputLatency, info->outputLatency};
}

int PortAudioHost::start(HostStream stream) { return Pa_StartStream(stream); }
int PortAudioHost::stop(HostStream stream) { return Pa_StopStream(stream); }
int PortAudioHost::close(HostStream stream) { return Pa_CloseStream(stream); }
int PortAudioHost::is_active(HostStream stream) { return Pa_IsStreamActive(stream); }

}  // namespace ostrel
