// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/process/portaudio_host.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

namespace ostrel {
namespace {

// ALSA's error handler is variadic; ours drops the message.
void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {}

// JACK's handlers receive finished text as one string, so this one serves for both errors and
// information.
void ignore_jack_message(const char*) {}

// Each direction is two channels of 32-bit floats. With non_interleaved, PortAudio passes an array
// of one pointer per channel; otherwise one array of alternating samples. The format must match
// the callback that open() picks, because the callbacks cast their buffers without a check.
PaStreamParameters stereo_float(int device, double latency, bool non_interleaved) {
  PaStreamParameters parameters{};
  parameters.device = device;
  parameters.channelCount = 2;
  parameters.sampleFormat = non_interleaved ? (paFloat32 | paNonInterleaved) : paFloat32;
  parameters.suggestedLatency = latency;
  return parameters;
}

// PortAudio's callbacks, handing the buffers to ours. Audio thread; real-time
// safe.
template <typename Callbacks>
int interleaved_block(const void* in, void* out, unsigned long frames,
                      const PaStreamCallbackTimeInfo* /*time*/, PaStreamCallbackFlags status,
                      void* data) {
  // The Callbacks object that open() gave PortAudio as user data. It lives on the heap, so its
  // address holds while other streams are added to or erased from the map.
  const auto& callbacks = *static_cast<const Callbacks*>(data);
  callbacks.block(static_cast<const float*>(in), static_cast<float*>(out), frames, status,
                  callbacks.data);
  return paContinue;
}

// For streams opened with paNonInterleaved: the void pointers are then arrays of channel pointers,
// hence the casts to float* const* rather than float*.
template <typename Callbacks>
int channel_buffers(const void* in, void* out, unsigned long frames,
                    const PaStreamCallbackTimeInfo* /*time*/, PaStreamCallbackFlags status,
                    void* data) {
  const auto& callbacks = *static_cast<const Callbacks*>(data);
  callbacks.channels(static_cast<const float* const*>(in), static_cast<float* const*>(out), frames,
                     status, callbacks.data);
  return paContinue;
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

// Follows the filter chosen at construction, not the host API of a stream that is open.
std::string PortAudioHost::name() const {
  switch (apis_) {
    case HostApis::jack:
      return "jack";
    case HostApis::alsa:
      return "alsa";
    case HostApis::all:
      break;
  }
  return "portaudio";
}

int PortAudioHost::initialise() {
  // Comes before Pa_Initialize, which is the call that probes the host APIs.
  silence_audio_library_messages();
  return Pa_Initialize();
}

int PortAudioHost::terminate() {
  const PaError err = Pa_Terminate();
  // Pa_Terminate also closes streams left open, so their records go after it; freed earlier, one
  // could still be in use by a running callback.
  callbacks_.clear();
  return err;
}

std::string PortAudioHost::error_text(int error) {
  std::string text = Pa_GetErrorText(error);
  // This code says only that the host API failed; the cause is in PortAudio's last host error,
  // which is added after a colon when it has a text.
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
  // A negative count is a PortAudio error code, not a number of devices.
  if (count < 0) {
    query.error = std::string(Pa_GetErrorText(count));
    return query;
  }
  query.devices.reserve(static_cast<std::size_t>(count));
  for (PaDeviceIndex i = 0; i < count; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (info == nullptr) {
      // One device without information fails the whole query, so a list with an error set is
      // empty, not partial.
      query.devices.clear();
      query.error = "no information for device " + std::to_string(i);
      return query;
    }
    const PaHostApiInfo* host = Pa_GetHostApiInfo(info->hostApi);
    // An unknown host API counts as paInDevelopment, which neither the jack nor the alsa filter
    // lets through; with all it is still listed.
    const PaHostApiTypeId type = host != nullptr ? host->type : paInDevelopment;
    if ((apis_ == HostApis::jack && type != paJACK) || (apis_ == HostApis::alsa && type != paALSA)) {
      continue;
    }
    // The index stays PortAudio's global one, so a filtered list can have gaps: of an ALSA device
    // 0, a JACK device 1 and an ALSA device 2, the alsa filter keeps 0 and 2.
    query.devices.push_back(DeviceDescription{
        i, std::string(info->name != nullptr ? info->name : ""), info->maxInputChannels,
        info->maxOutputChannels, info->defaultSampleRate, info->defaultHighInputLatency,
        info->defaultHighOutputLatency, type == paJACK,
        info->defaultLowInputLatency, info->defaultLowOutputLatency});
  }
  return query;
}

int PortAudioHost::open(const HostStreamRequest& request, HostStream* stream) {
  // Exactly one callback must be set: the two tests are equal when both are null or both are
  // given, and either case is refused.
  if ((request.block_callback == nullptr) == (request.channels_callback == nullptr)) {
    return paBadStreamPtr;
  }
  // On the heap, because PortAudio keeps this address for the life of the stream; moving the
  // unique_ptr into the map below does not change it.
  auto callbacks = std::make_unique<Callbacks>(
      Callbacks{request.block_callback, request.channels_callback, request.callback_data});
  const bool channels = request.channels_callback != nullptr;
  const PaStreamParameters input = stereo_float(request.input_device, request.input_latency, channels);
  const PaStreamParameters output =
      stereo_float(request.output_device, request.output_latency, channels);
  PaStream* opened = nullptr;
  const PaError err = Pa_OpenStream(
      &opened, &input, &output, request.sample_rate, request.frames_per_buffer, paNoFlag,
      channels ? &channel_buffers<Callbacks> : &interleaved_block<Callbacks>, callbacks.get());
  // The record is freed on return and *stream is left untouched.
  if (err != paNoError) return err;
  // Stored before the caller has the handle, so the record is in the map before start() can set
  // the callback running.
  callbacks_.insert_or_assign(opened, std::move(callbacks));
  *stream = opened;
  return paNoError;
}

namespace {

// A client of our own on the server that JACK_DEFAULT_SERVER names, as
// PortAudio's would be; never starts one. Null when none answers.
jack_client_t* jack_client(const char* name) {
  // Set here as well because jack_answers() is static and can run before any initialise().
  jack_set_error_function(ignore_jack_message);
  jack_set_info_function(ignore_jack_message);
  jack_status_t status{};
  return jack_client_open(name, JackNoStartServer, &status);
}

}  // namespace

bool PortAudioHost::jack_answers() {
  // Opening a client needs a running server, so success is the answer, and the client is closed
  // again at once.
  jack_client_t* client = jack_client("ostrel-probe");
  if (client == nullptr) return false;
  jack_client_close(client);
  return true;
}

unsigned long PortAudioHost::server_period() {
  // PortAudio does not tell JACK's period; a client of our own asks the server.
  jack_client_t* client = jack_client("ostrel-period");
  // 0 stands for no server answering.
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
int PortAudioHost::close(HostStream stream) {
  // When closing fails the record stays, since the callback may still use it.
  const PaError err = Pa_CloseStream(stream);
  // Its callback no longer runs once PortAudio has closed it.
  if (err == paNoError) callbacks_.erase(stream);
  return err;
}
// 1 while active, 0 when not, negative for a PortAudio error.
int PortAudioHost::is_active(HostStream stream) { return Pa_IsStreamActive(stream); }

}  // namespace ostrel
