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

// The format for output_path at the given channel count and rate, or throws
// RenderFailure (exit status 1) with the one-line message: an extension that
// libsndfile cannot write (naming those it can), --bits that the format cannot
// hold (naming those it can), a format that cannot hold the channels or the rate.
OutputFormat output_format_for(const std::string& output_path, SampleBits bits,
                               const std::string& bits_text, int channels, int sample_rate);

}  // namespace ostrel::render
