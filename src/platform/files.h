// Open files and folders: a folder resolved once, inputs opened for reading only, and
// outputs that have no final name of their own until the set they belong to is committed.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "error.h"

namespace tazmel {

// Which file a name holds, whatever name it has; 0 and 0 for none.
struct FileIdentity {
  std::uint64_t device = 0, inode = 0;
  bool known() const { return device != 0 || inode != 0; }
};
inline bool operator==(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.inode == b.inode;
}
inline bool operator!=(const FileIdentity& a, const FileIdentity& b) {
  return !(a == b);
}
inline bool operator<(const FileIdentity& a, const FileIdentity& b) {
  return a.device < b.device || (a.device == b.device && a.inode < b.inode);
}
FileIdentity identityOf(const struct stat& status);

// What shows that a file was written to: its size and its modification and change times.
struct FileState {
  FileIdentity identity;
  std::int64_t size = 0;
  timespec modified{}, changed{};
};
FileState stateOf(const struct stat& status);
bool sameState(const struct stat& now, const FileState& then);
// The same file with the same bytes as far as its size and modification time tell, whatever
// was done to its names and attributes meanwhile (which changes its change time).
bool sameContents(const struct stat& now, const FileState& then);

// Owns one open file descriptor.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  ~FileDescriptor();

  int get() const { return fd_; }
  int release();
  // Closes now and reports what close() said; a failed close can mean lost writes.
  int close();

 private:
  int fd_ = -1;
};

// A folder opened once: every file of a run is opened, created and renamed relative to it,
// so that a symbolic link switched or a folder renamed during the run cannot redirect a step.
class Folder {
 public:
  static Result<Folder> open(std::string path);

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  // The name that messages show for an entry: the folder as typed, '/', the entry.
  std::string displayName(const std::string& entry) const { return path_ + "/" + entry; }
  // Which folder this is, whatever path led to it.
  FileIdentity identity() const;
  // The path that leads to this folder now, from the root, for a later run to find it by.
  Result<std::string> absolutePath() const;
  // Fails unless `entry` is short enough to be a name in this folder.
  Status checkNameLength(const std::string& entry) const;
  // The names of the entries in the folder now, but "." and "..".
  Result<std::vector<std::string>> entryNames() const;

 private:
  Folder(std::string path, FileDescriptor fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  std::string path_;
  FileDescriptor fd_;
};

// A regular file, open for reading, with the size it had when opened.
class InputFile {
 public:
  static Result<InputFile> open(const Folder& folder, const std::string& entry);
  // Outside any folder, by path; for tools and tests.
  static Result<InputFile> open(std::string path);

  const std::string& name() const { return name_; }
  int fd() const { return fd_.get(); }
  std::int64_t size() const { return size_; }
  const struct stat& status() const { return opened_; }
  // Fails if the file was written to, or its size changed, since it was opened.
  Status checkUnchanged() const;

 private:
  InputFile(std::string name, FileDescriptor fd, const struct stat& opened)
      : name_(std::move(name)), fd_(std::move(fd)), size_(opened.st_size), opened_(opened) {}
  static Result<InputFile> fromDescriptor(std::string name, int fd);

  std::string name_;
  FileDescriptor fd_;
  std::int64_t size_;
  struct stat opened_;
};

// A file being written. It has no final name: the set it belongs to gives it one. Without a
// descriptor it keeps nothing: a dry run writes to such outputs.
class OutputFile {
 public:
  OutputFile(std::string name, FileDescriptor fd) : name_(std::move(name)), fd_(std::move(fd)) {}

  const std::string& name() const { return name_; }
  int fd() const { return fd_.get(); }
  bool discards() const { return fd_.get() < 0; }

 private:
  friend class OutputSet;
  friend class StandaloneOutput;
  std::string name_;  // what messages show: the final name
  FileDescriptor fd_;
};

// Gives the open file `fd`, named or not, the name `entry` in `folder`; false with errno set
// when it cannot, EEXIST when the name is taken.
bool linkOpenFile(int fd, const Folder& folder, const std::string& entry);

// Gives `replacement` the permission bits of `original`, and its owner and group where the
// user may set them.
Status keepAttributes(const InputFile& original, const OutputFile& replacement);

// "cannot <what> 'name': <reason from errno>"
Error systemError(const std::string& what, const std::string& name, int errorNumber);

}  // namespace tazmel
