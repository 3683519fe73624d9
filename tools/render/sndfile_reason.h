// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sndfile.h>

#include <string>

// libsndfile's error texts, without the full stop they end in, to stand inside
// one of our message lines.
namespace ostrel::render {

// The last error of sndfile, or of the last failed open when sndfile is null.
std::string sndfile_reason(SNDFILE* sndfile);

// The text of one of libsndfile's error numbers.
std::string sndfile_reason_for(int error_number);

}  // namespace ostrel::render
