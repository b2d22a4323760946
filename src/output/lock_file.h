// The file that keeps runs of every build apart in one folder: Node, which has no lock of the
// system's, takes it; the Linux and Windows builds respect it beside their own locks.
#pragma once

#include <string>
#include <string_view>

#include "error.h"
#include "files.h"
#include "tell.h"

namespace tazmel {

inline constexpr std::string_view kLockFileName = ".tazmel-lock";

// A folder's lock file, held for as long as this lives by a run of a build that has no lock of
// the system's (Node); it names the process that holds it, so that a run can tell a live holder
// from one that is gone, whose lock Node clears. It goes when this does; one that a killed run
// left is cleared by the next. The builds that lock folders the system's way respect it.
class LockFile {
 public:
  // Takes it, waiting and saying once who holds the folder while a running process holds the
  // lock file, or a run of another build the system's lock. Takes nothing where this user may
  // not make it (such a run can change nothing here) or where no other run can meet this one.
  // Anything but a file at its name is refused and left alone.
  static Result<LockFile> take(const Folder& folder, const Tell& tell);
  // Waits, and says once who holds it, while a running process holds the lock file; writes
  // nothing. For the builds whose system lock the holder of a lock file sees (`take`).
  static Status awaitFree(const Folder& folder, const Tell& tell);
  // Who holds the folder's lock file, for a message: "process 42 (tazmel -i maps 0 0 0 99 99)";
  // empty when no running process does.
  static std::string holderWords(const Folder& folder);

  LockFile() = default;  // holds nothing
  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&&) = delete;
  ~LockFile();

 private:
  LockFile(const Folder& folder, FileIdentity identity) : folder_(&folder), identity_(identity) {}
  // Takes it away now, if it is still this run's own.
  void release();

  const Folder* folder_ = nullptr;  // none where nothing was taken
  FileIdentity identity_{};
};

}  // namespace tazmel
