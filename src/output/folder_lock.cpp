#include "folder_lock.h"

#include <sys/file.h>

#include <cerrno>

#include "text.h"

namespace tazmel {

Result<FolderLock> FolderLock::take(const Folder& folder, Mode mode, const Tell& tell) {
  const int operation = mode == Mode::kShared ? LOCK_SH : LOCK_EX;
  if (flock(folder.fd(), operation | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return systemError("lock", folder.path(), errno);
    if (tell) tell("waiting for another run in " + quote(folder.path()) + " to finish");
    while (flock(folder.fd(), operation) != 0) {
      if (errno != EINTR) return systemError("lock", folder.path(), errno);
    }
  }
  return FolderLock(folder.fd());
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) flock(fd_, LOCK_UN);
}

}  // namespace tazmel
