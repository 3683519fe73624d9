// SPDX-License-Identifier: GPL-3.0-or-later
#include "os/file_identity.h"

#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {
namespace {

// Turns a path or an open descriptor into a device and inode pair, so that different spellings of
// one file compare equal. A path has its last name's links followed by hand, because the result
// must also name a target that does not exist yet; stat() then supplies the inode. When that
// fails, the folder's inode and the last name stand in for the file.
constexpr int max_link_hops = 40;

}  // namespace

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string following_links(std::string path) {
  for (int hop = 0; hop < max_link_hops; ++hop) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
      return path;
    }
    // One byte more than the reported size, so that a full buffer shows that the link grew after
    // lstat(): with a size of 9, a readlink() result of 10 may be cut short and is not used. Some
    // file systems, such as /proc, report 0, hence the 255.
    std::string link(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 255) + 1, '\0');
    const ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
    if (length < 0 || static_cast<std::size_t>(length) >= link.size()) {
      return path;
    }
    link.resize(static_cast<std::size_t>(length));
    // Only the last name is resolved here: "a/b" linking to "c" becomes "a/c", and links among the
    // folders are left to the kernel.
    path = link.starts_with('/') ? link : folder_of(path) + "/" + link;
  }
  return path;
}

FileIdentity FileIdentity::of_path(const std::string& path) {
  FileIdentity identity;
  const std::string followed = following_links(path);
  struct stat status {};
  if (::stat(followed.c_str(), &status) == 0) {
    identity.known_ = true;
    identity.device_ = status.st_dev;
    identity.inode_ = status.st_ino;
    return identity;
  }
  // Not there yet: the name in its folder, the folder known by its inode so
  // that every spelling of it ("sub/..", a link to it) is one folder.
  const std::string name = name_of(followed);
  // A path that ends in a slash has no last name to compare by, so it stays unknown.
  if (name.empty() || ::stat(folder_of(followed).c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    return identity;
  }
  identity.known_ = true;
  identity.device_ = status.st_dev;
  identity.inode_ = status.st_ino;
  identity.missing_name_ = name;
  return identity;
}

FileIdentity FileIdentity::of_descriptor(int fd) {
  FileIdentity identity;
  struct stat status {};
  if (::fstat(fd, &status) == 0) {
    identity.known_ = true;
    identity.device_ = status.st_dev;
    identity.inode_ = status.st_ino;
  }
  return identity;
}

bool FileIdentity::same_file(const FileIdentity& other) const noexcept {
  return known_ && other.known_ && device_ == other.device_ && inode_ == other.inode_ &&
         missing_name_ == other.missing_name_;
}

}  // namespace ostrel
