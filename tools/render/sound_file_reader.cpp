// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/sound_file_reader.h"

#include "os/file_descriptor.h"

#include "render/exit_status.h"
#include "render/pipe_relay.h"
#include "render/render_failure.h"
#include "render/sndfile_reason.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

namespace ostrel::render {
namespace {

// Bytes per frame where the samples are whole bytes; 0 where they are not.
std::int64_t frame_bytes(const SF_INFO& info) {
  std::int64_t bytes = 0;
  switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
      bytes = 1;
      break;
    case SF_FORMAT_PCM_16:
      bytes = 2;
      break;
    case SF_FORMAT_PCM_24:
      bytes = 3;
      break;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
      bytes = 4;
      break;
    case SF_FORMAT_DOUBLE:
      bytes = 8;
      break;
    default:
      break;
  }
  return bytes * info.channels;
}

// The length in bytes that a header gave the sound data, when the file holds
// less. libsndfile fits the length of a WAV, AIFF or AU file cut short to what
// is there and says so only in its log, in a line such as
// "data : 384000 (should be 230364)"; the first number is the header's, which
// for AIFF's SSND chunk counts the chunk's offset and block size too. -1 when
// the log has no such line.
std::int64_t announced_data_bytes(std::string_view log) {
  struct DataLine {
    std::string_view label;
    std::int64_t extra_bytes;
  };
  constexpr DataLine data_lines[] = {{"data", 0}, {"SSND", 8}, {"Data Size", 0}};
  while (!log.empty()) {
    const std::size_t end = std::min(log.find('\n'), log.size());
    std::string_view line = log.substr(0, end);
    log.remove_prefix(std::min(end + 1, log.size()));
    if (line.find("(should be ") == std::string_view::npos) {
      continue;
    }
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    for (const DataLine& data : data_lines) {
      if (!line.starts_with(data.label)) continue;
      std::string_view rest = line.substr(data.label.size());
      rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
      if (!rest.starts_with(':')) continue;
      rest.remove_prefix(1);
      rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
      std::int64_t bytes = 0;
      const auto [end_of_number, error] = std::from_chars(rest.data(), rest.data() + rest.size(), bytes);
      if (error != std::errc() || end_of_number == rest.data()) continue;
      return bytes - data.extra_bytes;
    }
  }
  return -1;
}

// libsndfile reads these whole from a pipe. Others fail there (FLAC loses sync
// at the start), or open and then come out short (CAF, RF64).
bool reads_from_a_pipe(int format) {
  switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_AIFF:
    case SF_FORMAT_AU:
    case SF_FORMAT_OGG:
    case SF_FORMAT_MPEG:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string pipe_readable_formats_text() { return "WAV, AIFF, AU, Ogg (Vorbis, Opus) and MP3"; }

SoundFileReader::SoundFileReader(std::string path, int stop_fd) : path_(std::move(path)) {
  const auto fail = [this](const std::string& reason) {
    throw RenderFailure("ostrel-render: cannot read input '" + path_ + "': " + reason, exit_failed);
  };
  // Opened by us rather than by name through libsndfile, which would read
  // standard input for any file named "-", also "./-" spelled out.
  fd_ = path_ == "-" ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0) : ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    fail(std::strerror(errno));
  }
  if (::fstat(fd_, &status_) != 0) {
    const std::string reason = std::strerror(errno);
    close_fd(fd_);
    fail(reason);
  }
  if (S_ISDIR(status_.st_mode)) {
    close_fd(fd_);
    fail(std::strerror(EISDIR));
  }
  streamed_ = !S_ISREG(status_.st_mode);
  const std::string from_a_pipe = "; from a pipe only " + pipe_readable_formats_text() + " can be read";
  int sndfile_fd = fd_;
  if (streamed_ && stop_fd >= 0) {
    relay_ = std::make_unique<PipeRelay>(PipeRelay::Direction::from_outside, fd_, stop_fd);
    fd_ = -1;
    sndfile_fd = relay_->inside_fd();
  }
  sndfile_ = sf_open_fd(sndfile_fd, SFM_READ, &info_, SF_FALSE);
  if (sndfile_ == nullptr) {
    const std::string reason = sndfile_reason(nullptr);
    close_fd(fd_);
    fail(streamed_ ? reason + from_a_pipe : reason);
  }
  if (streamed_ && !reads_from_a_pipe(info_.format)) {
    SF_FORMAT_INFO format_info{};
    format_info.format = info_.format & SF_FORMAT_TYPEMASK;
    sf_command(nullptr, SFC_GET_FORMAT_INFO, &format_info, sizeof format_info);
    const std::string name = format_info.name != nullptr ? format_info.name : "this format";
    sf_close(sndfile_);
    close_fd(fd_);
    fail(name + " cannot be read from a pipe; " + pipe_readable_formats_text() + " can");
  }
  if (info_.channels < 1 || info_.channels > 2) {
    const int channel_count = info_.channels;
    sf_close(sndfile_);
    close_fd(fd_);
    throw RenderFailure("ostrel-render: input '" + path_ + "' has " + std::to_string(channel_count) +
                            " channels; only 1 or 2 are supported",
                        exit_failed);
  }
  if (info_.samplerate < 1) {
    sf_close(sndfile_);
    close_fd(fd_);
    fail("no valid sample rate");
  }
  announced_frames_ = info_.frames;
  if (streamed_) {
    // The count in a piped header is a placeholder (1073741823 frames from
    // ffmpeg, 536869888 from SoX): the stream's end is its length.
    announced_frames_ = -1;
    return;
  }
  std::string log(8192, '\0');
  sf_command(sndfile_, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
  log.resize(std::strlen(log.c_str()));
  const std::int64_t bytes = announced_data_bytes(log);
  const std::int64_t per_frame = frame_bytes(info_);
  if (bytes > 0 && per_frame > 0) {
    announced_frames_ = std::max(announced_frames_, bytes / per_frame);
  }
}

SoundFileReader::~SoundFileReader() {
  sf_close(sndfile_);
  close_fd(fd_);
}

template <typename Sample, typename Read>
std::size_t SoundFileReader::read_frames(Read read_function, Sample* interleaved, std::size_t max_frames) {
  if (!early_end_reason_.empty()) {
    return 0;
  }
  const sf_count_t got = read_function(sndfile_, interleaved, static_cast<sf_count_t>(max_frames));
  const std::size_t frames = got > 0 ? static_cast<std::size_t>(got) : 0;
  frames_read_ += static_cast<std::int64_t>(frames);
  if (frames < max_frames) {
    const int error = sf_error(sndfile_);
    // The relay's reason, where the pipe itself failed (a stop is the
    // caller's to notice).
    const int relay_error = relay_ ? relay_->finish() : 0;
    if (relay_error != 0 && relay_error != EINTR) {
      throw RenderFailure("ostrel-render: cannot read input '" + path_ + "': " + std::strerror(relay_error),
                          exit_failed);
    }
    if (error == SF_ERR_SYSTEM) {
      throw RenderFailure("ostrel-render: cannot read input '" + path_ + "': " + sndfile_reason(sndfile_),
                          exit_failed);
    }
    if (error != SF_ERR_NO_ERROR) {
      early_end_reason_ = sndfile_reason(sndfile_);
    }
  }
  return frames;
}

std::size_t SoundFileReader::read(float* interleaved, std::size_t max_frames) {
  return read_frames(sf_readf_float, interleaved, max_frames);
}

std::size_t SoundFileReader::read(std::int32_t* interleaved, std::size_t max_frames) {
  return read_frames(sf_readf_int, interleaved, max_frames);
}

std::size_t SoundFileReader::read(double* interleaved, std::size_t max_frames) {
  return read_frames(sf_readf_double, interleaved, max_frames);
}

}  // namespace ostrel::render
