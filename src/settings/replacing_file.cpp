// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/replacing_file.h"

#include "os/file_descriptor.h"
#include "os/file_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace ostrel {
namespace {

// Keeps the temporary name within the usual 255-byte limit of a file name.
constexpr std::size_t max_name_stem = 200;
constexpr int max_name_attempts = 100;

std::string random_suffix(std::mt19937_64& generator) {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
  std::string suffix(8, 'x');
  for (char& c : suffix) {
    c = letters[pick(generator)];
  }
  return suffix;
}

[[noreturn]] void refuse(const char* reason) { throw FileReplaceError(reason); }
[[noreturn]] void refuse(int error) { throw FileReplaceError(std::strerror(error)); }

}  // namespace

ReplacingFile::ReplacingFile(std::string target_path, Fallback fallback, Durability durability)
    : durability_(durability) {
  if (target_path.empty() || target_path.ends_with('/')) {
    refuse("not a file name");
  }
  replaced_path_ = following_links(std::move(target_path));
  struct stat target_status {};
  const bool target_exists = ::stat(replaced_path_.c_str(), &target_status) == 0;
  if (target_exists) {
    if (S_ISDIR(target_status.st_mode)) {
      refuse(EISDIR);
    }
    if (!S_ISREG(target_status.st_mode)) {
      refuse("not a regular file");
    }
    // A file the user may not write is not theirs to replace, though the
    // folder would let a rename do it.
    if (::faccessat(AT_FDCWD, replaced_path_.c_str(), W_OK, AT_EACCESS) != 0) {
      refuse(errno);
    }
  }

  // A hidden name beside the file it replaces, so that the rename stays within
  // one file system and is atomic. Only the owner may read it until it takes
  // the place of a file whose permissions it then gets.
  const std::string folder = folder_of(replaced_path_);
  std::string stem(1, '.');
  stem += name_of(replaced_path_).substr(0, max_name_stem);
  stem += ".part-";
  std::mt19937_64 generator{std::random_device{}()};
  const mode_t creation_mode = target_exists ? 0600 : 0666;
  for (int attempt = 0; attempt < max_name_attempts && fd_ < 0; ++attempt) {
    const std::string candidate = folder + "/" + stem + random_suffix(generator);
    fd_ = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, creation_mode);
    if (fd_ >= 0) {
      temp_path_ = candidate;
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (fd_ < 0) {
    const int error = errno;
    if (error == EACCES && fallback == Fallback::write_in_place && target_exists) {
      fd_ = ::open(replaced_path_.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
      if (fd_ < 0) {
        refuse(errno);
      }
      in_place_ = true;
      return;
    }
    if (error == EEXIST) {
      refuse("no free temporary name in its folder");
    }
    if (error == EACCES || error == EPERM || error == EROFS) {
      throw FileReplaceError(std::strerror(error), folder);
    }
    refuse(error);
  }
  // Failing to carry the owner or the permissions over is no reason to fail:
  // only root may give a file away, and the user's own file gets the user's.
  if (target_exists) {
    static_cast<void>(::fchown(fd_, target_status.st_uid, target_status.st_gid));
    static_cast<void>(::fchmod(fd_, target_status.st_mode & 07777));
  }
}

ReplacingFile::~ReplacingFile() {
  if (!committed_) {
    discard();
  }
}

void ReplacingFile::write_all(std::string_view data) {
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(fd_, data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      fail(errno);
    }
    written += static_cast<std::size_t>(n);
  }
}

void ReplacingFile::commit() {
  put_in_place();
  sync_folder();
}

void ReplacingFile::finish_writing() {
  if (fd_ < 0) {
    return;
  }
  if (durability_ == Durability::flushed && ::fsync(fd_) != 0) {
    fail(errno);
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    fail(errno);
  }
}

void ReplacingFile::put_in_place() {
  finish_writing();
  if (!in_place_ && ::rename(temp_path_.c_str(), replaced_path_.c_str()) != 0) {
    fail(errno);
  }
  temp_path_.clear();
  committed_ = true;
}

void ReplacingFile::sync_folder() const {
  if (durability_ != Durability::flushed || in_place_) {
    return;
  }
  int folder = ::open(folder_of(replaced_path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Some file systems cannot sync a folder (EINVAL): theirs is the say.
  const int error = folder < 0 ? errno : ::fsync(folder) == 0 ? 0 : errno;
  close_fd(folder);
  if (error != 0 && error != EINVAL) {
    throw FileReplaceError(std::string("replaced, but its folder cannot be synced to the disk: ") +
                           std::strerror(error));
  }
}

void ReplacingFile::fail(int error) {
  discard();
  refuse(error);
}

void ReplacingFile::discard() noexcept {
  close_fd(fd_);
  if (!temp_path_.empty()) {
    ::unlink(temp_path_.c_str());
    temp_path_.clear();
  }
}

}  // namespace ostrel
