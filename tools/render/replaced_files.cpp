// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/replaced_files.h"

#include "os/file_identity.h"
#include "render/render_failure.h"

#include <algorithm>
#include <filesystem>
#include <set>

namespace ostrel::render {
namespace {

// How a message names the file, and what to choose instead of it.
struct RoleText {
  const char* what;
  // Ends the advice in open(), as in "choose another --coeffs file".
  const char* another;
};

RoleText text_of(ReplacedFiles::Role role) {
  switch (role) {
    case ReplacedFiles::Role::output:
      return {"output", "OUTPUT"};
    case ReplacedFiles::Role::coefficients:
      return {"coefficients file", "--coeffs file"};
    case ReplacedFiles::Role::plot:
      return {"plot", "--plot file"};
  }
  // Reached only by a value outside the enum. With no default in the switch, a compiler can warn
  // here about a role that was added but not named.
  return {"file", "file"};
}

std::string named(ReplacedFiles::Role role, const std::string& path) {
  return std::string(text_of(role).what) + " '" + path + "'";
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    text += i == 0 ? "" : i + 1 == items.size() ? " and " : ", ";
    text += items[i];
  }
  return text;
}

}  // namespace

// Each file is held through its own pointer, so the reference returned stays valid when a later
// call makes the vector grow.
ReplacingFile& ReplacedFiles::open(Role role, const std::string& path) {
  try {
    owned_.push_back(
        std::make_unique<ReplacingFile>(path, ReplacingFile::Fallback::none, ReplacingFile::Durability::flushed));
  } catch (const FileReplaceError& error) {
    if (!error.refusing_folder().empty()) {
      // The folder in full: "." or "sub" says little when the refusal comes.
      std::error_code canonical_error;
      // The error_code form does not throw, so a folder that cannot be resolved does not hide the
      // failure being reported; the message then gives the folder as the error named it.
      const std::filesystem::path folder = std::filesystem::canonical(error.refusing_folder(), canonical_error);
      fail("cannot write " + named(role, path) + ": no new file can be made in its folder '" +
           (canonical_error ? error.refusing_folder() : folder.string()) + "' (" + error.what() +
           ") to replace it whole; choose another " + text_of(role).another);
    }
    fail("cannot write " + named(role, path) + ": " + error.what());
  }
  add(role, path, *owned_.back());
  return *owned_.back();
}

// Keeps only a pointer: a file added from outside must still exist when commit() runs.
void ReplacedFiles::add(Role role, const std::string& path, ReplacingFile& file) {
  entries_.push_back({role, path, &file});
}

void ReplacedFiles::commit() {
  // The render opens the coefficients file before OUTPUT, so the entries arrive out of order;
  // sorting by the enum's order puts OUTPUT first.
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const Entry& a, const Entry& b) { return a.role < b.role; });
  // A loop of its own, so that no rename starts until every file is finished.
  for (const Entry& entry : entries_) {
    try {
      entry.file->finish_writing();
    } catch (const FileReplaceError& error) {
      fail("cannot write " + named(entry.role, entry.path) + ": " + one_line(error.what()));
    }
  }
  std::vector<std::string> replaced;
  for (const Entry& entry : entries_) {
    try {
      entry.file->put_in_place();
    } catch (const FileReplaceError& error) {
      std::string message = "cannot write " + named(entry.role, entry.path) + ": " + one_line(error.what());
      // Holds just the renames that succeeded before this one. If OUTPUT "a.wav" is in place and
      // the plot fails, the message ends "; only output 'a.wav' was replaced"; if the first rename
      // fails, nothing is added.
      if (!replaced.empty()) {
        message += "; only " + listed(replaced) + (replaced.size() == 1 ? " was" : " were") + " replaced";
      }
      fail(message);
    }
    replaced.push_back(named(entry.role, entry.path));
  }
  // A folder that holds several of the files is synced once: the first sync
  // takes all their renames to the disk.
  std::set<std::string> synced_folders;
  for (const Entry& entry : entries_) {
    // insert() reports false for a folder already seen. Folders are compared as text, so one
    // spelled in two ways is merely synced twice.
    if (!synced_folders.insert(folder_of(entry.file->replaced_path())).second) {
      continue;
    }
    try {
      entry.file->sync_folder();
    } catch (const FileReplaceError& error) {
      // Every rename has succeeded by now, so the list names all the files. A single file needs no
      // list, as the message already names it.
      fail("cannot write " + named(entry.role, entry.path) + ": " + one_line(error.what()) +
           (replaced.size() > 1 ? "; " + listed(replaced) + " were all replaced" : std::string()));
    }
  }
}

}  // namespace ostrel::render
