// The renames and removals that put a set of new files in place, or take them back: the part of
// a replacement that a later run can repeat from the journal alone.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "files.h"
#include "journal.h"
#include "place.h"

namespace tazmel {

// What the run that makes a replacement knows of each entry beyond its journal.
struct LiveEntry {
  std::string shown;              // the final name as messages show it
  bool regularOnly = false;       // a picture: nothing but a regular file may be displaced
  std::optional<FileState> read;  // in place: the input as the run read it
};

// The renames and removals of a replacement. They work from the journal alone, so that a later
// run can repeat them after a kill. Each entry's names lie in its own folder; nothing is done in
// a folder that cannot be found (nullptr).
class Switch {
 public:
  // `live`, where given, holds what the running replacement knows of each entry; a later run
  // that repairs has only the journal.
  // `inputs` are files that no name may be taken from, as the run reads them (in place, each
  // entry's original aside).
  Switch(const Journal& journal, std::vector<const Folder*> folders,
         std::vector<LiveEntry> live = {}, std::vector<FileIdentity> inputs = {})
      : journal_(journal),
        folders_(std::move(folders)),
        live_(std::move(live)),
        inputs_(std::move(inputs)) {}

  // All new files are whole and named, and nothing has taken the place of a file that was read:
  // the replacement can be finished. An entry whose folder is gone cannot tell: as it was named
  // before all others, the others tell for it. A name that cannot be looked at cannot tell
  // either way: that is an error.
  Result<bool> canBeFinished() const;

  // Every new file is under its final name and every file to remove is gone from its name: the
  // replacement was made, and only the earlier files and temporary names are left to tidy up.
  Result<bool> onlyTidyingLeft() const;

  // Gives each earlier file that is to be kept its keep name as a second link, before any name
  // changes: a keep name taken meanwhile then stops the run with nothing replaced, and so does
  // an input that is no longer the file that was read.
  Status linkKept() const;

  // Every new file under its final name; stops at the first that cannot be placed. A later run
  // that repairs (`left` given) displaces nothing but what the journal's run looked at: a name
  // that holds anything else since is left as it is, its new file dropped, and `left` says so.
  Status placeAll(std::vector<std::string>* left = nullptr) const;

  // Once every new file is in place: the earlier ones go to their keep names, or away. An
  // earlier file may have two names, when a run was killed between making the second link
  // and an exchange. A keep name that another file took meanwhile gets a number appended;
  // `moved` says where such a file went.
  Status settle(std::vector<std::string>* moved = nullptr) const;

  // Puts back every earlier file and removes every new one, as far as the folders allow.
  // `kept` hears of the files that were read and could not go back under their names.
  Status undo(std::vector<std::string>* kept = nullptr) const;

  void removeTemporaries(const Folder& home) const;

 private:
  Status settleOne(const Place& place, const JournalEntry& entry,
                   std::vector<std::string>* moved) const;

  Status undoOne(const Place& place, const JournalEntry& entry,
                 std::vector<std::string>* kept) const;

  // A file that the run reads, moved to a name of the set while it ran: replacing it there
  // would lose its data. In place, the input that the entry replaces is no such file.
  bool isInput(const FileIdentity& identity, const JournalEntry& entry) const;

  static Error inputAtName(const Place& place, const JournalEntry& entry);

  // The name was free when the run looked at it: whatever is there now is another program's,
  // which settling would remove.
  static bool freeWhenLookedAt(const JournalEntry& entry);
  static Error takenMeanwhile(const Place& place, const JournalEntry& entry);

  // Puts the new file of `entry` under its final name; the earlier file, if any, stays
  // reachable at `temp` (exchanged) or at `aside` (a second link, where names cannot be
  // exchanged). In place, the earlier file must be the one that was read.
  Status placeNew(const Place& place, const JournalEntry& entry, const LiveEntry* live) const;

  // The file of a removal goes aside, to be removed once the set is whole. A folder at its name
  // is no file of a run's, and stays.
  Status setAside(const Place& place, const JournalEntry& entry) const;

  // Never over an existing name: a kept file must not replace another.
  static Status keep(const Place& place, const std::string& from, const std::string& to);
  // `keep`, or where that is taken, the first of `keep`.1, `keep`.2 ... that is free.
  static std::string freeKeepName(const Place& place, const std::string& keep);

  Place place(std::size_t i) const {
    const JournalEntry& entry = journal_.entries[i];
    return Place(*folders_[i], i < live_.size() ? live_[i].shown : std::string(), entry.final);
  }

  const Journal& journal_;
  std::vector<const Folder*> folders_;
  std::vector<LiveEntry> live_;
  std::vector<FileIdentity> inputs_;
};

// The folder of a journal entry elsewhere, opened again by a later run; nothing if it is gone.
std::optional<Folder> reopenFolder(const JournalEntry& entry);

// The folder of each entry of `journal`, whose own folder is `home`: nullptr where it is gone.
// `elsewhere` holds those opened again.
std::vector<const Folder*> journalFolders(const Folder& home, const Journal& journal,
                                          std::vector<std::optional<Folder>>& elsewhere);

// Whether the journal in `home` stands for a replacement that was made, with only tidying left.
Result<bool> onlyTidyingLeft(const Folder& home, const Journal& journal);

}  // namespace tazmel
