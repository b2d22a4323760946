/*
 * Finds and clears names under the tool's temporary prefix in one folder. Two separate passes each
 * list the folder: one splits replacement temporaries into second names of files that also have
 * another name and sole names, which are returned for a note to the user; the other deletes
 * journal and lone output temporaries, judged by suffix, file status and lock. Neither pass
 * reports a failed listing or removal to its caller.
 */
#include "abandoned.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "journal.h"
#include "text.h"

namespace tazmel {
namespace {

bool hasPrefix(const std::string& name, std::string_view prefix) {
  return name.size() >= prefix.size() && name.compare(0, prefix.size(), prefix) == 0;
}
bool hasSuffix(const std::string& name, std::string_view suffix) {
  return name.size() >= suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A replacement's temporary name: the prefix, a token, and a number that says which file it
// stands for, with ".old" where it holds the file replaced.
bool isReplacementTemporary(const std::string& name) {
  if (!hasPrefix(name, kTemporaryPrefix)) return false;
  std::string_view rest(name);
  rest.remove_prefix(kTemporaryPrefix.size());
  // The size test comes first so that the index at kTokenLength is in range; it asks for the dot
  // and at least one character after it.
  if (rest.size() < kTokenLength + 2 || rest[kTokenLength] != '.') return false;
  const bool tokenChars = std::all_of(rest.begin(), rest.begin() + kTokenLength, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
  rest.remove_prefix(kTokenLength + 1);
  constexpr std::string_view kOld = ".old";
  // A rest of "3.old" becomes "3" and passes the digit test below; ".old" alone is left whole and
  // fails it on the dot.
  if (rest.size() > kOld.size() && rest.substr(rest.size() - kOld.size()) == kOld) {
    rest.remove_suffix(kOld.size());
  }
  return tokenChars && !rest.empty() &&
         std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Works in two steps because the other name of a temporary's file may come later in the listing.
// Two temporaries that share a file with each other but with no other name are both returned.
std::vector<std::string> orphanedTemporaries(const Folder& folder, SecondNames secondNames) {
  // Only tidying: what cannot be listed or looked at now is left for a later run.
  const Result<std::vector<std::string>> names = folder.entryNames();
  if (!names.ok()) return {};
  std::vector<std::pair<std::string, FileIdentity>> orphans;
  std::vector<FileIdentity> others;
  for (const std::string& name : names.value()) {
    FileStatus status;
    if (folder.status(name, status) != 0 || !status.regular()) continue;
    if (isReplacementTemporary(name)) {
      orphans.emplace_back(name, status.identity);
    } else {
      others.push_back(status.identity);
    }
  }
  std::vector<std::string> left;
  for (const auto& [name, identity] : orphans) {
    const bool secondName = std::find(others.begin(), others.end(), identity) != others.end();
    if (!secondName) {
      // With kLeave a second name is neither removed nor returned, since its file is still
      // reachable under the other name.
      left.push_back(name);
    } else if (secondNames == SecondNames::kRemove) {
      folder.remove(name);
    }
  }
  // Sorted so that the note does not depend on the order of the listing.
  std::sort(left.begin(), left.end());
  return left;
}

// Needs at least one name: an empty list would leave the sentence without its subject.
std::string orphanNote(const Folder& folder, const std::vector<std::string>& orphans) {
  std::string names;
  for (const std::string& name : orphans) {
    names += (names.empty() ? "" : ", ") + quote(folder.displayName(name));
  }
  const bool one = orphans.size() == 1;
  return names + (one ? " was" : " were") + " left by a run whose journal is gone: " +
         (one ? "it may hold the only copy of a file" : "they may hold the only copies of files") +
         " that it replaced; look at " + (one ? "it" : "them") + ", then move " +
         (one ? "it" : "them") + " away";
}

void removeAbandoned(const Folder& folder, FolderLockHeld lock) {
  // Only tidying: what cannot be listed now is left for a later run.
  const Result<std::vector<std::string>> names = folder.entryNames();
  if (!names.ok()) return;
  const std::string journalSuffix = "." + std::string(kJournalRole);
  const std::string aloneSuffix = "." + std::string(kAloneRole);
  const std::size_t length = kTemporaryPrefix.size() + kTokenLength + journalSuffix.size();
  for (const std::string& name : names.value()) {
    if (!hasPrefix(name, kTemporaryPrefix)) continue;
    // A journal's name must also have the exact length of prefix, token and role; without the
    // folder's lock it can pass only by the other suffix.
    const bool journal =
        lock == FolderLockHeld::kYes && name.size() == length && hasSuffix(name, journalSuffix);
    if (!journal && !hasSuffix(name, aloneSuffix)) continue;
    FileHandle file;
    FileStatus status;
    // Status is taken from the open handle, so the checks concern the file that was opened. The
    // lock attempt returns at once when a live run holds the file, and the name then stays.
    if (folder.openForReading(name, file) == 0 && file.status(status) == 0 && status.regular() &&
        status.ownPrivate && (journal || file.lock(LockMode::kExclusive, IfLocked::kReturn) == 0)) {
      file.close();  // a system that keeps an open file's name would keep it
      folder.remove(name);
    }
  }
}

}  // namespace tazmel
