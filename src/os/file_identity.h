// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <string>

// Which file a name stands for, as a file written by name is replaced: a
// temporary file renamed over the name with its symbolic links followed
// (ReplacingFile). Two names are the same file when they reach the same inode
// (through any links, hard or symbolic), or, while that file does not exist
// yet, the same name in the same folder: a link to a file still to be made
// is that file. One thread at a time; not for the audio thread.
namespace ostrel {

// The path of the file that path names once its symbolic links are followed,
// also when the last one leads to a file that does not exist yet: what a
// rename over it replaces. Relative links are taken from the link's folder;
// after 40 links (a loop) the path is taken as it then stands.
std::string following_links(std::string path);

// A path's folder ("." for a bare name, "/" at the root) and its last name,
// as the system reads them: by the last slash.
std::string folder_of(const std::string& path);
std::string name_of(const std::string& path);

class FileIdentity {
 public:
  // The file that path names (following_links() first).
  static FileIdentity of_path(const std::string& path);
  // The file open at fd (standard input, say).
  static FileIdentity of_descriptor(int fd);

  // False when a name leads nowhere that could hold a file (its folder does
  // not exist): such a name is no file, and the same as none.
  bool known() const noexcept { return known_; }

  // Never true for an identity that is not known.
  bool same_file(const FileIdentity& other) const noexcept;

 private:
  bool known_ = false;
  // The file's device and inode where it exists; else its folder's, with
  // `missing_name` the name within it.
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::string missing_name_;
};

}  // namespace ostrel
