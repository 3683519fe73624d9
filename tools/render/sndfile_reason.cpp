// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/sndfile_reason.h"

namespace ostrel::render {
namespace {

// Strips full stops, spaces and newlines from the end of libsndfile's texts in whatever order they
// come, so "Bad file. \n" becomes "Bad file".
std::string trimmed(std::string reason) {
  while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ' || reason.back() == '\n')) {
    reason.pop_back();
  }
  return reason;
}

}  // namespace

std::string sndfile_reason(SNDFILE* sndfile) { return trimmed(sf_strerror(sndfile)); }

std::string sndfile_reason_for(int error_number) { return trimmed(sf_error_number(error_number)); }

}  // namespace ostrel::render
