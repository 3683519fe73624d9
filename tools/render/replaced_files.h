// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "settings/replacing_file.h"

#include <memory>
#include <string>
#include <vector>

// The files that one render replaces (OUTPUT, --coeffs, --plot), each through a
// temporary file made before anything is read, and put in place together once
// everything is written, as close to all at once as files allow:
//
// 1. every file's data is synced and closed: any failure there leaves every
//    old file as it was;
// 2. the renames, OUTPUT first: a rename can still fail (the target turned
//    into a folder meanwhile, say), and then the message says which files
//    were replaced before it, and that the rest were not;
// 3. the folders are synced, so that the renames survive a power cut.
//
// Durable: the data reaches the disk before its rename. Nothing is written
// in place where a folder takes no new file: a render takes long enough to be
// interrupted, and the old file must survive that. One thread.
namespace ostrel::render {

class ReplacedFiles {
 public:
  // In the order of the renames.
  enum class Role { output, coefficients, plot };

  // The temporary file that becomes path; throws RenderFailure (exit 1) naming
  // the file, and where its folder takes no new file, saying to choose another.
  ReplacingFile& open(Role role, const std::string& path);
  // A temporary file that its writer made itself (the plot's).
  void add(Role role, const std::string& path, ReplacingFile& file);

  // Puts every file in place (above); throws RenderFailure (exit 1) that says
  // what was replaced, if anything was.
  void commit();

 private:
  struct Entry {
    Role role;
    std::string path;
    ReplacingFile* file;
  };

  std::vector<std::unique_ptr<ReplacingFile>> owned_;
  std::vector<Entry> entries_;
};

}  // namespace ostrel::render
