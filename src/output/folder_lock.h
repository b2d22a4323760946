// The lock that keeps runs in one folder from changing names under each other.
#pragma once

#include "error.h"
#include "files.h"
#include "tell.h"

namespace tazmel {

// A lock on a folder, held for as long as this lives. Runs that change names there hold it
// exclusively; runs that only read hold it shared, so that they never see a set half switched.
class FolderLock {
 public:
  enum class Mode { kShared, kExclusive };
  // Waits, and says so, while another run holds a lock that excludes this one.
  static Result<FolderLock> take(const Folder& folder, Mode mode, const Tell& tell);
  FolderLock(FolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FolderLock& operator=(FolderLock&&) = delete;
  ~FolderLock();

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_;  // the folder's own descriptor, borrowed
};

}  // namespace tazmel
