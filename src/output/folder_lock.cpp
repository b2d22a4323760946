#include "folder_lock.h"

#include <cerrno>

#include "text.h"

namespace tazmel {

Result<FolderLock> FolderLock::take(const Folder& folder, Mode mode, const Tell& tell) {
  FileHandle held;
  int error = folder.lock(mode, false, held);
  if (error == EWOULDBLOCK) {
    if (tell) tell("waiting for another run in " + quote(folder.path()) + " to finish");
    error = folder.lock(mode, true, held);
  }
  if (error != 0) return systemError("lock", folder.path(), error);
  return FolderLock(std::move(held));
}

}  // namespace tazmel
