#pragma once

#include <string>

// A file that replaces its target whole or not at all: everything is written to a
// temporary file in the target's folder, which commit() renames over the target.
// Until then the target is untouched, and a ReplacingFile destroyed without a
// successful commit() removes its temporary file. The target must be a regular
// file or not exist; a symbolic link to it stays a link. One thread.
namespace ostrel::render {

class ReplacingFile {
 public:
  // Creates the temporary file. role names the file in messages ("output").
  // Throws RenderFailure when the target is a folder or another file that is not
  // a regular file, or when the temporary file cannot be created.
  ReplacingFile(std::string target_path, std::string role);
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // The temporary file's descriptor, open for writing.
  int fd() const noexcept { return fd_; }

  // Writes all of data to the temporary file. Throws RenderFailure.
  void write_all(const std::string& data);

  // Closes the temporary file and renames it over the target. Throws
  // RenderFailure, after removing the temporary file.
  void commit();

  // The one-line message for a failure to write: "cannot write output 'x': reason".
  std::string write_failure(const std::string& reason) const;

 private:
  void discard() noexcept;

  std::string target_path_;    // as given, for messages
  std::string replaced_path_;  // the target with its symbolic links followed
  std::string role_;
  std::string temp_path_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace ostrel::render
