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

#include "signals.h"
#include "text.h"

namespace tazmel {
namespace {

constexpr mode_t kNewFileMode = 0666;  // narrowed by the user's umask, as for any new file
constexpr int kTokenLength = 8;
constexpr int kTokenAttempts = 100;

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

// The renames and removals of a replacement, all relative to the one open folder. They work
// from the journal alone, so that a later run can repeat them after a kill.
class Names {
 public:
  explicit Names(const Folder& folder) : folder_(folder) {}

  std::optional<struct stat> status(const std::string& name) const {
    struct stat status {};
    if (fstatat(folder_.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return {};
    return status;
  }
  bool exists(const std::string& name) const { return status(name).has_value(); }
  // True when `name` is the new file of `entry`.
  bool holdsNew(const std::string& name, const JournalEntry& entry) const {
    const auto found = status(name);
    return found && found->st_dev == entry.device && found->st_ino == entry.inode;
  }
  bool sameFile(const std::string& a, const std::string& b) const {
    const auto first = status(a), second = status(b);
    return first && second && first->st_dev == second->st_dev && first->st_ino == second->st_ino;
  }

  Error failure(const std::string& what, const std::string& name, int errorNumber) const {
    return systemError(what, folder_.displayName(name), errorNumber);
  }
  Status rename(const std::string& from, const std::string& to, unsigned flags) const {
    if (renameat2(folder_.fd(), from.c_str(), folder_.fd(), to.c_str(), flags) == 0) return {};
    return failure("replace", to, errno);
  }
  Status remove(const std::string& name) const {
    if (unlinkat(folder_.fd(), name.c_str(), 0) == 0 || errno == ENOENT) return {};
    return failure("remove", name, errno);
  }

  // Puts the new file of `entry` under its final name; the earlier file, if any, stays
  // reachable at `temp` (exchanged) or at `aside` (a second link, where names cannot be
  // exchanged).
  Status placeNew(const JournalEntry& entry) const {
    const int fd = folder_.fd();
    if (exists(entry.final)) {
      if (renameat2(fd, entry.temp.c_str(), fd, entry.final.c_str(), RENAME_EXCHANGE) == 0) {
        return {};
      }
      if (!renameFlagsUnsupported(errno)) return failure("replace", entry.final, errno);
      if (linkat(fd, entry.final.c_str(), fd, entry.aside.c_str(), 0) != 0 &&
          !(errno == EEXIST && sameFile(entry.aside, entry.final))) {
        return fileError("cannot keep " + quote(folder_.displayName(entry.final)) +
                         " restorable, so nothing was replaced: " + std::strerror(errno));
      }
      if (renameat(fd, entry.temp.c_str(), fd, entry.final.c_str()) == 0) return {};
      return failure("replace", entry.final, errno);
    }
    if (renameat2(fd, entry.temp.c_str(), fd, entry.final.c_str(), RENAME_NOREPLACE) == 0) {
      return {};
    }
    if (!renameFlagsUnsupported(errno)) return failure("replace", entry.final, errno);
    if (renameat(fd, entry.temp.c_str(), fd, entry.final.c_str()) == 0) return {};
    return failure("replace", entry.final, errno);
  }

  // Gives each earlier file that is to be kept its keep name as a second link, before any name
  // changes: a keep name taken meanwhile then stops the run with nothing replaced.
  Status linkKept(const Journal& journal) const {
    for (const JournalEntry& entry : journal.entries) {
      // Once the new file is in place, the earlier one is kept when the set settles.
      if (entry.keep.empty() || holdsNew(entry.final, entry)) continue;
      const std::string& earlier = entry.final;
      if (!exists(earlier) || sameFile(earlier, entry.keep)) continue;
      const int fd = folder_.fd();
      if (linkat(fd, earlier.c_str(), fd, entry.keep.c_str(), 0) == 0) continue;
      // Without hard links, the earlier file is renamed to its keep name at the end instead.
      if (errno != EEXIST) continue;
      return fileError("cannot keep " + quote(folder_.displayName(entry.final)) + " as " +
                       quote(folder_.displayName(entry.keep)) +
                       ", so nothing was replaced: " + std::strerror(EEXIST));
    }
    return {};
  }

  // Every new file under its final name; stops at the first that cannot be placed.
  Status placeAll(const Journal& journal) const {
    for (const JournalEntry& entry : journal.entries) {
      if (!holdsNew(entry.temp, entry)) continue;  // placed before
      const Status placed = placeNew(entry);
      if (!placed.ok()) return placed;
    }
    return {};
  }

  // Once every new file is in place: the earlier ones go to their keep names, or away. An
  // earlier file may have two names, when a run was killed between making the second link
  // and an exchange. A keep name that another file took meanwhile gets a number appended;
  // `moved` says where such a file went.
  Status settle(const Journal& journal, std::vector<std::string>* moved = nullptr) const {
    Status first;
    const auto note = [&](Status status) {
      if (first.ok() && !status.ok()) first = std::move(status);
    };
    for (const JournalEntry& entry : journal.entries) {
      const bool exchanged = exists(entry.temp) && !holdsNew(entry.temp, entry);
      const std::string& earlier = exchanged ? entry.temp : entry.aside;
      if (!exists(earlier)) continue;
      const bool keptAlready = !entry.keep.empty() && sameFile(earlier, entry.keep);
      if (entry.keep.empty() || keptAlready) {
        note(remove(earlier));
      } else {
        std::string keepName = entry.keep;
        for (int n = 1; exists(keepName) && n < kTokenAttempts; ++n) {
          keepName = entry.keep + "." + std::to_string(n);
        }
        if (keepName != entry.keep && moved != nullptr) {
          moved->push_back("kept " + quote(folder_.displayName(entry.final)) + " as " +
                           quote(folder_.displayName(keepName)) + ": " +
                           quote(folder_.displayName(entry.keep)) + " was taken during the run");
        }
        note(keep(earlier, keepName));
      }
      if (exchanged) note(remove(entry.aside));
    }
    return first;
  }

  // Puts back every earlier file and removes every new one, as far as the folder allows.
  Status undo(const Journal& journal) const {
    Status first;
    const auto note = [&](Status status) {
      if (first.ok() && !status.ok()) first = std::move(status);
    };
    for (auto entry = journal.entries.rbegin(); entry != journal.entries.rend(); ++entry) {
      if (holdsNew(entry->final, *entry)) {
        if (exists(entry->temp) && !holdsNew(entry->temp, *entry)) {
          note(rename(entry->temp, entry->final, RENAME_EXCHANGE));
        } else if (exists(entry->aside)) {
          note(rename(entry->aside, entry->final, 0));
        } else {
          note(remove(entry->final));
        }
      }
      if (holdsNew(entry->temp, *entry)) note(remove(entry->temp));
      if (sameFile(entry->aside, entry->final)) note(remove(entry->aside));
      if (!entry->keep.empty() && sameFile(entry->keep, entry->final)) note(remove(entry->keep));
    }
    return first;
  }

  void removeTemporaries(const Journal& journal) const {
    for (const JournalEntry& entry : journal.entries) {
      const auto found = status(entry.temp);
      if (found && S_ISREG(found->st_mode)) remove(entry.temp);
    }
    remove(temporaryName(journal.token, "j"));
  }

 private:
  // Never over an existing name: a kept file must not replace another.
  Status keep(const std::string& from, const std::string& to) const {
    const int fd = folder_.fd();
    if (renameat2(fd, from.c_str(), fd, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (!renameFlagsUnsupported(errno)) return failure("keep the earlier file as", to, errno);
    if (linkat(fd, from.c_str(), fd, to.c_str(), 0) != 0) {
      return failure("keep the earlier file as", to, errno);
    }
    return remove(from);
  }

  const Folder& folder_;
};

// Gives an unnamed file a name; without the right to link by descriptor, through /proc.
bool linkUnnamed(int fd, const Folder& folder, const std::string& name) {
  if (linkat(fd, "", folder.fd(), name.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return false;
  const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, procPath.c_str(), folder.fd(), name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

constexpr std::string_view kPictureRole = "new";

// A picture's temporary name outlives its run only if the run was killed between naming the
// file and renaming it. Its run holds a lock on it while alive: one that can be taken is
// abandoned.
void removeAbandonedPictures(const Folder& folder) {
  const int listed = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return;
  DIR* entries = fdopendir(listed);
  if (entries == nullptr) {
    ::close(listed);
    return;
  }
  const std::string suffix = "." + std::string(kPictureRole);
  while (const dirent* entry = readdir(entries)) {
    const std::string name = entry->d_name;
    if (name.rfind(kTemporaryPrefix, 0) != 0 || name.size() < suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    const FileDescriptor file(
        ::openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (file.get() >= 0 && fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode) &&
        flock(file.get(), LOCK_EX | LOCK_NB) == 0) {
      unlinkat(folder.fd(), name.c_str(), 0);
    }
  }
  closedir(entries);
}

}  // namespace

Result<OutputSet> OutputSet::open(const Folder& folder, OutputSetOptions options,
                                  const Folder* source) {
  OutputSet set(folder, std::move(options));
  std::vector<const Folder*> folders = {&folder};
  if (source != nullptr && source->identity() != folder.identity()) folders.push_back(source);
  // Always in the same order, so that two runs between the same two folders cannot each hold
  // one lock and wait for the other.
  std::sort(folders.begin(), folders.end(),
            [](const Folder* a, const Folder* b) { return a->identity() < b->identity(); });
  for (const Folder* each : folders) {
    const Status locked = set.lock(*each);
    if (!locked.ok()) return locked.error();
  }
  for (const Folder* each : folders) {
    const Status status = set.options_.dryRun ? refuseUnrepaired(*each) : set.repair(*each);
    if (!status.ok()) return status.error();
  }
  return set;
}

OutputSet::OutputSet(OutputSet&& other) noexcept
    : folder_(other.folder_),
      options_(std::move(other.options_)),
      locked_(std::move(other.locked_)),
      named_(other.named_),
      done_(other.done_),
      outputs_(std::move(other.outputs_)),
      journal_(std::move(other.journal_)) {
  other.locked_.clear();
  other.done_ = true;
}

OutputSet::~OutputSet() {
  if (!done_) discard();
  for (const Folder* folder : locked_) flock(folder->fd(), LOCK_UN);
}

Status OutputSet::lock(const Folder& folder) {
  if (flock(folder.fd(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return systemError("lock", folder.path(), errno);
    if (options_.tell) {
      options_.tell("waiting for another run in " + quote(folder.path()) + " to finish");
    }
    while (flock(folder.fd(), LOCK_EX) != 0) {
      if (errno != EINTR) return systemError("lock", folder.path(), errno);
    }
  }
  locked_.push_back(&folder);
  return {};
}

Status OutputSet::repair(const Folder& folder) {
  removeAbandonedPictures(folder);
  const Result<JournalFound> found = readJournal(folder);
  if (!found.ok()) return found.error();
  if (!found.value().present) return {};

  const Names names(folder);
  std::string outcome;
  {
    const SignalDeferral deferral;
    const std::optional<Journal>& journal = found.value().journal;
    if (!journal) {
      outcome = "removed the cut-short journal of an interrupted run";
    } else {
      bool complete = journal->state == Journal::State::kSwitch;
      for (const JournalEntry& entry : journal->entries) {
        if (!names.holdsNew(entry.temp, entry) && !names.holdsNew(entry.final, entry)) {
          complete = false;
        }
      }
      Status status;
      if (complete) {
        status = names.linkKept(*journal);
        if (status.ok()) status = names.placeAll(*journal);
        std::vector<std::string> moved;
        if (status.ok()) status = names.settle(*journal, &moved);
        warn(moved);
        outcome = "finished the replacement that an interrupted run had begun";
      } else {
        status = names.undo(*journal);
        outcome = "undid the unfinished replacement of an interrupted run";
      }
      if (!status.ok()) return status;
      names.removeTemporaries(*journal);
    }
    const Status removed = removeJournal(folder);
    if (!removed.ok()) return removed;
  }
  if (options_.tell) options_.tell("warning: " + outcome + " in " + quote(folder.path()));
  return {};
}

Status OutputSet::refuseUnrepaired(const Folder& folder) {
  const Result<JournalFound> found = readJournal(folder);
  if (!found.ok()) return found.error();
  if (!found.value().present) return {};
  return fileError("an interrupted run left an unfinished replacement in " + quote(folder.path()) +
                   "; a run without --dry-run finishes or undoes it");
}

Status OutputSet::create(const std::vector<std::string>& finals,
                         const std::vector<std::string>& keeps) {
  for (std::size_t i = 0; i < finals.size(); ++i) {
    Status status = folder_->checkNameLength(finals[i]);
    if (status.ok() && i < keeps.size()) status = folder_->checkNameLength(keeps[i]);
    if (!status.ok()) return status;
  }
  // What would make the end of a run fail, found before any copying.
  const Names names(*folder_);
  for (const std::string& final : finals) {
    const auto existing = names.status(final);
    if (existing && S_ISDIR(existing->st_mode)) {
      return systemError("replace", folder_->displayName(final), EISDIR);
    }
  }
  if (options_.dryRun) {
    if (faccessat(folder_->fd(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
      return systemError("create", folder_->displayName(finals[0]), errno);
    }
    done_ = true;
    for (const std::string& final : finals) {
      outputs_.emplace_back(folder_->displayName(final), FileDescriptor());
    }
    return {};
  }

  // A token whose names are all free; another run cannot take them while the lock is held.
  for (int attempt = 0; attempt < kTokenAttempts && journal_.token.empty(); ++attempt) {
    const std::string token = randomToken();
    bool free = !names.exists(temporaryName(token, "j"));
    for (std::size_t i = 0; i < finals.size() && free; ++i) {
      free = !names.exists(temporaryName(token, std::to_string(i))) &&
             !names.exists(temporaryName(token, std::to_string(i) + ".old"));
    }
    if (free) journal_.token = token;
  }
  if (journal_.token.empty()) return systemError("create", folder_->displayName(finals[0]), EEXIST);
  for (std::size_t i = 0; i < finals.size(); ++i) {
    JournalEntry entry;
    entry.final = finals[i];
    entry.temp = temporaryName(journal_.token, std::to_string(i));
    entry.aside = temporaryName(journal_.token, std::to_string(i) + ".old");
    if (i < keeps.size()) entry.keep = keeps[i];
    journal_.entries.push_back(std::move(entry));
  }

  // Unnamed files vanish by themselves if the run dies, even by SIGKILL. Where the file
  // system has none, the outputs are named from the start, under a journal that lets the
  // next run remove them.
  for (const JournalEntry& entry : journal_.entries) {
    const std::string shown = folder_->displayName(entry.final);
    int fd = -1;
    if (!named_) {
      fd = ::openat(folder_->fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kNewFileMode);
      if (fd < 0 && !unnamedFilesUnsupported(errno)) return systemError("create", shown, errno);
      if (fd < 0 && outputs_.empty()) {
        named_ = true;
        const Status written = writeJournal(*folder_, journal_, false, options_.sync);
        if (!written.ok()) return written;
      }
    }
    if (named_) {
      fd = ::openat(folder_->fd(), entry.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    kNewFileMode);
    }
    if (fd < 0) return systemError("create", shown, errno);
    outputs_.emplace_back(shown, FileDescriptor(fd));
  }
  return {};
}

void OutputSet::warn(const std::vector<std::string>& lines) const {
  for (const std::string& line : lines) {
    if (options_.tell) options_.tell("warning: " + line);
  }
}

void OutputSet::discard() {
  done_ = true;
  for (OutputFile& output : outputs_) output.fd_.close();
  if (named_) {
    Names(*folder_).removeTemporaries(journal_);
    removeJournal(*folder_);
  }
}

Status OutputSet::commit() {
  if (options_.dryRun) return {};
  const Names names(*folder_);
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    OutputFile& output = outputs_[i];
    struct stat status {};
    if (options_.sync && fsync(output.fd()) != 0) return systemError("write", output.name(), errno);
    if (fstat(output.fd(), &status) != 0) return systemError("write", output.name(), errno);
    journal_.entries[i].device = status.st_dev;
    journal_.entries[i].inode = status.st_ino;
    // Names would be exchanged with a folder as readily as with a file.
    const auto existing = names.status(journal_.entries[i].final);
    if (existing && S_ISDIR(existing->st_mode))
      return systemError("replace", output.name(), EISDIR);
  }

  const SignalDeferral deferral;
  journal_.state = Journal::State::kSwitch;
  Status status = writeJournal(*folder_, journal_, named_, options_.sync);
  if (!status.ok()) return status;
  for (std::size_t i = 0; i < outputs_.size() && status.ok(); ++i) {
    OutputFile& output = outputs_[i];
    if (!named_ && !linkUnnamed(output.fd(), *folder_, journal_.entries[i].temp)) {
      status = systemError("write", output.name(), errno);
    }
    if (status.ok() && output.fd_.close() != 0) status = systemError("write", output.name(), errno);
  }
  if (status.ok() && deferral.signalPending()) {
    // Asked to stop before any name changed: stop with nothing changed.
    status = fileError("interrupted");
  }
  if (status.ok()) status = names.linkKept(journal_);
  if (status.ok()) status = names.placeAll(journal_);
  if (!status.ok()) {
    // What cannot be undone now stays in the journal, for the next run to finish.
    done_ = true;
    if (names.undo(journal_).ok()) {
      names.removeTemporaries(journal_);
      removeJournal(*folder_);
    }
    return status;
  }

  done_ = true;
  if (options_.sync && fsync(folder_->fd()) != 0)
    return systemError("write", folder_->path(), errno);
  std::vector<std::string> moved;
  status = names.settle(journal_, &moved);
  warn(moved);
  if (status.ok()) status = removeJournal(*folder_);
  return status;
}

Result<StandaloneOutput> StandaloneOutput::create(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folderPath = slash == std::string::npos ? "."
                                 : slash == 0               ? "/"
                                                            : path.substr(0, slash);
  const std::string entry = slash == std::string::npos ? path : path.substr(slash + 1);
  if (entry.empty()) return systemError("create", path, EISDIR);
  Result<Folder> folder = Folder::open(folderPath);
  if (!folder.ok()) return systemError("create", path, ENOENT);
  const Status fits = folder.value().checkNameLength(entry);
  if (!fits.ok()) return fits.error();
  // Replacing a folder, a device, a FIFO or a symbolic link is never what a picture is for.
  const auto existing = Names(folder.value()).status(entry);
  if (existing && S_ISDIR(existing->st_mode)) return systemError("replace", path, EISDIR);
  if (existing && !S_ISREG(existing->st_mode)) {
    return fileError("cannot replace " + quote(path) + ": not a regular file");
  }
  const int fd = ::openat(folder.value().fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kNewFileMode);
  if (fd < 0) return systemError("create", path, errno);
  flock(fd, LOCK_EX);  // held until the run ends: see removeAbandonedPictures
  removeAbandonedPictures(folder.value());
  return StandaloneOutput(std::move(folder.value()), entry, OutputFile(path, FileDescriptor(fd)));
}

Status StandaloneOutput::commit(bool sync) {
  const std::string& shown = file_.name();
  if (sync && fsync(file_.fd()) != 0) return systemError("write", shown, errno);
  const Names names(folder_);
  const auto existing = names.status(entry_);
  if (existing && S_ISDIR(existing->st_mode)) return systemError("replace", shown, EISDIR);

  const SignalDeferral deferral;
  std::string temp;
  for (int attempt = 0; attempt < kTokenAttempts && temp.empty(); ++attempt) {
    const std::string candidate = temporaryName(randomToken(), kPictureRole);
    if (linkUnnamed(file_.fd(), folder_, candidate))
      temp = candidate;
    else if (errno != EEXIST)
      return systemError("write", shown, errno);
  }
  if (temp.empty()) return systemError("write", shown, EEXIST);
  if (file_.fd_.close() != 0 ||
      renameat(folder_.fd(), temp.c_str(), folder_.fd(), entry_.c_str()) != 0) {
    const int error = errno;
    names.remove(temp);
    return systemError("replace", shown, error);
  }
  if (sync && fsync(folder_.fd()) != 0) return systemError("write", folder_.path(), errno);
  return {};
}

}  // namespace tazmel
