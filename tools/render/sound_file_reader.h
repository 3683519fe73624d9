#pragma once

#include <sndfile.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Reads a sound file through libsndfile as interleaved 32-bit float frames, full
// scale +-1.0. One thread.
namespace ostrel::render {

class SoundFileReader {
 public:
  // Opens path. Throws RenderFailure with a one-line message naming the file and
  // the reason when it cannot be opened or is not a sound file libsndfile knows.
  explicit SoundFileReader(std::string path);
  ~SoundFileReader();
  SoundFileReader(const SoundFileReader&) = delete;
  SoundFileReader& operator=(const SoundFileReader&) = delete;

  const std::string& path() const noexcept { return path_; }
  int channels() const noexcept { return info_.channels; }
  int sample_rate() const noexcept { return info_.samplerate; }
  // The frame count the file announces; reading may find fewer in a damaged file.
  std::int64_t frames() const noexcept { return info_.frames; }
  // The open file's identity, to recognise the same file under another name.
  const struct stat& file_status() const noexcept { return status_; }

  // Reads up to max_frames frames into interleaved; returns how many it read,
  // 0 at the end. Throws RenderFailure on a read error.
  std::size_t read(float* interleaved, std::size_t max_frames);

 private:
  std::string path_;
  int fd_ = -1;
  SNDFILE* sndfile_ = nullptr;
  SF_INFO info_{};
  struct stat status_ {};
};

}  // namespace ostrel::render
