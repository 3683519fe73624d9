#include "render/float_wav_writer.h"

#include "render/exit_status.h"
#include "render/render_failure.h"
#include "render/sndfile_reason.h"

namespace ostrel::render {
namespace {

// Room left for the header chunks below WAV's 4 GiB limit.
constexpr std::int64_t max_wav_data_bytes = 0xFFFFFFFFLL - 0x10000;

}  // namespace

FloatWavWriter::FloatWavWriter(ReplacingFile& file, int channels, int sample_rate,
                               std::int64_t expected_frames)
    : file_(file) {
  const std::int64_t bytes_per_frame = 4 * static_cast<std::int64_t>(channels);
  const bool fits_wav = expected_frames >= 0 && expected_frames <= max_wav_data_bytes / bytes_per_frame;

  SF_INFO info{};
  info.samplerate = sample_rate;
  info.channels = channels;
  info.format = (fits_wav ? SF_FORMAT_WAV : SF_FORMAT_RF64) | SF_FORMAT_FLOAT;
  sndfile_ = sf_open_fd(file_.fd(), SFM_WRITE, &info, SF_FALSE);
  if (sndfile_ == nullptr) {
    fail(nullptr);
  }
  // Without a PEAK chunk, whose time stamp would make every render of the same
  // input a different file, and whose peaks cost a pass over every sample.
  sf_command(sndfile_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  if (!fits_wav) {
    // A length we could not know beforehand still ends as plain WAV if it fits.
    sf_command(sndfile_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  }
}

FloatWavWriter::~FloatWavWriter() {
  if (sndfile_ != nullptr) {
    sf_close(sndfile_);
  }
}

void FloatWavWriter::write(const float* interleaved, std::size_t frames) {
  const sf_count_t written = sf_writef_float(sndfile_, interleaved, static_cast<sf_count_t>(frames));
  if (written != static_cast<sf_count_t>(frames)) {
    fail(sndfile_);
  }
}

void FloatWavWriter::finish() {
  SNDFILE* const sndfile = sndfile_;
  sndfile_ = nullptr;
  const int close_error = sf_close(sndfile);
  if (close_error != SF_ERR_NO_ERROR) {
    throw RenderFailure(file_.write_failure(sndfile_reason_for(close_error)), exit_failed);
  }
  file_.commit();
}

void FloatWavWriter::fail(SNDFILE* sndfile) {
  throw RenderFailure(file_.write_failure(sndfile_reason(sndfile)), exit_failed);
}

}  // namespace ostrel::render
