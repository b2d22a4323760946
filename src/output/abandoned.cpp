#include "abandoned.h"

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
    FileHandle file;
    FileStatus status;
    if (folder.openForReading(name, file) == 0 && file.status(status) == 0 && status.regular() &&
        status.ownPrivate && (journal || file.lock(LockMode::kExclusive, false) == 0)) {
      file.close();  // a system that keeps an open file's name would keep it
      folder.remove(name);
    }
  }
}

}  // namespace tazmel
