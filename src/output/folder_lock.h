// The lock that keeps runs in one folder from changing names under each other.
#pragma once

#include "error.h"
#include "files.h"
#include "lock_file.h"
#include "tell.h"

namespace tazmel {

// A lock on a folder, held for as long as this lives: the system's own lock, then the lock
// file that runs of every build take (see lock_file.h). Runs that change names there hold it
// exclusively; runs that only read hold the system's lock shared, so that they never see a set
// half switched. The folder must outlive the lock.
class FolderLock {
 public:
  using Mode = LockMode;
  // Waits, and says so, while another run holds a lock that excludes this one.
  static Result<FolderLock> take(const Folder& folder, Mode mode, const Tell& tell);

 private:
  FolderLock(FileHandle held, LockFile file) : held_(std::move(held)), file_(std::move(file)) {}
  FileHandle held_;  // the system's lock goes with it
  LockFile file_;    // goes first
};

}  // namespace tazmel
