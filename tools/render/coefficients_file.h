// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "settings/replacing_file.h"

#include <span>
#include <string>

// --coeffs: the designed taps written for other programs. A name ending in
// .wav (in any letter case) gets them as an impulse response, as convolution
// engines load one (PipeWire's convolver, jconvolver, BruteFIR, ffmpeg's
// afir): mono 32-bit float WAV at the design's rate, with no PEAK chunk (its
// time stamp would make every file differ). Any other name gets the text of
// coefficients_text(). One thread.
namespace ostrel::render {

// The coefficients as text: one per line, 17 significant digits, which give
// every double back exactly. Independent of the locale.
std::string coefficients_text(std::span<const double> coeffs);

// Writes coeffs, designed at sample_rate, into file, the temporary file of
// the coefficients file `path` (named in messages). Throws RenderFailure.
void write_coefficients(ReplacingFile& file, const std::string& path, std::span<const double> coeffs,
                        int sample_rate);

}  // namespace ostrel::render
