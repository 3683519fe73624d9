#include "render/sound_file_reader.h"

#include "render/exit_status.h"
#include "render/render_failure.h"
#include "render/sndfile_reason.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ostrel::render {

SoundFileReader::SoundFileReader(std::string path) : path_(std::move(path)) {
  const auto fail = [this](const std::string& reason) {
    throw RenderFailure("ostrel-render: cannot read input '" + path_ + "': " + reason, exit_failed);
  };
  // Opened by us rather than by name through libsndfile, which would read
  // standard input for a file named "-".
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    fail(std::strerror(errno));
  }
  if (::fstat(fd_, &status_) != 0) {
    const std::string reason = std::strerror(errno);
    ::close(fd_);
    fail(reason);
  }
  if (S_ISDIR(status_.st_mode)) {
    ::close(fd_);
    fail(std::strerror(EISDIR));
  }
  sndfile_ = sf_open_fd(fd_, SFM_READ, &info_, SF_FALSE);
  if (sndfile_ == nullptr) {
    const std::string reason = sndfile_reason(nullptr);
    ::close(fd_);
    fail(reason);
  }
  if (info_.channels < 1 || info_.channels > 2) {
    const int channel_count = info_.channels;
    sf_close(sndfile_);
    ::close(fd_);
    throw RenderFailure("ostrel-render: input '" + path_ + "' has " + std::to_string(channel_count) +
                            " channels; only 1 or 2 are supported",
                        exit_failed);
  }
  if (info_.samplerate < 1) {
    sf_close(sndfile_);
    ::close(fd_);
    fail("no valid sample rate");
  }
}

SoundFileReader::~SoundFileReader() {
  sf_close(sndfile_);
  ::close(fd_);
}

std::size_t SoundFileReader::read(float* interleaved, std::size_t max_frames) {
  const sf_count_t got = sf_readf_float(sndfile_, interleaved, static_cast<sf_count_t>(max_frames));
  if (got < static_cast<sf_count_t>(max_frames) && sf_error(sndfile_) != SF_ERR_NO_ERROR) {
    throw RenderFailure("ostrel-render: cannot read input '" + path_ + "': " + sndfile_reason(sndfile_),
                        exit_failed);
  }
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

}  // namespace ostrel::render
