// Input files opened for reading only, and output files that appear under their final
// names only when every one of them is complete.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "error.h"

namespace tazmel {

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

// A regular file, open for reading, with the size it had when opened.
class InputFile {
 public:
  static Result<InputFile> open(std::string name);

  const std::string& name() const { return name_; }
  int fd() const { return fd_.get(); }
  std::int64_t size() const { return size_; }

 private:
  InputFile(std::string name, FileDescriptor fd, std::int64_t size)
      : name_(std::move(name)), fd_(std::move(fd)), size_(size) {}

  std::string name_;
  FileDescriptor fd_;
  std::int64_t size_;
};

// A file written without a name, or under a temporary one, beside its final name. Unless
// replaceAll() puts it in place, it is gone when the object goes away.
class OutputFile {
 public:
  static Result<OutputFile> create(std::string name);
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile();

  const std::string& name() const { return name_; }
  int fd() const { return fd_.get(); }
  // Finishes the file: names it under its temporary name and closes it, checking both.
  Status close();

 private:
  friend Status replaceAll(const std::vector<OutputFile*>& files);
  OutputFile(std::string name, std::string temporaryName, FileDescriptor fd)
      : name_(std::move(name)), temporaryName_(std::move(temporaryName)), fd_(std::move(fd)) {}

  std::string name_;
  std::string temporaryName_;  // empty while unnamed, once renamed, or once handed on
  FileDescriptor fd_;
};

// Renames every closed file onto its final name, all or none: if one rename fails, the files
// that were already replaced are put back as they were.
Status replaceAll(const std::vector<OutputFile*>& files);

// "cannot <what> 'name': <reason from errno>"
Error systemError(const std::string& what, const std::string& name, int errorNumber);

}  // namespace tazmel
