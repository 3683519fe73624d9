#pragma once

#include "render/replacing_file.h"

#include <sndfile.h>

#include <cstddef>
#include <cstdint>

// Writes interleaved 32-bit float frames as a WAV file into a ReplacingFile's
// temporary file; finish() completes the file and renames it over the target.
// Any failure throws RenderFailure and leaves the target as it was. One thread.
namespace ostrel::render {

class FloatWavWriter {
 public:
  // expected_frames: the input's announced length, or a negative number when it
  // is unknown. A file too long for WAV's 32-bit sizes is written as RF64.
  FloatWavWriter(ReplacingFile& file, int channels, int sample_rate, std::int64_t expected_frames);
  ~FloatWavWriter();
  FloatWavWriter(const FloatWavWriter&) = delete;
  FloatWavWriter& operator=(const FloatWavWriter&) = delete;

  void write(const float* interleaved, std::size_t frames);
  void finish();

 private:
  [[noreturn]] void fail(SNDFILE* sndfile);

  ReplacingFile& file_;
  SNDFILE* sndfile_ = nullptr;
};

}  // namespace ostrel::render
