// The record of a replacement in progress, kept in the folder while names change, so that
// the next run can finish or undo a replacement that a killed run left half done.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "files.h"

namespace tazmel {

// The tool's own names in a folder: short, whatever the names of the files they stand for.
inline constexpr std::string_view kJournalName = ".tazmel-journal";
inline constexpr std::string_view kTemporaryPrefix = ".tazmel-";

struct JournalEntry {
  std::string final;  // the name the new file takes
  std::string temp;   // where the new file waits; after an exchange, where the old one is
  std::string aside;  // a second link to the old file where names cannot be exchanged
  std::string keep;   // where the old file goes when it is kept; empty: it is removed
  std::uint64_t device = 0, inode = 0;  // identity of the new file, 0 while it has none
};

struct Journal {
  // kPrepare: the new files are still being written; only undoing is possible.
  // kSwitch: the new files are complete; the names may be changing.
  enum class State { kPrepare, kSwitch };
  State state = State::kPrepare;
  std::string token;  // the random part of this replacement's temporary names
  std::vector<JournalEntry> entries;
};

std::string encodeJournal(const Journal& journal);
// Nothing when the bytes are not a whole journal (a run killed while writing it).
std::optional<Journal> decodeJournal(std::string_view bytes);

// The name of a temporary file of the replacement `token`.
std::string temporaryName(const std::string& token, std::string_view role);

// Puts `journal` at kJournalName: a first one is written in place (it can only be cut short
// while nothing else has a name yet); a later one replaces it whole, by rename.
Status writeJournal(const Folder& folder, const Journal& journal, bool replacing, bool sync);

struct JournalFound {
  bool present = false;
  std::optional<Journal> journal;  // empty when present but cut short
};
Result<JournalFound> readJournal(const Folder& folder);
Status removeJournal(const Folder& folder);

}  // namespace tazmel
