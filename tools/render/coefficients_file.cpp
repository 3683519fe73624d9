// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/coefficients_file.h"

#include "render/number_text.h"
#include "render/render_failure.h"
#include "render/sndfile_reason.h"

#include <sndfile.h>

namespace ostrel::render {
namespace {

// Writes filter taps either as text or as a mono float WAV, chosen by the last four characters of
// the path. Letters are lowered by hand, for A to Z only, so the locale has no say.
// write_coefficients() sends both forms into the same replacing file and reports failures of
// either through one message.
bool wants_impulse_response(const std::string& path) {
  if (path.size() < 4) {
    return false;
  }
  std::string extension = path.substr(path.size() - 4);
  for (char& c : extension) {
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return extension == ".wav";
}

}  // namespace

std::string coefficients_text(std::span<const double> coeffs) {
  std::string text;
  for (const double value : coeffs) {
    text += significant_text(value, 17);
    text += '\n';
  }
  return text;
}

void write_coefficients(ReplacingFile& file, const std::string& path, std::span<const double> coeffs,
                        int sample_rate) {
  const auto failed = [&path](const std::string& reason) {
    fail("cannot write coefficients file '" + path + "': " + reason);
  };
  if (!wants_impulse_response(path)) {
    try {
      file.write_all(coefficients_text(coeffs));
    } catch (const FileReplaceError& error) {
      failed(error.what());
    }
    return;
  }
  SF_INFO info{};
  info.samplerate = sample_rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  // SF_FALSE leaves the descriptor open when the WAV is closed, since it belongs to file.
  SNDFILE* wav = sf_open_fd(file.fd(), SFM_WRITE, &info, SF_FALSE);
  if (wav == nullptr) {
    failed(sndfile_reason(nullptr));
  }
  // Has to precede the first write, after which the header is already laid out.
  sf_command(wav, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  const auto frames = static_cast<sf_count_t>(coeffs.size());
  const bool written = sf_writef_double(wav, coeffs.data(), frames) == frames;
  // Fetched before sf_close(), which frees the handle. Closing can fail too, so its result is
  // checked as well.
  const std::string reason = written ? std::string() : sndfile_reason(wav);
  const int close_error = sf_close(wav);
  if (!written || close_error != SF_ERR_NO_ERROR) {
    failed(written ? sndfile_reason_for(close_error) : reason);
  }
}

}  // namespace ostrel::render
