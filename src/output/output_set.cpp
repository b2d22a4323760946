#include "output_set.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <random>

#include "abandoned.h"
#include "content_digest.h"
#include "name_switch.h"
#include "own_file.h"
#include "place.h"
#include "signals.h"
#include "text.h"

namespace tazmel {
namespace {

constexpr std::uint32_t kNewFileMode = 0666;  // narrowed by the user's umask, as for any new file
constexpr std::uint32_t kCutRecordMode = 0644;

std::string randomToken() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::uniform_int_distribution<int> pick(0, sizeof kAlphabet - 2);
  std::string token;
  for (int i = 0; i < kTokenLength; ++i) token += kAlphabet[pick(device)];
  return token;
}

template <class... Kinds>
struct Overloaded : Kinds... {
  using Kinds::operator()...;
};
template <class... Kinds>
Overloaded(Kinds...) -> Overloaded<Kinds...>;

// The one file at the target's name that the set may displace, where it knows it.
FileIdentity originalOf(const OutputTarget& target) {
  return std::visit(Overloaded{[](const NewCopy&) { return FileIdentity(); },
                               [](const Picture&) { return FileIdentity(); },
                               [](const InPlaceCut& cut) { return cut.original; },
                               [](const Removal& removal) { return removal.original; },
                               [](const PutBack& back) {
                                 return back.displaced ? back.displaced->identity : FileIdentity();
                               },
                               [](const RecordOfCuts& record) { return record.original; }},
                    target.kind);
}

// That file as the run looked at it, where it did.
std::optional<FileState> readOf(const OutputTarget& target) {
  if (const auto* cut = std::get_if<InPlaceCut>(&target.kind)) return cut->read;
  if (const auto* back = std::get_if<PutBack>(&target.kind)) return back->displaced;
  return std::nullopt;
}

bool isRemoval(const OutputTarget& target) {
  return std::holds_alternative<Removal>(target.kind);
}
bool isPicture(const OutputTarget& target) {
  return std::holds_alternative<Picture>(target.kind);
}
const PutBack* putBackOf(const OutputTarget& target) {
  return std::get_if<PutBack>(&target.kind);
}

}  // namespace

Result<OutputSet> OutputSet::open(const Folder& home, SetOptions options, Tell tell,
                                  const Folder* source) {
  OutputSet set(home, options, std::move(tell));
  std::vector<const Folder*> folders = {&home};
  // One lock a folder: a second would wait for the first, which this run holds.
  if (source != nullptr && source != &home && source->identity() != home.identity()) {
    folders.push_back(source);
  }
  // Always in the same order, so that two runs between the same two folders cannot each hold
  // one lock and wait for the other.
  std::sort(folders.begin(), folders.end(),
            [](const Folder* a, const Folder* b) { return a->identity() < b->identity(); });
  const auto mode = set.options_.dryRun ? FolderLock::Mode::kShared : FolderLock::Mode::kExclusive;
  for (const Folder* each : folders) {
    Result<FolderLock> locked = FolderLock::take(*each, mode, set.tell_);
    if (!locked.ok()) return locked.error();
    set.locks_.push_back(std::move(locked.value()));
  }
  for (const Folder* each : folders) {
    if (!set.options_.dryRun) {
      const Status repaired = set.repair(*each);
      if (!repaired.ok()) return repaired.error();
      continue;
    }
    const Result<std::optional<Journal>> found = readJournal(*each);
    if (!found.ok()) {
      set.notice(found.error());
    } else if (!found.value()) {
      set.nameOrphans(*each, SecondNames::kLeave);
    } else {
      const Result<bool> tidying = onlyTidyingLeft(*each, *found.value());
      if (!tidying.ok()) {
        set.notice(tidying.error());
      } else {
        const Error unsettled =
            fileError(unfinishedReplacement(*each, tidying.value()) +
                      (tidying.value() ? "; a run without --dry-run tidies up"
                                       : "; a run without --dry-run finishes or undoes it"));
        set.notice(unsettled);
        if (!set.unsettled_) set.unsettled_ = unsettled;
      }
    }
  }
  return set;
}

OutputSet::OutputSet(OutputSet&& other) noexcept
    : home_(other.home_),
      options_(other.options_),
      tell_(std::move(other.tell_)),
      locks_(std::move(other.locks_)),
      targets_(std::move(other.targets_)),
      inputs_(std::move(other.inputs_)),
      outputs_(std::move(other.outputs_)),
      named_(std::move(other.named_)),
      done_(other.done_),
      journalWritten_(other.journalWritten_),
      leftChanges_(other.leftChanges_),
      repaired_(std::move(other.repaired_)),
      journal_(std::move(other.journal_)),
      problem_(std::move(other.problem_)),
      unsettled_(std::move(other.unsettled_)) {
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
    if (const int error = target.folder->flush()) {
      return systemError("write", target.folder->path(), error);
    }
  }
  return {};
}

Status OutputSet::repair(const Folder& folder) {
  removeAbandoned(folder, FolderLockHeld::kYes);
  const Result<std::optional<Journal>> found = readJournal(folder);
  if (!found.ok()) return found.error();
  if (!found.value()) {
    nameOrphans(folder, SecondNames::kRemove);
    return {};
  }
  const Journal& journal = *found.value();

  // Entries elsewhere are found again by their folder's path and identity.
  std::vector<std::optional<Folder>> elsewhere;
  const std::vector<const Folder*> folders = journalFolders(folder, journal, elsewhere);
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
  std::vector<std::string> kept;  // originals that another file's taking their name left aside
  Repair repair;
  repair.restore = journal.restore;
  {
    const SignalDeferral deferral;
    const Result<bool> finishable = names.canBeFinished();
    if (!finishable.ok()) return finishable.error();
    const Result<bool> tidyingOnly = names.onlyTidyingLeft();
    if (!tidyingOnly.ok()) return tidyingOnly.error();
    Status status;
    if (finishable.value()) {
      repair.finished = true;
      repair.tidyingOnly = tidyingOnly.value();
      status = names.linkKept();
      std::vector<std::string> left;
      if (status.ok()) status = names.placeAll(&left);
      warn(left);
      std::vector<std::string> moved;
      if (status.ok()) status = names.settle(&moved);
      warn(moved);
      const std::string what = journal.restore ? "restore" : "replacement";
      outcome = repair.tidyingOnly ? "tidied up what an earlier " + what + " had left"
                                   : "finished the " + what + " that an interrupted run had begun";
    } else {
      status = names.undo(&kept);
      outcome = "undid the unfinished replacement of an interrupted run";
    }
    if (!status.ok()) return status;
    names.removeTemporaries(folder);
    const Status removed = removeJournal(folder);
    if (!removed.ok()) return removed;
  }
  repaired_ = repair;
  if (tell_) tell_("warning: " + outcome + " in " + quote(folder.path()));
  warn(kept);
  return {};
}

OutputTarget cutRecordTarget(const Folder& folder) {
  return OutputTarget{&folder, std::string(kCutRecordName), {}, RecordOfCuts{}};
}

Status OutputSet::create(const std::vector<OutputTarget>& targets) {
  targets_ = targets;
  for (OutputTarget& target : targets_) {
    if (target.shown.empty()) target.shown = target.folder->displayName(target.final);
    // What a removal takes away is the file there now, not one that takes the name later.
    auto* removal = std::get_if<Removal>(&target.kind);
    if (removal != nullptr && !removal->original.known()) {
      const auto there = Place(*target.folder).status(target.final);
      if (there && !there->folder()) removal->original = there->identity;
    }
  }
  if (const Status planned = planCutRecord(); !planned.ok()) return planned;
  // What would make the end of a run fail, found before any copying. A dry run only notes it,
  // unless it concerns a file that a dry run writes too.
  for (const OutputTarget& target : targets_) {
    if (isRemoval(target)) continue;  // whatever is there goes, or stays if it is a folder
    const Folder& folder = *target.folder;
    Status status = folder.checkNameLength(target.final);
    if (!status.ok()) status = systemError("create", target.shown, ENAMETOOLONG);
    if (const auto* cut = std::get_if<InPlaceCut>(&target.kind); cut != nullptr && status.ok()) {
      status = folder.checkNameLength(cut->keep);
    }
    const auto existing = Place(folder).status(target.final);
    if (status.ok() && existing && existing->folder()) {
      status = systemError("replace", target.shown, EISDIR);
    }
    // Replacing a device, a FIFO or a symbolic link is never what a picture is for.
    if (status.ok() && isPicture(target) && existing && !existing->regular()) {
      status = fileError("cannot replace " + quote(target.shown) + ": not a regular file");
    }
    if (!options_.dryRun || isPicture(target)) {
      if (!status.ok()) return status;
    } else {
      notice(status);
    }
  }
  // A folder that this user may not write: the dry run and the real run name the same file.
  if (!targets_.empty()) {
    if (const int error = home_->checkWritable()) {
      const Error cannot = systemError("create", targets_.front().shown, error);
      if (!options_.dryRun) return cannot;
      notice(cannot);
    }
  }

  // A token whose names are all free; another run cannot take those in a folder whose lock
  // this run holds, and the random part keeps them apart elsewhere.
  const auto roleOf = [this](std::size_t i) {
    return options_.dryRun ? std::string(kAloneRole) : std::to_string(i);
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
  journal_.restore = options_.restore;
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
    if (const auto* cut = std::get_if<InPlaceCut>(&target.kind)) entry.keep = cut->keep;
    entry.original = originalOf(target);
    entry.removal = isRemoval(target);
    entry.held = JournalEntry::Held::kNothing;
    if (const auto held = Place(*target.folder).status(target.final); held && !held->folder()) {
      entry.held = JournalEntry::Held::kFile;
      entry.heldFile = stateOf(*held);
    }
    journal_.entries.push_back(std::move(entry));
  }

  // Unnamed files vanish by themselves if the run dies, even by SIGKILL. Where a file system
  // has none, outputs are named from the start: in a real run under a journal that lets the
  // next run remove them, in a dry run under a lock that shows while their run lives.
  std::vector<FileHandle> files;
  bool anyNamed = false;
  for (const OutputTarget& target : targets_) {
    FileHandle file;
    const bool written = (!options_.dryRun || isPicture(target)) && !isRemoval(target) &&
                         putBackOf(target) == nullptr;
    if (written) {
      const int error = target.folder->createUnnamed(kNewFileMode, file);
      if (error != 0 && error != EOPNOTSUPP) return systemError("create", target.shown, error);
    }
    named_.push_back(written && !file.valid());
    anyNamed = anyNamed || named_.back();
    files.push_back(std::move(file));
  }
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    outputs_.emplace_back(targets_[i].shown, std::move(files[i]));
  }
  if (anyNamed && !options_.dryRun) {
    const Status written = writeJournal(*home_, journal_, JournalWrite::kFirst, options_.sync);
    if (!written.ok()) return written;
    journalWritten_ = true;
  }
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    if (!named_[i]) continue;
    const Folder& folder = *targets_[i].folder;
    const int error = folder.createNew(journal_.entries[i].temp, kNewFileMode, outputs_[i].handle_);
    if (error != 0) {
      named_[i] = false;  // nothing of ours to remove there
      return systemError("create", outputs_[i].name(), error);
    }
  }
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    if (!isPicture(targets_[i])) continue;
    // Held until the run ends: no other run takes the picture's file for an abandoned one.
    if (options_.dryRun) outputs_[i].handle_.lock(LockMode::kExclusive, IfLocked::kReturn);
    // What a dry run killed while placing its picture left there.
    removeAbandoned(*targets_[i].folder, FolderLockHeld::kNo);
  }
  return {};
}

// A folder without a journal: the temporary names that a journal removed by hand left there go
// where nothing is lost (SecondNames::kRemove), and the others are named.
void OutputSet::nameOrphans(const Folder& folder, SecondNames secondNames) const {
  const std::vector<std::string> orphans = orphanedTemporaries(folder, secondNames);
  if (!orphans.empty()) warn({orphanNote(folder, orphans)});
}

void OutputSet::warn(const std::vector<std::string>& lines) const {
  for (const std::string& line : lines) {
    if (tell_) tell_("warning: " + line);
  }
}

void OutputSet::discard() {
  done_ = true;
  for (OutputFile& output : outputs_) output.handle_.close();
  for (std::size_t i = 0; i < named_.size(); ++i) {
    // Only tidying: a later run finds what is left.
    if (named_[i]) ignoreFailure(Place(*targets_[i].folder).remove(journal_.entries[i].temp));
  }
  if (journalWritten_) ignoreFailure(removeJournal(*home_));
}

Status OutputSet::commit() {
  // Whatever fails from here on, the destructor has nothing left to remove.
  if (options_.dryRun) return commitAlone();
  return commitJournaled();
}

Status OutputSet::commitJournaled() {
  if (const Status recorded = writeCutRecord(); !recorded.ok()) return recorded;
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    OutputFile& output = outputs_[i];
    if (isRemoval(targets_[i])) continue;
    if (putBackOf(targets_[i]) != nullptr) {
      const Status checked = checkLinked(i);
      if (!checked.ok()) return checked;
    } else {
      FileStatus status;
      int error = options_.sync ? output.handle_.flush() : 0;
      if (error == 0) error = output.handle_.status(status);
      if (error != 0) return systemError("write", output.name(), error);
      journal_.entries[i].identity = status.identity;
    }
    // Names would be exchanged with a folder as readily as with a file.
    const auto existing = Place(*targets_[i].folder).status(targets_[i].final);
    if (existing && existing->folder()) {
      return systemError("replace", output.name(), EISDIR);
    }
  }
  // A file that another program keeps from losing its name stops the run before any change.
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    if (const int error = targets_[i].folder->checkReplaceable(targets_[i].final)) {
      return systemError("replace", outputs_[i].name(), error);
    }
  }

  SignalDeferral deferral;
  journal_.state = Journal::State::kSwitch;
  Status status = writeJournal(*home_, journal_,
                               journalWritten_ ? JournalWrite::kReplacing : JournalWrite::kFirst,
                               options_.sync);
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
    if (isRemoval(targets_[i])) continue;
    if (putBackOf(targets_[i]) != nullptr) {
      status = linkExisting(i);
      continue;
    }
    if (!named_[i]) {
      const int error = targets_[i].folder->nameUnnamed(output.handle_, journal_.entries[i].temp);
      if (error != 0) status = systemError("write", output.name(), error);
    }
    if (status.ok()) named_[i] = true;
    if (status.ok()) {
      if (const int error = output.handle_.close())
        status = systemError("write", output.name(), error);
    }
  }
  if (status.ok() && deferral.signalPending()) {
    // Asked to stop before any name changed: stop with nothing changed, and say so.
    deferral.absorb();
    status = fileError("interrupted");
  }
  std::vector<LiveEntry> live;
  for (const OutputTarget& target : targets_)
    live.push_back({target.shown, isPicture(target), readOf(target)});
  const Switch names(journal_, entryFolders(), std::move(live), inputs_);
  if (status.ok()) status = names.linkKept();
  if (status.ok()) status = names.placeAll();
  // A set that cannot be made durable is put back, as after any other failure.
  if (status.ok() && options_.sync) status = flushFolders();
  done_ = true;
  if (!status.ok()) {
    std::vector<std::string> kept;
    const Status undone = names.undo(&kept);
    warn(kept);
    leftChanges_ = !undone.ok() || !kept.empty();
    if (undone.ok()) {
      names.removeTemporaries(*home_);
      // Undone already: a journal left behind only has the next run find nothing to undo.
      ignoreFailure(removeJournal(*home_));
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
  deferral.holdUntilExit();
  warn(moved);
  return {};
}

// Reads the record of cuts under the set's lock: the cuts still in the folder stay recorded,
// but for those that the set removes; with nothing left to record, the record goes.
OutputTarget* OutputSet::recordOfCuts() {
  const auto record = std::find_if(
      targets_.begin(), targets_.end(),
      [](const OutputTarget& target) { return std::holds_alternative<RecordOfCuts>(target.kind); });
  return record == targets_.end() ? nullptr : &*record;
}

Status OutputSet::planCutRecord() {
  OutputTarget* record = recordOfCuts();
  if (record == nullptr) return {};
  const Result<std::optional<FoundCutRecord>> found = readCutRecord(*record->folder);
  if (!found.ok()) return found.error();
  const bool cuts = std::any_of(targets_.begin(), targets_.end(), [](const OutputTarget& target) {
    return std::holds_alternative<InPlaceCut>(target.kind);
  });
  FileIdentity there;
  if (found.value()) {
    there = found.value()->identity;
    const Result<CutRecord> still = cutsStillThere(*record->folder, found.value()->cuts);
    if (!still.ok()) return still.error();
    for (const RecordedCut& cut : still.value()) {
      const bool removed =
          std::any_of(targets_.begin(), targets_.end(), [&](const OutputTarget& target) {
            const PutBack* back = putBackOf(target);
            return back != nullptr && back->displacesCut && target.final == cut.name &&
                   originalOf(target) == cut.state.identity;
          });
      if (!removed) cutsKept_.push_back(cut);
    }
  }
  // Without a record there, such a removal finds nothing that is its own to remove.
  if (!cuts && cutsKept_.empty()) {
    record->kind = Removal{there};
  } else {
    record->kind = RecordOfCuts{there};
  }
  return {};
}

// The cuts as they take their names: the files' identities, sizes and modification times, which
// no name change alters, and the digests of their bytes, which tell an edit within the clock's
// grain from the cut.
Status OutputSet::writeCutRecord() {
  const OutputTarget* target = recordOfCuts();
  if (target == nullptr) return {};
  CutRecord record = cutsKept_;
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    const auto* cut = std::get_if<InPlaceCut>(&targets_[i].kind);
    if (cut == nullptr) continue;
    FileStatus status;
    if (const int error = outputs_[i].handle_.status(status)) {
      return systemError("write", outputs_[i].name(), error);
    }
    const Result<std::uint64_t> digest = contentDigest(outputs_[i].handle_, outputs_[i].name());
    if (!digest.ok()) return digest.error();
    record.push_back({targets_[i].final, stateOf(status), cut->read, digest.value()});
  }
  const OutputFile& output = outputs_[static_cast<std::size_t>(target - targets_.data())];
  // Only a record that no one else may change is followed.
  if (const int error = output.handle_.setPermissions(kCutRecordMode)) {
    return systemError("write", output.name(), error);
  }
  return output.write(encodeCutRecord(record));
}

Status OutputSet::checkLinked(std::size_t i) {
  const OutputTarget& target = targets_[i];
  const PutBack& back = std::get<PutBack>(target.kind);
  const Place place(*target.folder);
  const auto now = place.status(back.backup);
  if (!now || !now->regular() || !sameState(*now, back.backupState)) {
    return fileError(quote(place.shown(back.backup)) + " changed during the run");
  }
  if (options_.sync) {
    FileHandle file;
    int error = target.folder->openForReading(back.backup, file);
    if (error == 0) error = file.flush();
    if (error != 0) return systemError("write", place.shown(back.backup), error);
  }
  journal_.entries[i].identity = now->identity;
  return {};
}

Status OutputSet::linkExisting(std::size_t i) {
  const OutputTarget& target = targets_[i];
  const PutBack& back = std::get<PutBack>(target.kind);
  const JournalEntry& entry = journal_.entries[i];
  const Place place(*target.folder);
  if (const int error = place.link(back.backup, entry.temp)) {
    return place.failure("link", back.backup, error);
  }
  named_[i] = true;
  // The name may have changed hands, or the file been written to, between the check and the link.
  const auto linked = place.status(entry.temp);
  if (!linked || !sameContents(*linked, back.backupState)) {
    return fileError(quote(place.shown(back.backup)) + " changed during the run");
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
    if (options_.sync) {
      if (const int error = output.handle_.flush())
        return systemError("write", output.name(), error);
    }
    const auto existing = place.status(entry.final);
    if (existing && existing->folder()) {
      return systemError("replace", output.name(), EISDIR);
    }

    SignalDeferral deferral;
    if (!named_[i]) {
      if (const int error = place.folder().nameUnnamed(output.handle_, entry.temp)) {
        return systemError("write", output.name(), error);
      }
    }
    named_[i] = true;
    // The lock stays with a second handle until the rename, so that no other run takes the
    // named file for an abandoned one.
    FileHandle lockHolder;
    if (const int error = output.handle_.duplicate(lockHolder)) {
      return systemError("write", output.name(), error);
    }
    if (const int error = output.handle_.close()) return systemError("write", output.name(), error);
    if (deferral.signalPending()) {
      deferral.absorb();  // the picture's temporary name is removed as the set goes
      return fileError("interrupted");
    }
    if (const int error = place.folder().rename(entry.temp, entry.final, RenameMode::kReplace)) {
      return systemError("replace", output.name(), error);
    }
    named_[i] = false;
    if (deferral.absorb()) warn({"asked to stop once the picture had its name: it stays"});
    deferral.holdUntilExit();
    if (options_.sync) {
      if (const int error = place.folder().flush()) {
        return systemError("write", place.folder().path(), error);
      }
    }
  }
  done_ = true;
  return {};
}

}  // namespace tazmel
