#include "output_set.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <random>

#include "own_file.h"
#include "signals.h"
#include "text.h"

namespace tazmel {
namespace {

constexpr mode_t kNewFileMode = 0666;  // narrowed by the user's umask, as for any new file
constexpr mode_t kCutRecordMode = 0644;
constexpr int kTokenLength = 8;
constexpr int kTokenAttempts = 100;
// The temporary name of an output that a dry run places alone, by one rename.
constexpr std::string_view kAloneRole = "new";

std::string randomToken() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::uniform_int_distribution<int> pick(0, sizeof kAlphabet - 2);
  std::string token;
  for (int i = 0; i < kTokenLength; ++i) token += kAlphabet[pick(device)];
  return token;
}

bool unnamedFilesUnsupported(int errorNumber) {
  return errorNumber == EOPNOTSUPP || errorNumber == EISDIR || errorNumber == EINVAL;
}

bool renameFlagsUnsupported(int errorNumber) {
  return errorNumber == EINVAL || errorNumber == ENOSYS || errorNumber == EOPNOTSUPP;
}

// Names in one folder, all relative to its open descriptor.
class Place {
 public:
  explicit Place(const Folder& folder, std::string shownFinal = {}, std::string final = {})
      : folder_(folder), shownFinal_(std::move(shownFinal)), final_(std::move(final)) {}

  const Folder& folder() const { return folder_; }
  // Nothing when the name is free. A name that cannot be looked at (an I/O error) is not taken
  // for free: the step that asked fails through lookups().
  std::optional<struct stat> status(const std::string& name) const {
    struct stat status {};
    if (fstatat(folder_.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return status;
    if (errno != ENOENT && lookupError_ == 0) {
      lookupError_ = errno;
      lookupName_ = name;
    }
    return {};
  }
  // The first name that could not be looked at, if any.
  Status lookups() const {
    if (lookupError_ == 0) return {};
    return failure("look at", lookupName_, lookupError_);
  }
  bool exists(const std::string& name) const { return status(name).has_value(); }
  bool holds(const std::string& name, const FileIdentity& identity) const {
    const auto found = status(name);
    return found && identity.known() && identityOf(*found) == identity;
  }
  bool sameFile(const std::string& a, const std::string& b) const {
    const auto first = status(a), second = status(b);
    return first && second && identityOf(*first) == identityOf(*second);
  }

  // The name as messages show it: the output's own name as typed, where it was given.
  std::string shown(const std::string& name) const {
    return !shownFinal_.empty() && name == final_ ? shownFinal_ : folder_.displayName(name);
  }
  Error failure(const std::string& what, const std::string& name, int errorNumber) const {
    return systemError(what, shown(name), errorNumber);
  }
  Error changed(const std::string& name) const {
    return fileError(quote(shown(name)) + " changed while it was read");
  }
  Status rename(const std::string& from, const std::string& to, unsigned flags) const {
    if (renameat2(folder_.fd(), from.c_str(), folder_.fd(), to.c_str(), flags) == 0) return {};
    return failure("replace", to, errno);
  }
  Status remove(const std::string& name) const {
    if (unlinkat(folder_.fd(), name.c_str(), 0) == 0 || errno == ENOENT) return {};
    return failure("remove", name, errno);
  }
  bool link(const std::string& from, const std::string& to) const {
    return linkat(folder_.fd(), from.c_str(), folder_.fd(), to.c_str(), 0) == 0;
  }

 private:
  const Folder& folder_;
  std::string shownFinal_, final_;
  mutable int lookupError_ = 0;
  mutable std::string lookupName_;
};

// Keeps the first failure of a series of steps that all run.
class FirstFailure {
 public:
  void note(Status status) {
    if (first_.ok() && !status.ok()) first_ = std::move(status);
  }
  const Status& status() const { return first_; }

 private:
  Status first_;
};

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
  Result<bool> complete() const {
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

  // Gives each earlier file that is to be kept its keep name as a second link, before any name
  // changes: a keep name taken meanwhile then stops the run with nothing replaced, and so does
  // an input that is no longer the file that was read.
  Status linkKept() const {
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
      if (place.link(entry.final, entry.keep)) {
        // The name may have changed hands between the check and the link.
        if (entry.original.known() && !place.holds(entry.keep, entry.original)) {
          place.remove(entry.keep);
          return place.changed(entry.final);
        }
        continue;
      }
      // Without hard links, the earlier file is renamed to its keep name at the end instead.
      if (errno != EEXIST) continue;
      return fileError("cannot keep " + quote(place.shown(entry.final)) + " as " +
                       quote(place.shown(entry.keep)) +
                       ", so nothing was replaced: " + std::strerror(EEXIST));
    }
    return {};
  }

  // Every new file under its final name; stops at the first that cannot be placed.
  Status placeAll() const {
    for (std::size_t i = 0; i < journal_.entries.size(); ++i) {
      const JournalEntry& entry = journal_.entries[i];
      if (folders_[i] == nullptr) continue;
      const Place place = this->place(i);
      const LiveEntry* live = i < live_.size() ? &live_[i] : nullptr;
      const Status placed = entry.removal ? setAside(place, entry) : placeNew(place, entry, live);
      if (!placed.ok()) return placed;
      // A step that took a name it could not look at for a free one may have skipped its work.
      if (const Status looked = place.lookups(); !looked.ok()) return looked;
    }
    return {};
  }

  // Once every new file is in place: the earlier ones go to their keep names, or away. An
  // earlier file may have two names, when a run was killed between making the second link
  // and an exchange. A keep name that another file took meanwhile gets a number appended;
  // `moved` says where such a file went.
  Status settle(std::vector<std::string>* moved = nullptr) const {
    FirstFailure failure;
    for (std::size_t i = 0; i < journal_.entries.size(); ++i) {
      if (folders_[i] == nullptr) continue;
      const Place place = this->place(i);
      failure.note(settleOne(place, journal_.entries[i], moved));
      failure.note(place.lookups());
    }
    return failure.status();
  }

  // Puts back every earlier file and removes every new one, as far as the folders allow.
  Status undo() const {
    FirstFailure failure;
    for (std::size_t i = journal_.entries.size(); i-- > 0;) {
      if (folders_[i] == nullptr) continue;
      const Place place = this->place(i);
      failure.note(undoOne(place, journal_.entries[i]));
      failure.note(place.lookups());
    }
    return failure.status();
  }

  void removeTemporaries(const Folder& home) const {
    for (std::size_t i = 0; i < journal_.entries.size(); ++i) {
      if (folders_[i] == nullptr) continue;
      const Place place = this->place(i);
      const auto found = place.status(journal_.entries[i].temp);
      if (found && S_ISREG(found->st_mode)) place.remove(journal_.entries[i].temp);
    }
    Place(home).remove(temporaryName(journal_.token, kJournalRole));
  }

 private:
  Status settleOne(const Place& place, const JournalEntry& entry,
                   std::vector<std::string>* moved) const {
    FirstFailure failure;
    // A second link of a file that already had the final name (a backup put back over itself):
    // there was nothing to exchange, and the link is not kept.
    if (place.holds(entry.temp, entry.identity) && place.holds(entry.final, entry.identity)) {
      failure.note(place.remove(entry.temp));
    }
    const bool exchanged = place.exists(entry.temp) && !place.holds(entry.temp, entry.identity);
    const std::string& earlier = exchanged ? entry.temp : entry.aside;
    if (!place.exists(earlier)) return failure.status();
    if (entry.removal && !place.holds(earlier, entry.original)) {
      // Not the file that the run meant to remove: another program's, moved to the name after
      // a kill. It goes back where it was found.
      failure.note(place.rename(earlier, entry.final, RENAME_NOREPLACE));
      return failure.status();
    }
    const bool keptAlready = !entry.keep.empty() && place.sameFile(earlier, entry.keep);
    if (entry.keep.empty() || keptAlready) {
      failure.note(place.remove(earlier));
    } else {
      std::string keepName = entry.keep;
      for (int n = 1; place.exists(keepName) && n < kTokenAttempts; ++n) {
        keepName = entry.keep + "." + std::to_string(n);
      }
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

  Status undoOne(const Place& place, const JournalEntry& entry) const {
    FirstFailure failure;
    if (entry.removal) {
      if (place.exists(entry.aside) && !place.exists(entry.final)) {
        failure.note(place.rename(entry.aside, entry.final, RENAME_NOREPLACE));
      }
      return failure.status();
    }
    if (place.holds(entry.final, entry.identity)) {
      if (place.exists(entry.temp) && !place.holds(entry.temp, entry.identity)) {
        failure.note(place.rename(entry.temp, entry.final, RENAME_EXCHANGE));
      } else if (place.exists(entry.aside)) {
        failure.note(place.rename(entry.aside, entry.final, 0));
      } else {
        failure.note(place.remove(entry.final));
      }
    }
    if (place.holds(entry.temp, entry.identity)) failure.note(place.remove(entry.temp));
    if (place.sameFile(entry.aside, entry.final)) failure.note(place.remove(entry.aside));
    // The second link to the file that was read: whatever holds the live name now, this run
    // replaced nothing, so it keeps no backup.
    if (!entry.keep.empty() &&
        (place.sameFile(entry.keep, entry.final) || place.holds(entry.keep, entry.original))) {
      failure.note(place.remove(entry.keep));
    }
    return failure.status();
  }

  // A file that the run reads, moved to a name of the set while it ran: replacing it there
  // would lose its data. In place, the input that the entry replaces is no such file.
  bool isInput(const FileIdentity& identity, const JournalEntry& entry) const {
    if (entry.original.known() && identity == entry.original) return false;
    return std::find(inputs_.begin(), inputs_.end(), identity) != inputs_.end();
  }

  static Error inputAtName(const Place& place, const JournalEntry& entry) {
    return fileError("cannot replace " + quote(place.shown(entry.final)) +
                     ": it is one of the files that the run reads");
  }

  // Puts the new file of `entry` under its final name; the earlier file, if any, stays
  // reachable at `temp` (exchanged) or at `aside` (a second link, where names cannot be
  // exchanged). In place, the earlier file must be the one that was read.
  Status placeNew(const Place& place, const JournalEntry& entry, const LiveEntry* live) const {
    if (place.holds(entry.final, entry.identity)) return {};  // placed before
    if (!place.holds(entry.temp, entry.identity)) {
      return place.failure("replace", entry.final, ENOENT);  // the new file is gone
    }
    const int fd = place.folder().fd();
    const bool checked = entry.original.known();
    const bool regularOnly = live != nullptr && live->regularOnly;
    if (const auto existing = place.status(entry.final)) {
      // Written to since the run looked at it: it is no longer the file the run may displace.
      if (live != nullptr && live->read && !sameContents(*existing, *live->read)) {
        return place.changed(entry.final);
      }
      if (renameat2(fd, entry.temp.c_str(), fd, entry.final.c_str(), RENAME_EXCHANGE) == 0) {
        // What the exchange displaced is known only now: a folder, or for a picture anything
        // but a file, that took the name meanwhile gets it back, and so does a file that another
        // program put at a name that was read.
        const auto displaced = place.status(entry.temp);
        std::optional<Error> refused;
        if (displaced && S_ISDIR(displaced->st_mode)) {
          refused = place.failure("replace", entry.final, EISDIR);
        } else if (regularOnly && displaced && !S_ISREG(displaced->st_mode)) {
          refused = fileError("cannot replace " + quote(place.shown(entry.final)) +
                              ": not a regular file");
        } else if (checked && !place.holds(entry.temp, entry.original)) {
          refused = place.changed(entry.final);
        } else if (displaced && isInput(identityOf(*displaced), entry)) {
          refused = inputAtName(place, entry);
        }
        if (!refused) return {};
        place.rename(entry.temp, entry.final, RENAME_EXCHANGE);
        return *refused;
      }
      if (!renameFlagsUnsupported(errno)) return place.failure("replace", entry.final, errno);
      if (!place.link(entry.final, entry.aside) &&
          !(errno == EEXIST && place.sameFile(entry.aside, entry.final))) {
        return fileError("cannot keep " + quote(place.shown(entry.final)) +
                         " restorable, so nothing was replaced: " + std::strerror(errno));
      }
      if (checked && !place.holds(entry.aside, entry.original)) {
        place.remove(entry.aside);
        return place.changed(entry.final);
      }
      if (const auto aside = place.status(entry.aside);
          aside && isInput(identityOf(*aside), entry)) {
        place.remove(entry.aside);
        return inputAtName(place, entry);
      }
      if (renameat(fd, entry.temp.c_str(), fd, entry.final.c_str()) == 0) return {};
      return place.failure("replace", entry.final, errno);
    }
    if (checked) return place.changed(entry.final);  // the file that was read is gone
    if (renameat2(fd, entry.temp.c_str(), fd, entry.final.c_str(), RENAME_NOREPLACE) == 0) {
      return {};
    }
    if (!renameFlagsUnsupported(errno)) return place.failure("replace", entry.final, errno);
    if (renameat(fd, entry.temp.c_str(), fd, entry.final.c_str()) == 0) return {};
    return place.failure("replace", entry.final, errno);
  }

  // The file of a removal goes aside, to be removed once the set is whole. A folder at its name
  // is no file of a run's, and stays.
  Status setAside(const Place& place, const JournalEntry& entry) const {
    const auto existing = place.status(entry.final);
    if (!existing || S_ISDIR(existing->st_mode) || place.exists(entry.aside)) return {};
    // Another file that took the name meanwhile is not the one the run meant to remove.
    if (identityOf(*existing) != entry.original || isInput(identityOf(*existing), entry)) return {};
    const int fd = place.folder().fd();
    if (renameat2(fd, entry.final.c_str(), fd, entry.aside.c_str(), RENAME_NOREPLACE) != 0 &&
        !(renameFlagsUnsupported(errno) &&
          renameat(fd, entry.final.c_str(), fd, entry.aside.c_str()) == 0)) {
      return place.failure("remove", entry.final, errno);
    }
    // The name may have changed hands between the look and the rename; under the set-aside name,
    // which is this run's alone, what was moved can be told for sure.
    if (place.holds(entry.aside, entry.original)) return {};
    if (const Status looked = place.lookups(); !looked.ok()) return looked;
    return place.rename(entry.aside, entry.final, RENAME_NOREPLACE);
  }

  // Never over an existing name: a kept file must not replace another.
  static Status keep(const Place& place, const std::string& from, const std::string& to) {
    const int fd = place.folder().fd();
    if (renameat2(fd, from.c_str(), fd, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (!renameFlagsUnsupported(errno)) {
      return place.failure("keep the earlier file as", to, errno);
    }
    if (!place.link(from, to)) return place.failure("keep the earlier file as", to, errno);
    return place.remove(from);
  }

  Place place(std::size_t i) const {
    const JournalEntry& entry = journal_.entries[i];
    return Place(*folders_[i], i < live_.size() ? live_[i].shown : std::string(), entry.final);
  }

  const Journal& journal_;
  std::vector<const Folder*> folders_;
  std::vector<LiveEntry> live_;
  std::vector<FileIdentity> inputs_;
};

bool hasPrefix(const std::string& name, std::string_view prefix) {
  return name.size() >= prefix.size() && name.compare(0, prefix.size(), prefix) == 0;
}
bool hasSuffix(const std::string& name, std::string_view suffix) {
  return name.size() >= suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Temporary names that outlived their run. An output placed alone is locked by its run while
// that lives, so one whose lock can be taken is abandoned. A journal being written has no other
// name, and only a run that holds the folder's lock writes one: such names are removed only by
// a run that holds that lock itself (`locked`).
void removeAbandoned(const Folder& folder, bool locked) {
  const int listed = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return;
  DIR* entries = fdopendir(listed);
  if (entries == nullptr) {
    ::close(listed);
    return;
  }
  const std::string journalSuffix = "." + std::string(kJournalRole);
  const std::string aloneSuffix = "." + std::string(kAloneRole);
  const std::size_t length = kTemporaryPrefix.size() + kTokenLength + journalSuffix.size();
  while (const dirent* entry = readdir(entries)) {
    const std::string name = entry->d_name;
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
  closedir(entries);
}

// The folder of a journal entry, opened again by a later run; nullptr if it is gone.
std::optional<Folder> reopenFolder(const JournalEntry& entry) {
  Result<Folder> folder = Folder::open(entry.folder);
  if (!folder.ok() || folder.value().identity() != entry.folderIdentity) return std::nullopt;
  return std::move(folder.value());
}

}  // namespace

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

Result<OutputSet> OutputSet::open(const Folder& home, const Request& request, Tell tell,
                                  const Folder* source) {
  OutputSet set(home, request, std::move(tell));
  std::vector<const Folder*> folders = {&home};
  if (source != nullptr && source->identity() != home.identity()) folders.push_back(source);
  // Always in the same order, so that two runs between the same two folders cannot each hold
  // one lock and wait for the other.
  std::sort(folders.begin(), folders.end(),
            [](const Folder* a, const Folder* b) { return a->identity() < b->identity(); });
  const auto mode = set.request_->dryRun ? FolderLock::Mode::kShared : FolderLock::Mode::kExclusive;
  for (const Folder* each : folders) {
    Result<FolderLock> locked = FolderLock::take(*each, mode, set.tell_);
    if (!locked.ok()) return locked.error();
    set.locks_.push_back(std::move(locked.value()));
  }
  for (const Folder* each : folders) {
    if (!set.request_->dryRun) {
      const Status repaired = set.repair(*each);
      if (!repaired.ok()) return repaired.error();
      continue;
    }
    const Result<std::optional<Journal>> found = readJournal(*each);
    if (!found.ok()) {
      set.notice(found.error());
    } else if (found.value()) {
      set.notice(fileError(unfinishedReplacement(*each) +
                           "; a run without --dry-run finishes or undoes it"));
    }
  }
  return set;
}

OutputSet::OutputSet(OutputSet&& other) noexcept
    : home_(other.home_),
      request_(other.request_),
      tell_(std::move(other.tell_)),
      locks_(std::move(other.locks_)),
      targets_(std::move(other.targets_)),
      inputs_(std::move(other.inputs_)),
      outputs_(std::move(other.outputs_)),
      named_(std::move(other.named_)),
      done_(other.done_),
      journalWritten_(other.journalWritten_),
      repaired_(other.repaired_),
      journal_(std::move(other.journal_)),
      problem_(std::move(other.problem_)) {
  other.done_ = true;
}

OutputSet::~OutputSet() {
  if (!done_) discard();
}

void OutputSet::notice(const Status& status) {
  if (!status.ok() && !problem_) problem_ = status.error();
}

std::vector<const Folder*> OutputSet::entryFolders() const {
  std::vector<const Folder*> folders;
  for (const OutputTarget& target : targets_) folders.push_back(target.folder);
  return folders;
}

Status OutputSet::flushFolders() const {
  std::vector<FileIdentity> flushed;
  for (const OutputTarget& target : targets_) {
    const FileIdentity identity = target.folder->identity();
    if (std::find(flushed.begin(), flushed.end(), identity) != flushed.end()) continue;
    flushed.push_back(identity);
    if (fsync(target.folder->fd()) != 0) return systemError("write", target.folder->path(), errno);
  }
  return {};
}

Status OutputSet::repair(const Folder& folder) {
  removeAbandoned(folder, true);
  const Result<std::optional<Journal>> found = readJournal(folder);
  if (!found.ok()) return found.error();
  if (!found.value()) return {};
  const Journal& journal = *found.value();

  // Entries elsewhere are found again by their folder's path and identity.
  std::vector<std::optional<Folder>> elsewhere(journal.entries.size());
  std::vector<const Folder*> folders;
  for (std::size_t i = 0; i < journal.entries.size(); ++i) {
    const JournalEntry& entry = journal.entries[i];
    if (!entry.folder.empty()) elsewhere[i] = reopenFolder(entry);
    folders.push_back(entry.folder.empty() ? &folder : elsewhere[i] ? &*elsewhere[i] : nullptr);
  }
  const Switch names(journal, folders);
  std::vector<std::string> unreachable;
  for (std::size_t i = 0; i < journal.entries.size(); ++i) {
    if (folders[i] != nullptr) continue;
    unreachable.push_back("cannot reach " + quote(journal.entries[i].folder) + " to settle " +
                          quote(journal.entries[i].final) +
                          " there: the folder was moved or removed since the run");
  }
  warn(unreachable);
  std::string outcome;
  {
    const SignalDeferral deferral;
    const Result<bool> complete = names.complete();
    if (!complete.ok()) return complete.error();
    Status status;
    if (complete.value()) {
      status = names.linkKept();
      if (status.ok()) status = names.placeAll();
      std::vector<std::string> moved;
      if (status.ok()) status = names.settle(&moved);
      warn(moved);
      outcome = "finished the replacement that an interrupted run had begun";
    } else {
      status = names.undo();
      outcome = "undid the unfinished replacement of an interrupted run";
    }
    if (!status.ok()) return status;
    names.removeTemporaries(folder);
    const Status removed = removeJournal(folder);
    if (!removed.ok()) return removed;
  }
  repaired_ = true;
  if (tell_) tell_("warning: " + outcome + " in " + quote(folder.path()));
  return {};
}

OutputTarget cutRecordTarget(const Folder& folder) {
  OutputTarget target;
  target.folder = &folder;
  target.final = kCutRecordName;
  target.cutRecord = true;
  return target;
}

Status OutputSet::create(const std::vector<OutputTarget>& targets) {
  targets_ = targets;
  for (OutputTarget& target : targets_) {
    if (target.shown.empty()) target.shown = target.folder->displayName(target.final);
    // What a removal takes away is the file there now, not one that takes the name later.
    if (target.removal && !target.original.known()) {
      const auto there = Place(*target.folder).status(target.final);
      if (there && !S_ISDIR(there->st_mode)) target.original = identityOf(*there);
    }
  }
  if (const Status planned = planCutRecord(); !planned.ok()) return planned;
  // What would make the end of a run fail, found before any copying. A dry run only notes it,
  // unless it concerns a file that a dry run writes too.
  for (const OutputTarget& target : targets_) {
    if (target.removal) continue;  // whatever is there goes, or stays if it is a folder
    const Folder& folder = *target.folder;
    Status status = folder.checkNameLength(target.final);
    if (!status.ok()) status = systemError("create", target.shown, ENAMETOOLONG);
    if (status.ok() && !target.keep.empty()) status = folder.checkNameLength(target.keep);
    const auto existing = Place(folder).status(target.final);
    if (status.ok() && existing && S_ISDIR(existing->st_mode)) {
      status = systemError("replace", target.shown, EISDIR);
    }
    // Replacing a device, a FIFO or a symbolic link is never what a picture is for.
    if (status.ok() && target.picture && existing && !S_ISREG(existing->st_mode)) {
      status = fileError("cannot replace " + quote(target.shown) + ": not a regular file");
    }
    if (!request_->dryRun || target.picture) {
      if (!status.ok()) return status;
    } else {
      notice(status);
    }
  }
  if (request_->dryRun && !targets_.empty() &&
      faccessat(home_->fd(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
    notice(systemError("create", targets_.front().shown, errno));
  }

  // A token whose names are all free; another run cannot take those in a folder whose lock
  // this run holds, and the random part keeps them apart elsewhere.
  const auto roleOf = [this](std::size_t i) {
    return request_->dryRun ? std::string(kAloneRole) : std::to_string(i);
  };
  for (int attempt = 0; attempt < kTokenAttempts && journal_.token.empty(); ++attempt) {
    const std::string token = randomToken();
    bool free = !Place(*home_).exists(temporaryName(token, kJournalRole));
    for (std::size_t i = 0; i < targets_.size() && free; ++i) {
      const Place place(*targets_[i].folder);
      free = !place.exists(temporaryName(token, roleOf(i))) &&
             !place.exists(temporaryName(token, roleOf(i) + ".old"));
    }
    if (free) journal_.token = token;
  }
  if (journal_.token.empty() && !targets_.empty()) {
    return systemError("create", targets_.front().shown, EEXIST);
  }
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    const OutputTarget& target = targets_[i];
    JournalEntry entry;
    if (target.folder->identity() != home_->identity()) {
      const Result<std::string> path = target.folder->absolutePath();
      if (!path.ok()) return path.error();
      entry.folder = path.value();
      entry.folderIdentity = target.folder->identity();
    }
    entry.final = target.final;
    entry.temp = temporaryName(journal_.token, roleOf(i));
    entry.aside = temporaryName(journal_.token, roleOf(i) + ".old");
    entry.keep = target.keep;
    entry.original = target.original;
    entry.removal = target.removal;
    journal_.entries.push_back(std::move(entry));
  }

  // Unnamed files vanish by themselves if the run dies, even by SIGKILL. Where a file system
  // has none, outputs are named from the start: in a real run under a journal that lets the
  // next run remove them, in a dry run under a lock that shows while their run lives.
  std::vector<int> descriptors;
  bool anyNamed = false;
  for (const OutputTarget& target : targets_) {
    int fd = -1;
    if ((!request_->dryRun || target.picture) && !target.removal && target.linked.empty()) {
      fd = ::openat(target.folder->fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kNewFileMode);
      if (fd < 0 && !unnamedFilesUnsupported(errno)) {
        const int error = errno;
        for (const int opened : descriptors) ::close(opened);
        return systemError("create", target.shown, error);
      }
      anyNamed = anyNamed || fd < 0;
    }
    named_.push_back(fd < 0 && (!request_->dryRun || target.picture) && !target.removal &&
                     target.linked.empty());
    descriptors.push_back(fd);
  }
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    outputs_.emplace_back(targets_[i].shown, FileDescriptor(descriptors[i]));
  }
  if (anyNamed && !request_->dryRun) {
    const Status written = writeJournal(*home_, journal_, false, request_->sync);
    if (!written.ok()) return written;
    journalWritten_ = true;
  }
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    if (!named_[i]) continue;
    const Folder& folder = *targets_[i].folder;
    const int fd = ::openat(folder.fd(), journal_.entries[i].temp.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
    if (fd < 0) {
      named_[i] = false;  // nothing of ours to remove there
      return systemError("create", outputs_[i].name(), errno);
    }
    outputs_[i].fd_ = FileDescriptor(fd);
  }
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    if (!targets_[i].picture) continue;
    if (request_->dryRun) flock(outputs_[i].fd(), LOCK_EX);  // held until the run ends
    // What a dry run killed while placing its picture left there.
    removeAbandoned(*targets_[i].folder, false);
  }
  return {};
}

void OutputSet::warn(const std::vector<std::string>& lines) const {
  for (const std::string& line : lines) {
    if (tell_) tell_("warning: " + line);
  }
}

void OutputSet::discard() {
  done_ = true;
  for (OutputFile& output : outputs_) output.fd_.close();
  for (std::size_t i = 0; i < named_.size(); ++i) {
    if (named_[i]) Place(*targets_[i].folder).remove(journal_.entries[i].temp);
  }
  if (journalWritten_) removeJournal(*home_);
}

Status OutputSet::commit() {
  // Whatever fails from here on, the destructor has nothing left to remove.
  if (request_->dryRun) return commitAlone();
  return commitJournaled();
}

Status OutputSet::commitJournaled() {
  if (const Status recorded = writeCutRecord(); !recorded.ok()) return recorded;
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    OutputFile& output = outputs_[i];
    if (targets_[i].removal) continue;
    if (!targets_[i].linked.empty()) {
      const Status checked = checkLinked(i);
      if (!checked.ok()) return checked;
    } else {
      struct stat status {};
      if (request_->sync && fsync(output.fd()) != 0)
        return systemError("write", output.name(), errno);
      if (fstat(output.fd(), &status) != 0) return systemError("write", output.name(), errno);
      journal_.entries[i].identity = identityOf(status);
    }
    // Names would be exchanged with a folder as readily as with a file.
    const auto existing = Place(*targets_[i].folder).status(targets_[i].final);
    if (existing && S_ISDIR(existing->st_mode)) {
      return systemError("replace", output.name(), EISDIR);
    }
  }

  SignalDeferral deferral;
  journal_.state = Journal::State::kSwitch;
  Status status = writeJournal(*home_, journal_, journalWritten_, request_->sync);
  if (!status.ok()) return status;
  journalWritten_ = true;
  // A file in another folder is named before those here, so that a later run that cannot reach
  // that folder can still tell from the others whether it was.
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    if (!journal_.entries[i].folder.empty()) order.push_back(i);
  }
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    if (journal_.entries[i].folder.empty()) order.push_back(i);
  }
  for (const std::size_t i : order) {
    if (!status.ok()) break;
    OutputFile& output = outputs_[i];
    if (targets_[i].removal) continue;
    if (!targets_[i].linked.empty()) {
      status = linkExisting(i);
      continue;
    }
    if (!named_[i] && !linkOpenFile(output.fd(), *targets_[i].folder, journal_.entries[i].temp)) {
      status = systemError("write", output.name(), errno);
    }
    if (status.ok()) named_[i] = true;
    if (status.ok() && output.fd_.close() != 0) status = systemError("write", output.name(), errno);
  }
  if (status.ok() && deferral.signalPending()) {
    // Asked to stop before any name changed: stop with nothing changed.
    status = fileError("interrupted");
  }
  std::vector<LiveEntry> live;
  for (const OutputTarget& target : targets_)
    live.push_back({target.shown, target.picture, target.read});
  const Switch names(journal_, entryFolders(), std::move(live), inputs_);
  if (status.ok()) status = names.linkKept();
  if (status.ok()) status = names.placeAll();
  // A set that cannot be made durable is put back, as after any other failure.
  if (status.ok() && request_->sync) status = flushFolders();
  done_ = true;
  if (!status.ok()) {
    if (names.undo().ok()) {
      names.removeTemporaries(*home_);
      removeJournal(*home_);
      return status;
    }
    // What cannot be undone now stays in the journal, for the next run to undo.
    return fileError(status.error().message + "; some files are replaced, and the next run in " +
                     quote(home_->path()) + " puts the earlier ones back");
  }

  // Every new file is in place: the run has done its work. What is left to tidy stays in the
  // journal, which the next run in the folder finishes.
  std::vector<std::string> moved;
  status = names.settle(&moved);
  if (status.ok()) status = removeJournal(*home_);
  if (!status.ok()) {
    moved.push_back(status.error().message + "; the next run in " + quote(home_->path()) +
                    " tidies up");
  }
  if (deferral.absorb()) moved.push_back("asked to stop once the files had changed: they stay");
  warn(moved);
  return {};
}

// Reads the record of cuts under the set's lock: the cuts still in the folder stay recorded,
// but for those that the set removes; with nothing left to record, the record goes.
Status OutputSet::planCutRecord() {
  const auto record = std::find_if(targets_.begin(), targets_.end(),
                                   [](const OutputTarget& target) { return target.cutRecord; });
  if (record == targets_.end()) return {};
  const Result<std::optional<FoundCutRecord>> found = readCutRecord(*record->folder);
  if (!found.ok()) return found.error();
  bool cuts = false;
  for (const OutputTarget& target : targets_) {
    cuts = cuts || target.recordAs == OutputTarget::RecordAs::kCut;
  }
  if (found.value()) {
    record->original = found.value()->identity;
    const Result<CutRecord> there = cutsStillThere(*record->folder, found.value()->cuts);
    if (!there.ok()) return there.error();
    for (const RecordedCut& cut : there.value()) {
      const bool removed =
          std::any_of(targets_.begin(), targets_.end(), [&](const OutputTarget& target) {
            return target.recordAs == OutputTarget::RecordAs::kRemovedCut &&
                   target.final == cut.name && target.original == cut.state.identity;
          });
      if (!removed) cutsKept_.push_back(cut);
    }
  }
  // Without a record there, such a removal finds nothing that is its own to remove.
  record->removal = !cuts && cutsKept_.empty();
  return {};
}

// The cuts as they take their names: the files' identities, sizes and modification times, which
// no name change alters.
Status OutputSet::writeCutRecord() {
  for (std::size_t r = 0; r < targets_.size(); ++r) {
    if (!targets_[r].cutRecord || targets_[r].removal) continue;
    CutRecord record = cutsKept_;
    for (std::size_t i = 0; i < targets_.size(); ++i) {
      if (targets_[i].recordAs != OutputTarget::RecordAs::kCut) continue;
      struct stat status {};
      if (fstat(outputs_[i].fd(), &status) != 0) {
        return systemError("write", outputs_[i].name(), errno);
      }
      record.push_back({targets_[i].final, stateOf(status)});
    }
    // Only a record that no one else may change is followed.
    if (fchmod(outputs_[r].fd(), kCutRecordMode) != 0) {
      return systemError("write", outputs_[r].name(), errno);
    }
    return writeAll(outputs_[r].fd(), encodeCutRecord(record), outputs_[r].name());
  }
  return {};
}

Status OutputSet::checkLinked(std::size_t i) {
  const OutputTarget& target = targets_[i];
  const Place place(*target.folder);
  const auto now = place.status(target.linked);
  if (!now || !S_ISREG(now->st_mode) || !sameState(*now, target.linkedState)) {
    return fileError(quote(place.shown(target.linked)) + " changed during the run");
  }
  if (request_->sync) {
    const FileDescriptor file(
        ::openat(target.folder->fd(), target.linked.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0 || fsync(file.get()) != 0) {
      return systemError("write", place.shown(target.linked), errno);
    }
  }
  journal_.entries[i].identity = identityOf(*now);
  return {};
}

Status OutputSet::linkExisting(std::size_t i) {
  const OutputTarget& target = targets_[i];
  const JournalEntry& entry = journal_.entries[i];
  const Place place(*target.folder);
  if (!place.link(target.linked, entry.temp)) {
    return place.failure("link", target.linked, errno);
  }
  named_[i] = true;
  // The name may have changed hands between the check and the link.
  if (!place.holds(entry.temp, entry.identity)) {
    return fileError(quote(place.shown(target.linked)) + " changed during the run");
  }
  return {};
}

// A dry run writes only pictures, each a whole file that one rename puts in place.
Status OutputSet::commitAlone() {
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    OutputFile& output = outputs_[i];
    if (output.discards()) continue;
    const Place place(*targets_[i].folder);
    const JournalEntry& entry = journal_.entries[i];
    if (request_->sync && fsync(output.fd()) != 0)
      return systemError("write", output.name(), errno);
    const auto existing = place.status(entry.final);
    if (existing && S_ISDIR(existing->st_mode)) {
      return systemError("replace", output.name(), EISDIR);
    }

    SignalDeferral deferral;
    if (!named_[i] && !linkOpenFile(output.fd(), place.folder(), entry.temp)) {
      return systemError("write", output.name(), errno);
    }
    named_[i] = true;
    // The lock stays with a second descriptor until the rename, so that no other run takes the
    // named file for an abandoned one.
    const FileDescriptor lockHolder(::fcntl(output.fd(), F_DUPFD_CLOEXEC, 0));
    if (lockHolder.get() < 0) return systemError("write", output.name(), errno);
    if (output.fd_.close() != 0) return systemError("write", output.name(), errno);
    if (deferral.signalPending()) return fileError("interrupted");
    if (renameat(place.folder().fd(), entry.temp.c_str(), place.folder().fd(),
                 entry.final.c_str()) != 0) {
      return systemError("replace", output.name(), errno);
    }
    named_[i] = false;
    if (deferral.absorb()) warn({"asked to stop once the picture had its name: it stays"});
    if (request_->sync && fsync(place.folder().fd()) != 0) {
      return systemError("write", place.folder().path(), errno);
    }
  }
  done_ = true;
  return {};
}

}  // namespace tazmel
