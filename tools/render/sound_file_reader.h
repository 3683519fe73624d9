// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sndfile.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Reads a sound file through libsndfile as interleaved frames: 32-bit float
// (full scale +-1.0) for the filter, or the file's own integers or doubles for
// a copy that must not lose a bit: a named file, or standard input for "-". From a pipe it reads to
// the end whatever length the header announces (a program writing a header into
// a pipe cannot know it), and only the formats that libsndfile reads there
// whole (pipe_readable_formats_text()). One thread.
namespace ostrel::render {

class PipeRelay;

// The formats that read whole from a pipe, as the help and the refusal name them.
std::string pipe_readable_formats_text();

class SoundFileReader {
 public:
  // Opens path ("-": standard input). Throws RenderFailure with a one-line message naming the file and
  // the reason when it cannot be opened or is not a sound file libsndfile knows.
  // stop_fd: readable once the render is to stop (the signal receiver's), or
  // -1; a pipe is then read through a PipeRelay, so that a stalled pipe cannot
  // hold the render past a signal.
  explicit SoundFileReader(std::string path, int stop_fd = -1);
  ~SoundFileReader();
  SoundFileReader(const SoundFileReader&) = delete;
  SoundFileReader& operator=(const SoundFileReader&) = delete;

  const std::string& path() const noexcept { return path_; }
  int channels() const noexcept { return info_.channels; }
  int sample_rate() const noexcept { return info_.samplerate; }
  // libsndfile's major format and subtype of the file.
  int format() const noexcept { return info_.format; }
  // The frame count libsndfile gives for the file, which it has already cut
  // down to what a file cut short holds where it can tell; -1 for a pipe,
  // whose length is known only at its end.
  std::int64_t frames() const noexcept { return streamed_ ? -1 : info_.frames; }
  // The frame count the file's header announces, which can be more than
  // frames() when the file was cut short; -1 for a pipe.
  std::int64_t announced_frames() const noexcept { return announced_frames_; }
  // The frames read so far.
  std::int64_t frames_read() const noexcept { return frames_read_; }
  // Why reading stopped before the end that the header announces, when
  // libsndfile said so (a FLAC stream cut off, say); empty otherwise.
  const std::string& early_end_reason() const noexcept { return early_end_reason_; }
  // The open file's identity, to recognise the same file under another name.
  const struct stat& file_status() const noexcept { return status_; }

  // Reads up to max_frames frames into interleaved; returns how many it read,
  // 0 at the end. Data that libsndfile cannot decode ends the file there (the
  // file is damaged or cut short: what came before is rendered); a failure of
  // the system to read throws RenderFailure.
  std::size_t read(float* interleaved, std::size_t max_frames);
  // The same, as libsndfile's int functions give them (left-aligned in 32
  // bits: integer PCM comes through unchanged), or as doubles (64-bit float
  // comes through unchanged).
  std::size_t read(std::int32_t* interleaved, std::size_t max_frames);
  std::size_t read(double* interleaved, std::size_t max_frames);

 private:
  template <typename Sample, typename Read>
  std::size_t read_frames(Read read_function, Sample* interleaved, std::size_t max_frames);

  std::string path_;
  int fd_ = -1;
  std::unique_ptr<PipeRelay> relay_;  // for a pipe, when a stop descriptor is given
  SNDFILE* sndfile_ = nullptr;
  SF_INFO info_{};
  struct stat status_ {};
  std::int64_t announced_frames_ = 0;
  bool streamed_ = false;  // not a regular file: read once, front to back
  std::int64_t frames_read_ = 0;
  std::string early_end_reason_;
};

}  // namespace ostrel::render
