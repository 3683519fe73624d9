// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

// A file that replaces its target whole or not at all: everything is written to
// a temporary file beside the target, which commit() renames over it. Until then
// the target is untouched, and a ReplacingFile destroyed without a successful
// commit() removes its temporary file. Both the settings file and the renderer's
// output are written through it.
//
// - A symbolic link stays a link: the file it leads to is replaced, also one
//   still to be made (following_links(); FileIdentity names that file).
// - Only a regular file is replaced: renaming over a pipe or a device would put a
//   plain file in its place (for root, even over /dev/null), so those are
//   refused, as are folders and files the user may not write.
// - The replacement keeps the replaced file's permissions, and its owner and
//   group where the user may set them; while it is written, it is readable by
//   its owner alone.
// - Where the folder refuses a new file but the target is a writable regular
//   file, the target is written in place instead, when the caller allows it
//   (in_place() then says so): the new content should then be complete before
//   the file is opened, as a failure halfway leaves the target cut short. The
//   settings file, written whole from memory, allows it; the renderer, whose
//   output takes minutes and may be interrupted, never does.
//
// Plain POSIX calls; one thread; not for the audio thread.
namespace ostrel {

// What went wrong, as one line without the file's name (the caller names it):
// the system's reason ("Permission denied") or ours ("not a regular file").
class FileReplaceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  FileReplaceError(const std::string& reason, std::string refusing_folder)
      : std::runtime_error(reason), refusing_folder_(std::move(refusing_folder)) {}

  // The folder, when it is the folder that would not take the temporary file
  // (no write permission, a read-only file system): the caller can then say to
  // choose another place. Empty for any other failure.
  const std::string& refusing_folder() const noexcept { return refusing_folder_; }

 private:
  std::string refusing_folder_;
};

class ReplacingFile {
 public:
  enum class Fallback { none, write_in_place };
  enum class Durability {
    // No flush before the rename: neither a failure of ours nor a crash can then
    // leave a half-written file, and what a power cut leaves is the file
    // system's to say (ext4 flushes a file renamed over another first).
    renamed_only,
    // Durable: the data reaches the disk before the rename, and the folder,
    // which holds the rename, after it. A power cut then leaves the old file or
    // the new one whole, never an empty file in the old one's place.
    flushed,
  };

  // Creates the temporary file (or opens the target, see above). Throws
  // FileReplaceError.
  explicit ReplacingFile(std::string target_path, Fallback fallback = Fallback::none,
                         Durability durability = Durability::renamed_only);
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // The descriptor written to, open for reading and writing.
  int fd() const noexcept { return fd_; }
  // True when the folder refused a new file and the target is written in place.
  bool in_place() const noexcept { return in_place_; }

  // Writes all of data. Throws FileReplaceError.
  void write_all(std::string_view data);

  // Closes the file and renames it over the target (flushed: syncs the data
  // first and the folder after). Throws FileReplaceError, after removing the
  // temporary file; a folder that cannot be synced after the rename throws
  // too, the target then replaced but not known to be on the disk.
  // The same as finish_writing(), put_in_place() and (flushed) sync_folder().
  void commit();

  // The steps of commit(), for several files replaced together: first all
  // that can fail before any of them is replaced, then the renames, then the
  // folders. finish_writing() syncs the data (flushed) and closes the file;
  // put_in_place() renames it over the target (finishing first if needed).
  // Both throw FileReplaceError after removing the temporary file.
  void finish_writing();
  void put_in_place();
  // Flushed: syncs the target's folder, which holds the rename. Throws
  // FileReplaceError ("replaced, but its folder cannot be synced ...").
  void sync_folder() const;

  // The file that put_in_place() replaces: the target with its symbolic links
  // followed.
  const std::string& replaced_path() const noexcept { return replaced_path_; }
  bool committed() const noexcept { return committed_; }

 private:
  [[noreturn]] void fail(int error);
  void discard() noexcept;

  std::string replaced_path_;  // the target with its symbolic links followed
  std::string temp_path_;      // empty when written in place
  Durability durability_ = Durability::renamed_only;
  int fd_ = -1;
  bool in_place_ = false;
  bool committed_ = false;
};

}  // namespace ostrel
