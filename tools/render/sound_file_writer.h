// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "render/output_format.h"
#include "render/pipe_relay.h"
#include "render/sample_quantiser.h"
#include "settings/replacing_file.h"

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Writes interleaved float frames through libsndfile in an OutputFormat into a
// ReplacingFile, made by the caller before anything is read and put in place
// by the caller once finish() has completed it, or into standard output.
// Integer formats get the samples through a SampleQuantiser (dither, clipping);
// float and encoded ones as they are, their peak noted. The file carries nothing
// that changes from one render to the next: no PEAK chunk (it holds a time
// stamp), and Ogg files get a fixed serial number (not on standard output,
// which cannot be read back). Any failure throws RenderFailure naming OUTPUT.
// One thread at a time: the renderer's writer thread writes, its main thread
// makes and finishes.
namespace ostrel::render {

class SoundFileWriter {
 public:
  // output_path: OUTPUT as given, for messages. file: where the samples go,
  // which the caller keeps; nullptr for standard output. expected_frames: the frames to come, or a
  // negative number when unknown; a WAV file that may outgrow WAV's 32-bit sizes
  // is written as RF64, and turned back into WAV at the end if it fits after
  // all. compression: libsndfile's level from 0 to 1, for a format that has one.
  // stop_fd: readable once the render is to stop, or -1; standard output that
  // is a pipe is then written through a PipeRelay, so that a reader that stalls
  // cannot hold the render past a signal.
  SoundFileWriter(std::string output_path, ReplacingFile* file,
                  const OutputFormat& format, int channels, int sample_rate,
                  std::int64_t expected_frames, bool dither,
                  std::optional<double> compression = std::nullopt, int stop_fd = -1);
  ~SoundFileWriter();
  SoundFileWriter(const SoundFileWriter&) = delete;
  SoundFileWriter& operator=(const SoundFileWriter&) = delete;

  void write(const float* interleaved, std::size_t frames);
  // Integers as libsndfile's int functions take them (left-aligned in 32
  // bits), written as they are: no dither, no clipping, for a copy onto
  // integers of as many bits or more. Doubles as they are, into any format.
  void write(const std::int32_t* interleaved, std::size_t frames);
  void write(const double* interleaved, std::size_t frames);
  // Completes the file: the header's lengths, the end of a pipe.
  void finish();

  // Integer formats: the samples clipped at full scale so far.
  std::uint64_t clipped_samples() const noexcept;
  // Float and encoded formats: the largest magnitude written so far.
  double peak() const noexcept { return peak_; }
  const OutputFormat& format() const noexcept { return format_; }

 private:
  [[noreturn]] void fail(const std::string& reason);

  std::string output_path_;
  OutputFormat format_;
  int channels_ = 0;
  ReplacingFile* file_ = nullptr;        // nullptr: standard output
  std::unique_ptr<PipeRelay> relay_;     // standard output that is a pipe, with a stop descriptor
  SNDFILE* sndfile_ = nullptr;
  std::optional<SampleQuantiser> quantiser_;
  std::vector<std::int32_t> integers_;
  double peak_ = 0.0;
};

}  // namespace ostrel::render
