#include "name_switch.h"

#include <algorithm>
#include <cstring>

#include "text.h"

namespace tazmel {

Result<bool> Switch::canBeFinished() const {
  if (journal_.state != Journal::State::kSwitch) return false;
  for (std::size_t i = 0; i < journal_.entries.size(); ++i) {
    const JournalEntry& entry = journal_.entries[i];
    if (folders_[i] == nullptr) continue;
    if (entry.removal) continue;  // nothing new to wait for
    const Place place = this->place(i);
    bool whole =
        place.holds(entry.temp, entry.identity) || place.holds(entry.final, entry.identity);
    if (entry.original.known() && !place.holds(entry.final, entry.identity) &&
        !place.holds(entry.final, entry.original) && !place.holds(entry.temp, entry.original)) {
      whole = false;
    }
    if (const Status looked = place.lookups(); !looked.ok()) return looked.error();
    if (!whole) return false;
  }
  return true;
}

Result<bool> Switch::onlyTidyingLeft() const {
  if (journal_.state != Journal::State::kSwitch) return false;
  for (std::size_t i = 0; i < journal_.entries.size(); ++i) {
    const JournalEntry& entry = journal_.entries[i];
    if (folders_[i] == nullptr) continue;
    const Place place = this->place(i);
    const bool done = entry.removal ? !place.holds(entry.final, entry.original)
                                    : place.holds(entry.final, entry.identity);
    if (const Status looked = place.lookups(); !looked.ok()) return looked.error();
    if (!done) return false;
  }
  return true;
}

std::optional<Folder> reopenFolder(const JournalEntry& entry) {
  Result<Folder> folder = Folder::open(entry.folder);
  if (!folder.ok() || folder.value().identity() != entry.folderIdentity) return std::nullopt;
  return std::move(folder.value());
}

std::vector<const Folder*> journalFolders(const Folder& home, const Journal& journal,
                                          std::vector<std::optional<Folder>>& elsewhere) {
  elsewhere.clear();
  elsewhere.resize(journal.entries.size());
  std::vector<const Folder*> folders;
  for (std::size_t i = 0; i < journal.entries.size(); ++i) {
    const JournalEntry& entry = journal.entries[i];
    if (!entry.folder.empty()) elsewhere[i] = reopenFolder(entry);
    folders.push_back(entry.folder.empty() ? &home : elsewhere[i] ? &*elsewhere[i] : nullptr);
  }
  return folders;
}

Result<bool> onlyTidyingLeft(const Folder& home, const Journal& journal) {
  std::vector<std::optional<Folder>> elsewhere;
  return Switch(journal, journalFolders(home, journal, elsewhere)).onlyTidyingLeft();
}

Status Switch::linkKept() const {
  for (std::size_t i = 0; i < journal_.entries.size(); ++i) {
    const JournalEntry& entry = journal_.entries[i];
    if (folders_[i] == nullptr) continue;
    const Place place = this->place(i);
    // Once the new file is in place, the earlier one is kept when the set settles.
    if (entry.keep.empty() || place.holds(entry.final, entry.identity)) continue;
    if (entry.original.known() && !place.holds(entry.final, entry.original)) {
      return place.changed(entry.final);
    }
    // Written to since it was read: the backup would not be what was read.
    if (i < live_.size() && live_[i].read) {
      const auto now = place.status(entry.final);
      if (!now || !sameState(*now, *live_[i].read)) return place.changed(entry.final);
    }
    const bool nothingToKeep =
        !place.exists(entry.final) || place.sameFile(entry.final, entry.keep);
    if (const Status looked = place.lookups(); !looked.ok()) return looked;
    if (nothingToKeep) continue;
    const int linked = place.link(entry.final, entry.keep);
    if (linked == 0) {
      // The name may have changed hands between the check and the link.
      if (entry.original.known() && !place.holds(entry.keep, entry.original)) {
        // The change is the failure to report; the link is only a second name.
        ignoreFailure(place.remove(entry.keep));
        return place.changed(entry.final);
      }
      continue;
    }
    // Without hard links, the earlier file is renamed to its keep name at the end instead.
    if (linked != EEXIST) continue;
    return fileError("cannot keep " + quote(place.shown(entry.final)) + " as " +
                     quote(place.shown(entry.keep)) +
                     ", so nothing was replaced: " + errorText(EEXIST));
  }
  return {};
}

Status Switch::placeAll(std::vector<std::string>* left) const {
  for (std::size_t i = 0; i < journal_.entries.size(); ++i) {
    const JournalEntry& entry = journal_.entries[i];
    if (folders_[i] == nullptr) continue;
    const Place place = this->place(i);
    const LiveEntry* live = i < live_.size() ? &live_[i] : nullptr;
    if (left != nullptr && !entry.removal && entry.held != JournalEntry::Held::kNotRecorded &&
        !place.holds(entry.final, entry.identity)) {
      const auto now = place.status(entry.final);
      const bool asLookedAt =
          now ? entry.held == JournalEntry::Held::kFile && sameContents(*now, entry.heldFile)
              : entry.held == JournalEntry::Held::kNothing;
      if (const Status looked = place.lookups(); !looked.ok()) return looked;
      if (!asLookedAt) {
        left->push_back("left " + quote(place.shown(entry.final)) +
                        " as it is: it was changed or put there after the interrupted run, "
                        "which had not replaced it yet; that run's new file for it was dropped");
        continue;
      }
    }
    const Status placed = entry.removal ? setAside(place, entry) : placeNew(place, entry, live);
    if (!placed.ok()) return placed;
    // A step that took a name it could not look at for a free one may have skipped its work.
    if (const Status looked = place.lookups(); !looked.ok()) return looked;
  }
  return {};
}

Status Switch::settle(std::vector<std::string>* moved) const {
  FirstFailure failure;
  for (std::size_t i = 0; i < journal_.entries.size(); ++i) {
    if (folders_[i] == nullptr) continue;
    const Place place = this->place(i);
    failure.note(settleOne(place, journal_.entries[i], moved));
    failure.note(place.lookups());
  }
  return failure.status();
}

Status Switch::undo(std::vector<std::string>* kept) const {
  FirstFailure failure;
  for (std::size_t i = journal_.entries.size(); i-- > 0;) {
    if (folders_[i] == nullptr) continue;
    const Place place = this->place(i);
    failure.note(undoOne(place, journal_.entries[i], kept));
    failure.note(place.lookups());
  }
  return failure.status();
}

void Switch::removeTemporaries(const Folder& home) const {
  for (std::size_t i = 0; i < journal_.entries.size(); ++i) {
    if (folders_[i] == nullptr) continue;
    const Place place = this->place(i);
    const auto found = place.status(journal_.entries[i].temp);
    // Only tidying: a later run finds a name left here.
    if (found && found->regular()) ignoreFailure(place.remove(journal_.entries[i].temp));
  }
  ignoreFailure(Place(home).remove(temporaryName(journal_.token, kJournalRole)));
}

Status Switch::settleOne(const Place& place, const JournalEntry& entry,
                         std::vector<std::string>* moved) const {
  FirstFailure failure;
  // A second link of a file that already had the final name (a backup put back over itself):
  // there was nothing to exchange, and the link is not kept.
  if (place.holds(entry.temp, entry.identity) && place.holds(entry.final, entry.identity)) {
    failure.note(place.remove(entry.temp));
  }
  const bool exchanged = place.exists(entry.temp) && !place.holds(entry.temp, entry.identity);
  const std::string& earlier = exchanged ? entry.temp : entry.aside;
  const bool found = place.exists(earlier);
  const bool ours = place.holds(earlier, entry.original);
  const bool keptAlready = !entry.keep.empty() && place.sameFile(earlier, entry.keep);
  // Nothing is moved or removed on what a name that could not be looked at seemed to hold.
  if (const Status looked = place.lookups(); !looked.ok()) return looked;
  if (!found) return failure.status();
  if (entry.removal && !ours) {
    // Not the file that the run meant to remove: another program's, moved to the name after
    // a kill. It goes back where it was found.
    failure.note(place.rename(earlier, entry.final, RenameMode::kNoReplace));
    return failure.status();
  }
  if (entry.keep.empty() || keptAlready) {
    failure.note(place.remove(earlier));
  } else {
    const std::string keepName = freeKeepName(place, entry.keep);
    if (const Status looked = place.lookups(); !looked.ok()) return looked;
    if (keepName != entry.keep && moved != nullptr) {
      moved->push_back("kept " + quote(place.shown(entry.final)) + " as " +
                       quote(place.shown(keepName)) + ": " + quote(place.shown(entry.keep)) +
                       " was taken during the run");
    }
    failure.note(keep(place, earlier, keepName));
  }
  if (exchanged) failure.note(place.remove(entry.aside));
  return failure.status();
}

Status Switch::undoOne(const Place& place, const JournalEntry& entry,
                       std::vector<std::string>* kept) const {
  FirstFailure failure;
  if (entry.removal) {
    if (place.exists(entry.aside) && !place.exists(entry.final)) {
      failure.note(place.rename(entry.aside, entry.final, RenameMode::kNoReplace));
    }
    return failure.status();
  }
  if (place.holds(entry.final, entry.identity)) {
    if (place.exists(entry.temp) && !place.holds(entry.temp, entry.identity)) {
      failure.note(place.rename(entry.temp, entry.final, RenameMode::kExchange));
    } else if (place.exists(entry.aside)) {
      failure.note(place.rename(entry.aside, entry.final, RenameMode::kReplace));
    } else {
      failure.note(place.remove(entry.final));
    }
  }
  if (place.holds(entry.temp, entry.identity)) failure.note(place.remove(entry.temp));
  if (place.sameFile(entry.aside, entry.final)) failure.note(place.remove(entry.aside));
  if (entry.keep.empty()) return failure.status();
  // The second link to the file that was read goes where the live name holds that file again:
  // this run replaced nothing there, so it keeps no backup.
  if (place.sameFile(entry.keep, entry.final)) {
    failure.note(place.remove(entry.keep));
    return failure.status();
  }
  // Another file took the live name. Where it displaced the file that was read itself (an
  // editor saving by rename), that file is the user's to discard and this run backs up nothing;
  // where it displaced the cut, after the run had set the file that was read aside, that file
  // cannot go back under its name, and its backup name is all that is left of it: it stays
  // there, or gets it now.
  if (!entry.original.known() || place.holds(entry.final, entry.original)) {
    return failure.status();
  }
  const bool setAside =
      place.holds(entry.temp, entry.original) || place.holds(entry.aside, entry.original);
  if (!setAside) {
    if (place.holds(entry.keep, entry.original)) failure.note(place.remove(entry.keep));
    return failure.status();
  }
  std::string keptAs;
  if (place.holds(entry.keep, entry.original)) {
    keptAs = entry.keep;
  } else {
    for (const std::string& name : {entry.temp, entry.aside}) {
      if (!keptAs.empty() || !place.holds(name, entry.original)) continue;
      keptAs = freeKeepName(place, entry.keep);
      if (const Status looked = place.lookups(); !looked.ok()) return looked;
      const Status moved = keep(place, name, keptAs);
      failure.note(moved);
      if (!moved.ok()) keptAs.clear();
    }
  }
  if (!keptAs.empty() && kept != nullptr) {
    kept->push_back("kept the original of " + quote(place.shown(entry.final)) + " as " +
                    quote(place.shown(keptAs)) +
                    ": another file took its name after the interrupted run");
  }
  return failure.status();
}

bool Switch::isInput(const FileIdentity& identity, const JournalEntry& entry) const {
  if (entry.original.known() && identity == entry.original) return false;
  return std::find(inputs_.begin(), inputs_.end(), identity) != inputs_.end();
}

Error Switch::inputAtName(const Place& place, const JournalEntry& entry) {
  return fileError("cannot replace " + quote(place.shown(entry.final)) +
                   ": it is one of the files that the run reads");
}

bool Switch::freeWhenLookedAt(const JournalEntry& entry) {
  return entry.held == JournalEntry::Held::kNothing;
}

Error Switch::takenMeanwhile(const Place& place, const JournalEntry& entry) {
  return fileError("cannot replace " + quote(place.shown(entry.final)) +
                   ": another program put it there during the run");
}

Status Switch::placeNew(const Place& place, const JournalEntry& entry,
                        const LiveEntry* live) const {
  if (place.holds(entry.final, entry.identity)) return {};  // placed before
  if (!place.holds(entry.temp, entry.identity)) {
    return place.failure("replace", entry.final, ENOENT);  // the new file is gone
  }
  const Folder& folder = place.folder();
  const bool checked = entry.original.known();
  const bool regularOnly = live != nullptr && live->regularOnly;
  if (const auto existing = place.status(entry.final)) {
    // Written to since the run looked at it: it is no longer the file the run may displace.
    if (live != nullptr && live->read && !sameContents(*existing, *live->read)) {
      return place.changed(entry.final);
    }
    if (live != nullptr && freeWhenLookedAt(entry)) return takenMeanwhile(place, entry);
    const int exchanged = folder.rename(entry.temp, entry.final, RenameMode::kExchange);
    if (exchanged == 0) {
      // What the exchange displaced is known only now: a folder, or for a picture anything
      // but a file, that took the name meanwhile gets it back, and so does a file that another
      // program put at a name that was read.
      const auto displaced = place.status(entry.temp);
      std::optional<Error> refused;
      if (displaced && displaced->folder()) {
        refused = place.failure("replace", entry.final, EISDIR);
      } else if (regularOnly && displaced && !displaced->regular()) {
        refused =
            fileError("cannot replace " + quote(place.shown(entry.final)) + ": not a regular file");
      } else if (checked && !place.holds(entry.temp, entry.original)) {
        refused = place.changed(entry.final);
      } else if (live != nullptr && live->read && displaced &&
                 !sameContents(*displaced, *live->read)) {
        // Written to in the instant before the exchange.
        refused = place.changed(entry.final);
      } else if (displaced && isInput(displaced->identity, entry)) {
        refused = inputAtName(place, entry);
      }
      if (!refused) return {};
      // The refusal is what the run reports; a failed exchange back is left to the journal.
      ignoreFailure(place.rename(entry.temp, entry.final, RenameMode::kExchange));
      return *refused;
    }
    if (!renameModeUnsupported(exchanged)) return place.failure("replace", entry.final, exchanged);
    // Without an exchange: a second link keeps the earlier file restorable, then a rename
    // replaces it.
    const int linked = place.link(entry.final, entry.aside);
    if (linked != 0 && !(linked == EEXIST && place.sameFile(entry.aside, entry.final))) {
      return fileError("cannot keep " + quote(place.shown(entry.final)) +
                       " restorable, so nothing was replaced: " + errorText(linked));
    }
    if (checked && !place.holds(entry.aside, entry.original)) {
      // A second link only: the file keeps its name, and the journal names this one.
      ignoreFailure(place.remove(entry.aside));
      return place.changed(entry.final);
    }
    if (const auto aside = place.status(entry.aside); aside && isInput(aside->identity, entry)) {
      ignoreFailure(place.remove(entry.aside));  // as above: a second link only
      return inputAtName(place, entry);
    }
    return place.rename(entry.temp, entry.final, RenameMode::kReplace);
  }
  if (checked) return place.changed(entry.final);  // the file that was read is gone
  const int placed = folder.rename(entry.temp, entry.final, RenameMode::kNoReplace);
  if (placed == 0) return {};
  if (!renameModeUnsupported(placed)) return place.failure("replace", entry.final, placed);
  return place.rename(entry.temp, entry.final, RenameMode::kReplace);
}

Status Switch::setAside(const Place& place, const JournalEntry& entry) const {
  const auto existing = place.status(entry.final);
  if (!existing || existing->folder() || place.exists(entry.aside)) return {};
  // Another file that took the name meanwhile is not the one the run meant to remove.
  if (existing->identity != entry.original || isInput(existing->identity, entry)) return {};
  const Folder& folder = place.folder();
  int moved = folder.rename(entry.final, entry.aside, RenameMode::kNoReplace);
  if (renameModeUnsupported(moved))
    moved = folder.rename(entry.final, entry.aside, RenameMode::kReplace);
  if (moved != 0) return place.failure("remove", entry.final, moved);
  // The name may have changed hands between the look and the rename; under the set-aside name,
  // which is this run's alone, what was moved can be told for sure.
  if (place.holds(entry.aside, entry.original)) return {};
  if (const Status looked = place.lookups(); !looked.ok()) return looked;
  return place.rename(entry.aside, entry.final, RenameMode::kNoReplace);
}

std::string Switch::freeKeepName(const Place& place, const std::string& keep) {
  std::string name = keep;
  for (int n = 1; place.exists(name) && n < kTokenAttempts; ++n) {
    name = keep + "." + std::to_string(n);
  }
  return name;
}

Status Switch::keep(const Place& place, const std::string& from, const std::string& to) {
  const int moved = place.folder().rename(from, to, RenameMode::kNoReplace);
  if (moved == 0) return {};
  if (!renameModeUnsupported(moved)) return place.failure("keep the earlier file as", to, moved);
  if (const int linked = place.link(from, to)) {
    return place.failure("keep the earlier file as", to, linked);
  }
  return place.remove(from);
}

}  // namespace tazmel
