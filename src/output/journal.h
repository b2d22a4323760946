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
// The random part of a replacement's temporary names, and how often a free one, or a free keep
// name, is looked for.
inline constexpr int kTokenLength = 8;
inline constexpr int kTokenAttempts = 100;
// The temporary name of an output that a dry run places alone, by one rename.
inline constexpr std::string_view kAloneRole = "new";

struct JournalEntry {
  // The folder of the names below: empty for the journal's own folder, else an absolute path
  // (a picture drawn elsewhere), valid only while it still leads to `folderIdentity`.
  std::string folder;
  FileIdentity folderIdentity;
  std::string final;      // the name the new file takes
  std::string temp;       // where the new file waits; after an exchange, where the old one is
  std::string aside;      // a second link to the old file where names cannot be exchanged
  std::string keep;       // where the old file goes when it is kept; empty: it is removed
  FileIdentity identity;  // the new file, unknown until it is complete
  // In place: the file that was read, which alone may become the kept one.
  FileIdentity original;
  // No new file: the one at `final` is moved to `aside` with the switch, and then removed.
  bool removal = false;
  // What `final` held when the run looked at it: the only file there that a later run may
  // displace in its place. Older journals did not record it.
  enum class Held { kNotRecorded, kNothing, kFile };
  Held held = Held::kNotRecorded;
  FileState heldFile;  // for Held::kFile
};

struct Journal {
  // kPrepare: the new files are still being written; only undoing is possible.
  // kSwitch: the new files are complete; the names may be changing.
  enum class State { kPrepare, kSwitch };
  State state = State::kPrepare;
  // Written by a restore: finishing it puts back the backup set that the restore was asked for.
  bool restore = false;
  std::string token;  // the random part of this replacement's temporary names
  std::vector<JournalEntry> entries;
};

std::string encodeJournal(const Journal& journal);
// Nothing when the bytes are not a whole journal of this tool's.
std::optional<Journal> decodeJournal(std::string_view bytes);

// The name of a temporary file of the replacement `token`.
std::string temporaryName(const std::string& token, std::string_view role);
// The role of a journal being written, before it takes kJournalName.
inline constexpr std::string_view kJournalRole = "j";

// Puts `journal` at kJournalName, whole: it is written under a temporary name first, so that
// a kill can never leave a journal cut short at that name. The first one must not replace
// anything; a later one replaces the first.
enum class JournalWrite { kFirst, kReplacing };
Status writeJournal(const Folder& folder, const Journal& journal, JournalWrite write, bool sync);

// The journal in `folder`, if there is one. Anything at that name but a whole journal that this
// user's own run wrote, and no one else may change, is an error that stops the run.
Result<std::optional<Journal>> readJournal(const Folder& folder);
Status removeJournal(const Folder& folder);

// What a run that reads the folder says of a journal there: it stands for a set of files that
// an interrupted run left half replaced, or, once every new file was in place, for the earlier
// files and temporary names that a run left to tidy up.
std::string unfinishedReplacement(const Folder& folder, bool tidyingOnly);

}  // namespace tazmel
