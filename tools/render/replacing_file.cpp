#include "render/replacing_file.h"

#include "render/exit_status.h"
#include "render/render_failure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace ostrel::render {
namespace {

// Keeps the temporary name within the usual 255-byte limit of a file name.
constexpr std::size_t max_name_stem = 200;
constexpr int max_name_attempts = 100;
constexpr int max_link_hops = 40;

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

std::string random_suffix(std::mt19937_64& generator) {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
  std::string suffix(8, 'x');
  for (char& c : suffix) {
    c = letters[pick(generator)];
  }
  return suffix;
}

// The path of the file that a path names once its symbolic links are followed,
// also when the last one leads to a file that does not exist yet.
std::string following_links(std::string path) {
  for (int hop = 0; hop < max_link_hops; ++hop) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
      return path;
    }
    std::string link(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 255) + 1, '\0');
    const ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
    if (length < 0 || static_cast<std::size_t>(length) >= link.size()) {
      return path;
    }
    link.resize(static_cast<std::size_t>(length));
    path = link.starts_with('/') ? link : folder_of(path) + "/" + link;
  }
  return path;
}

}  // namespace

ReplacingFile::ReplacingFile(std::string target_path, std::string role)
    : target_path_(std::move(target_path)), role_(std::move(role)) {
  if (target_path_.empty() || target_path_.ends_with('/')) {
    throw RenderFailure(write_failure("not a file name"), exit_failed);
  }
  // A symbolic link stays and the file it leads to is replaced. Only a regular
  // file is replaced: renaming over a device or a pipe would put a file in its
  // place (for root, even over /dev/null).
  replaced_path_ = following_links(target_path_);
  struct stat target_status {};
  const bool target_exists = ::stat(replaced_path_.c_str(), &target_status) == 0;
  if (target_exists && S_ISDIR(target_status.st_mode)) {
    throw RenderFailure(write_failure(std::strerror(EISDIR)), exit_failed);
  }
  if (target_exists && !S_ISREG(target_status.st_mode)) {
    throw RenderFailure(write_failure("not a regular file"), exit_failed);
  }

  // A hidden name beside the file it replaces, so that the rename stays within
  // one file system and is atomic.
  const std::string folder = folder_of(replaced_path_);
  std::string stem(1, '.');
  stem += name_of(replaced_path_).substr(0, max_name_stem);
  stem += ".part-";
  std::mt19937_64 generator{std::random_device{}()};
  for (int attempt = 0; attempt < max_name_attempts; ++attempt) {
    const std::string candidate = folder + "/" + stem + random_suffix(generator);
    fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      temp_path_ = candidate;
      break;
    }
    if (errno != EEXIST) {
      throw RenderFailure(write_failure(std::strerror(errno)), exit_failed);
    }
  }
  if (fd_ < 0) {
    throw RenderFailure(write_failure("no free temporary name in its folder"), exit_failed);
  }
  // A replaced file keeps its permissions; a new one gets the usual ones from
  // the mode above and the umask. Failing to copy them is no reason to fail.
  if (target_exists) {
    static_cast<void>(::fchmod(fd_, target_status.st_mode & 07777));
  }
}

ReplacingFile::~ReplacingFile() {
  if (!committed_) {
    discard();
  }
}

void ReplacingFile::write_all(const std::string& data) {
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(fd_, data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      const std::string reason = std::strerror(errno);
      discard();
      throw RenderFailure(write_failure(reason), exit_failed);
    }
    written += static_cast<std::size_t>(n);
  }
}

void ReplacingFile::commit() {
  const auto fail = [this](int error) {
    const std::string reason = std::strerror(error);
    discard();
    throw RenderFailure(write_failure(reason), exit_failed);
  };
  // No fsync before the rename: it costs a tenth of a render's time, and
  // neither a failure of ours nor a crash of the program can then leave a
  // half-written OUTPUT. What a power cut leaves is the file system's to say
  // (ext4 flushes a file renamed over another before the rename counts).
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    fail(errno);
  }
  if (::rename(temp_path_.c_str(), replaced_path_.c_str()) != 0) {
    fail(errno);
  }
  committed_ = true;
}

std::string ReplacingFile::write_failure(const std::string& reason) const {
  return "ostrel-render: cannot write " + role_ + " '" + target_path_ + "': " + reason;
}

void ReplacingFile::discard() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_path_.empty()) {
    ::unlink(temp_path_.c_str());
    temp_path_.clear();
  }
}

}  // namespace ostrel::render
