// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/same_file_refusal.h"

#include "os/file_identity.h"
#include "render/render_failure.h"
#include "render/render_options.h"

#include <unistd.h>

#include <string>
#include <vector>

namespace ostrel::render {

// Collects an identity for each file the options name, then compares them pairwise and fails at
// the first match. An option not set, an empty path and an output of "-" add no entry, so they
// can't match anything. The order of the entries decides which file the message names first.
void refuse_same_files(const RenderOptions& options) {
  struct NamedFile {
    const char* what;
    std::string path;
    FileIdentity identity;
  };
  std::vector<NamedFile> files;
  const auto add = [&files](const char* what, const std::string& path) {
    files.push_back({what, path, FileIdentity::of_path(path)});
  };
  if (options.coeffs_path) {
    add("coefficients file", *options.coeffs_path);
  }
  if (options.plot_path) {
    add("plot", *options.plot_path);
  }
  if (options.input_path == "-") {
    // Identified by its descriptor, as "-" is no path: input redirected from a.wav still matches
    // an output a.wav.
    files.push_back({"input", "-", FileIdentity::of_descriptor(STDIN_FILENO)});
  } else if (!options.input_path.empty()) {
    add("input", options.input_path);
  }
  if (!options.output_path.empty() && options.output_path != "-") {
    add("output", options.output_path);
  }
  if (options.settings_path) {
    add("settings file", *options.settings_path);
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Starting past i keeps a file from matching itself.
    for (std::size_t j = i + 1; j < files.size(); ++j) {
      if (files[i].identity.same_file(files[j].identity)) {
        fail(std::string(files[i].what) + " '" + files[i].path + "' and " + files[j].what + " '" +
             files[j].path + "' are the same file");
      }
    }
  }
}

}  // namespace ostrel::render
