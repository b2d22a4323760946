#include "folder_lock.h"

#include <cerrno>

#include "text.h"

namespace tazmel {

Result<FolderLock> FolderLock::take(const Folder& folder, Mode mode, const Tell& tell) {
  FileHandle held;
  int error = folder.lock(mode, IfLocked::kReturn, held);
  if (error == EOPNOTSUPP) {
    // No lock of the system's: the lock file alone, which sees the others' system locks.
    Result<LockFile> file = LockFile::take(folder, tell);
    if (!file.ok()) return file.error();
    return FolderLock(FileHandle(), std::move(file.value()));
  }
  if (error == EWOULDBLOCK) {
    if (tell) {
      const std::string holder = LockFile::holderWords(folder);
      tell("waiting for another run in " + quote(folder.path()) + " to finish" +
           (holder.empty() ? ""
                           : ": " + holder + " holds " +
                                 quote(folder.displayName(std::string(kLockFileName)))));
    }
    error = folder.lock(mode, IfLocked::kWait, held);
  }
  if (error != 0) return systemError("lock", folder.path(), error);
  // A run of a build without the system's lock, which sees this one's once it holds its file.
  const Status free = LockFile::awaitFree(folder, tell);
  if (!free.ok()) return free.error();
  return FolderLock(std::move(held), LockFile());
}

}  // namespace tazmel
