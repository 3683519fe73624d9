// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "render/render_options.h"

#include <string>
#include <vector>

// The format of OUTPUT, from its file name's extension and --bits, as libsndfile
// lists what it writes: nothing here names a format libsndfile does not report.
// Plain data; one thread.
namespace ostrel::render {

// How samples reach the file.
enum class SampleKind {
  integer,   // PCM of `bits` bits: dithered, rounded and clipped by us
  floating,  // 32- or 64-bit float, as they are
  encoded,   // float handed to a lossy encoder (Vorbis, Opus, MP3)
};

struct OutputFormat {
  int sndfile_format = 0;  // libsndfile's major format | subtype
  std::string extension;   // lower case, without the dot
  SampleKind kind = SampleKind::floating;
  int bits = 0;            // for SampleKind::integer
};

// The extensions that OUTPUT may have, lower case and sorted: those of the
// major formats that libsndfile writes one or two channels in, and the usual
// other names of some (aif, ogg, opus, mp3).
std::vector<std::string> writable_extensions();

// The same, as "a, b, ... and z" for a message or the help.
std::string writable_extensions_text();

// The extensions of those formats that libsndfile also writes to a pipe, for
// OUTPUT '-' (it says so when the file opens); asked once.
std::vector<std::string> pipe_writable_extensions();
std::string pipe_writable_extensions_text();

// The bits of an integer PCM format (8, 16, 24 or 32); 0 for any other.
int pcm_bits(int sndfile_format);

// How a --no-filter copy carries the samples from INPUT to OUTPUT.
enum class CopySamples {
  // As libsndfile's ints: integer input (PCM, and A-law and mu-law as their 16
  // bits) onto integers of as many bits or more, every sample as it was.
  integers,
  // As doubles: into float output, every sample that the output holds as it
  // was (64-bit float included).
  doubles,
  // As 32-bit float through dither and rounding: onto fewer bits, or into an
  // encoder.
  floats,
};
CopySamples copy_samples_for(int input_format, const OutputFormat& output);

// The format of OUTPUT (options.output_path's extension, or --type for '-')
// at the given channel count and rate. Without --bits it keeps the samples of
// input_format (libsndfile's format of INPUT) where the format holds them:
// integer input stays integer of as many bits or more, 64-bit float stays
// 64-bit where the format holds it, and float is chosen for float input or
// where the format holds nothing else. Throws RenderFailure
// (exit status 1) with the one-line message: an extension that libsndfile
// cannot write (naming those it can), --bits that the format cannot hold
// (naming those it can), a format that cannot hold the channels or the rate,
// --compression for a format that has no compression level.
OutputFormat output_format_for(const RenderOptions& options, int input_format, int channels,
                               int sample_rate);

}  // namespace ostrel::render
