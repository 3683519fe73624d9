// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/sound_file_writer.h"

#include "render/exit_status.h"
#include "render/ogg_pages.h"
#include "render/render_failure.h"
#include "render/sndfile_reason.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace ostrel::render {
namespace {

// Room left for the header chunks below WAV's 4 GiB limit.
constexpr std::int64_t max_wav_data_bytes = 0xFFFFFFFFLL - 0x10000;

// Bytes per sample where the format stores whole bytes; 8 where it cannot be
// told, which errs towards RF64.
std::int64_t sample_bytes(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
      return 1;
    case SF_FORMAT_PCM_16:
      return 2;
    case SF_FORMAT_PCM_24:
      return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
      return 4;
    default:
      return 8;
  }
}

// Frames converted at a time for integer formats.
constexpr std::size_t conversion_frames = 8192;

}  // namespace

SoundFileWriter::SoundFileWriter(std::string output_path, ReplacingFile* file,
                                 const OutputFormat& format, int channels, int sample_rate,
                                 std::int64_t expected_frames, bool dither,
                                 std::optional<double> compression, int stop_fd)
    : output_path_(std::move(output_path)), format_(format), channels_(channels), file_(file) {
  int sndfile_format = format_.sndfile_format;
  // A pipe cannot go back to the header, so RF64's later downgrade is not for it.
  const bool rf64 = file_ && (sndfile_format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV &&
                    !(expected_frames >= 0 && expected_frames <= max_wav_data_bytes /
                                                                    (sample_bytes(sndfile_format) * channels));
  if (rf64) {
    sndfile_format = SF_FORMAT_RF64 | (sndfile_format & SF_FORMAT_SUBMASK);
  }
  SF_INFO info{};
  info.samplerate = sample_rate;
  info.channels = channels;
  info.format = sndfile_format;
  int fd = file_ ? file_->fd() : STDOUT_FILENO;
  struct stat status {};
  if (!file_ && stop_fd >= 0 && ::fstat(STDOUT_FILENO, &status) == 0 && !S_ISREG(status.st_mode)) {
    const int outside_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (outside_fd < 0) {
      fail(std::strerror(errno));
    }
    relay_ = std::make_unique<PipeRelay>(PipeRelay::Direction::to_outside, outside_fd, stop_fd);
    fd = relay_->inside_fd();
  }
  sndfile_ = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  if (sndfile_ == nullptr) {
    fail(sndfile_reason(nullptr));
  }
  // No PEAK chunk: its time stamp would make every render a different file, and
  // its peaks cost a pass over every sample. Asked for first and then refused,
  // because libsndfile 1.2 turns a refusal into a request when the format had
  // none yet (RF64).
  sf_command(sndfile_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_TRUE);
  sf_command(sndfile_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  if (rf64) {
    // A length we could not know beforehand still ends as plain WAV if it fits.
    sf_command(sndfile_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  }
  if (compression) {
    const auto set_level = [this](double level) {
      return sf_command(sndfile_, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level) == SF_TRUE;
    };
    // libsndfile 1.2's MP3 encoder refuses levels from about 0.99999 up (its
    // quality scale stops just short of the top): 0.9999 stands in for them.
    constexpr double highest_mp3_level = 0.9999;
    if (!set_level(*compression) && !(*compression > highest_mp3_level && set_level(highest_mp3_level))) {
      fail("libsndfile takes no compression level for it");
    }
  }
  if (format_.kind == SampleKind::integer) {
    quantiser_.emplace(format_.bits, dither);
    integers_.resize(conversion_frames * static_cast<std::size_t>(channels_));
  }
}

SoundFileWriter::~SoundFileWriter() {
  if (sndfile_ != nullptr) {
    sf_close(sndfile_);
  }
}

std::uint64_t SoundFileWriter::clipped_samples() const noexcept {
  return quantiser_ ? quantiser_->clipped() : 0;
}

void SoundFileWriter::write(const float* interleaved, std::size_t frames) {
  const auto stride = static_cast<std::size_t>(channels_);
  if (!quantiser_) {
    float peak = 0.0F;
    for (std::size_t i = 0; i < frames * stride; ++i) {
      peak = std::max(peak, std::fabs(interleaved[i]));
    }
    peak_ = std::max(peak_, static_cast<double>(peak));
    if (sf_writef_float(sndfile_, interleaved, static_cast<sf_count_t>(frames)) !=
        static_cast<sf_count_t>(frames)) {
      fail(sndfile_reason(sndfile_));
    }
    return;
  }
  for (std::size_t done = 0; done < frames;) {
    const std::size_t count = std::min(conversion_frames, frames - done);
    quantiser_->convert(interleaved + done * stride, integers_.data(), count * stride);
    if (sf_writef_int(sndfile_, integers_.data(), static_cast<sf_count_t>(count)) !=
        static_cast<sf_count_t>(count)) {
      fail(sndfile_reason(sndfile_));
    }
    done += count;
  }
}

void SoundFileWriter::write(const std::int32_t* interleaved, std::size_t frames) {
  if (sf_writef_int(sndfile_, interleaved, static_cast<sf_count_t>(frames)) != static_cast<sf_count_t>(frames)) {
    fail(sndfile_reason(sndfile_));
  }
}

void SoundFileWriter::write(const double* interleaved, std::size_t frames) {
  double peak = peak_;
  for (std::size_t i = 0; i < frames * static_cast<std::size_t>(channels_); ++i) {
    peak = std::max(peak, std::fabs(interleaved[i]));
  }
  peak_ = peak;
  if (sf_writef_double(sndfile_, interleaved, static_cast<sf_count_t>(frames)) !=
      static_cast<sf_count_t>(frames)) {
    fail(sndfile_reason(sndfile_));
  }
}

void SoundFileWriter::finish() {
  SNDFILE* const sndfile = sndfile_;
  sndfile_ = nullptr;
  const int close_error = sf_close(sndfile);
  if (close_error != SF_ERR_NO_ERROR) {
    fail(sndfile_reason_for(close_error));
  }
  if (relay_) {
    if (const int error = relay_->finish(); error != 0) {
      fail(std::strerror(error));
    }
  }
  if (!file_) {
    return;
  }
  if ((format_.sndfile_format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG &&
      !set_ogg_serial_number(file_->fd(), ogg_serial_number)) {
    fail("the Ogg pages written cannot be read back");
  }
}

void SoundFileWriter::fail(const std::string& reason) {
  throw RenderFailure("ostrel-render: cannot write output '" + output_path_ + "': " + reason,
                      exit_failed);
}

}  // namespace ostrel::render
