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
  using Mode = LockMode;
  // Waits, and says so, while another run holds a lock that excludes this one.
  static Result<FolderLock> take(const Folder& folder, Mode mode, const Tell& tell);

 private:
  explicit FolderLock(FileHandle held) : held_(std::move(held)) {}
  FileHandle held_;  // the lock goes with it
};

}  // namespace tazmel
