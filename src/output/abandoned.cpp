#include "abandoned.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "journal.h"

namespace tazmel {
namespace {

bool hasPrefix(const std::string& name, std::string_view prefix) {
  return name.size() >= prefix.size() && name.compare(0, prefix.size(), prefix) == 0;
}
bool hasSuffix(const std::string& name, std::string_view suffix) {
  return name.size() >= suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

void removeAbandoned(const Folder& folder, bool locked) {
  // Only tidying: what cannot be listed now is left for a later run.
  const Result<std::vector<std::string>> names = folder.entryNames();
  if (!names.ok()) return;
  const std::string journalSuffix = "." + std::string(kJournalRole);
  const std::string aloneSuffix = "." + std::string(kAloneRole);
  const std::size_t length = kTemporaryPrefix.size() + kTokenLength + journalSuffix.size();
  for (const std::string& name : names.value()) {
    if (!hasPrefix(name, kTemporaryPrefix)) continue;
    const bool journal = locked && name.size() == length && hasSuffix(name, journalSuffix);
    if (!journal && !hasSuffix(name, aloneSuffix)) continue;
    const FileDescriptor file(
        ::openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (file.get() >= 0 && fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode) &&
        status.st_uid == geteuid() && (journal || flock(file.get(), LOCK_EX | LOCK_NB) == 0)) {
      unlinkat(folder.fd(), name.c_str(), 0);
    }
  }
}

}  // namespace tazmel
