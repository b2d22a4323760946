#include "journal.h"

#include <cerrno>

#include "own_file.h"
#include "text.h"

namespace tazmel {
namespace {

// Fields end with a NUL byte: names may hold any other byte, line ends included.
constexpr std::string_view kMagic = "tazmel journal 3";
// Journals of the versions before are still followed: the second did not tell a restore from
// other runs, the first had neither folders nor originals either.
constexpr std::string_view kSecondMagic = "tazmel journal 2";
constexpr std::string_view kFirstMagic = "tazmel journal 1";
constexpr std::string_view kRestoreRun = "restore";
constexpr std::string_view kWriteRun = "write";
constexpr std::string_view kEndMark = "end";
constexpr std::string_view kPrepare = "prepare";
constexpr std::string_view kSwitch = "switch";
constexpr std::string_view kReplaced = "replace";
constexpr std::string_view kRemoved = "remove";
constexpr std::string_view kHeld = "held";
constexpr std::string_view kFree = "free";
constexpr std::string_view kUnknown = "unknown";
constexpr std::uint32_t kJournalMode = 0600;
// A few entries of names of at most a few hundred bytes, and a folder path each.
constexpr std::int64_t kLargestJournal = 64 * 1024;

bool isFolderPath(const std::string& path) {
  return isAbsolutePath(path);
}

}  // namespace

std::string encodeJournal(const Journal& journal) {
  std::string out;
  putField(out, kMagic);
  putField(out, journal.state == Journal::State::kSwitch ? kSwitch : kPrepare);
  putField(out, journal.restore ? kRestoreRun : kWriteRun);
  putField(out, journal.token);
  putNumber(out, journal.entries.size());
  for (const JournalEntry& entry : journal.entries) {
    putField(out, entry.folder);
    putIdentity(out, entry.folderIdentity);
    putField(out, entry.final);
    putField(out, entry.temp);
    putField(out, entry.aside);
    putField(out, entry.keep);
    putIdentity(out, entry.identity);
    putIdentity(out, entry.original);
    putField(out, entry.removal ? kRemoved : kReplaced);
    switch (entry.held) {
      case JournalEntry::Held::kNotRecorded:
        putField(out, kUnknown);
        break;
      case JournalEntry::Held::kNothing:
        putField(out, kFree);
        break;
      case JournalEntry::Held::kFile:
        putField(out, kHeld);
        putIdentity(out, entry.heldFile.identity);
        putNumber(out, static_cast<std::uint64_t>(entry.heldFile.size));
        putNumber(out, static_cast<std::uint64_t>(entry.heldFile.modified.seconds));
        putNumber(out, static_cast<std::uint64_t>(entry.heldFile.modified.nanoseconds));
        break;
    }
  }
  putField(out, kEndMark);
  return out;
}

std::optional<Journal> decodeJournal(std::string_view bytes) {
  FieldReader fields(bytes);
  Journal journal;
  const auto magic = fields.next();
  const bool first = magic == kFirstMagic;
  if (magic != kMagic && magic != kSecondMagic && !first) return std::nullopt;
  const auto state = fields.next();
  if (state == kSwitch) {
    journal.state = Journal::State::kSwitch;
  } else if (state != kPrepare) {
    return std::nullopt;
  }
  if (magic == kMagic) {
    const auto run = fields.next();
    if (run != kRestoreRun && run != kWriteRun) return std::nullopt;
    journal.restore = run == kRestoreRun;
  }
  const auto token = fields.next();
  const auto count = fields.number();
  if (!token || !count || !isPlainName(*token)) return std::nullopt;
  journal.token = *token;
  bool elsewhere = false;  // an entry in another folder has been read
  for (std::uint64_t i = 0; i < *count; ++i) {
    JournalEntry entry;
    if (!first) {
      const auto folder = fields.next();
      const auto folderIdentity = fields.identity();
      if (!folder || !folderIdentity) return std::nullopt;
      entry.folder = *folder;
      entry.folderIdentity = *folderIdentity;
    }
    for (std::string* name : {&entry.final, &entry.temp, &entry.aside, &entry.keep}) {
      const auto field = fields.next();
      if (!field) return std::nullopt;
      *name = *field;
    }
    const auto made = fields.identity();
    if (!made) return std::nullopt;
    entry.identity = *made;
    if (!first) {
      const auto original = fields.identity();
      const auto fate = fields.next();
      if (!original || (fate != kReplaced && fate != kRemoved)) return std::nullopt;
      entry.original = *original;
      entry.removal = fate == kRemoved;
    }
    if (magic == kMagic) {
      const auto held = fields.next();
      if (held != kHeld && held != kFree && held != kUnknown) return std::nullopt;
      entry.held = held == kHeld   ? JournalEntry::Held::kFile
                   : held == kFree ? JournalEntry::Held::kNothing
                                   : JournalEntry::Held::kNotRecorded;
      if (held == kHeld) {
        const auto identity = fields.identity();
        const auto size = fields.number(), seconds = fields.number(), nanoseconds = fields.number();
        if (!identity || !size || !seconds || !nanoseconds) return std::nullopt;
        entry.heldFile.identity = *identity;
        entry.heldFile.size = static_cast<std::int64_t>(*size);
        entry.heldFile.modified = {static_cast<std::int64_t>(*seconds),
                                   static_cast<std::int64_t>(*nanoseconds)};
      }
    }
    // Only plain names, in the journal's folder or in one named by an absolute path whose
    // identity is recorded, and temporary names of this replacement's own: a journal that
    // someone else wrote must not move or remove anything else. Nothing is kept elsewhere.
    const std::string role = std::to_string(journal.entries.size());
    const bool here = entry.folder.empty();
    // The only file elsewhere is a picture, the last entry; before the switch no new file has
    // an identity yet.
    if (elsewhere || (journal.state == Journal::State::kPrepare && entry.identity.known())) {
      return std::nullopt;
    }
    elsewhere = !here;
    if (!(here || (isFolderPath(entry.folder) && entry.keep.empty())) ||
        (entry.removal && !entry.keep.empty()) || !isPlainName(entry.final) ||
        !(entry.keep.empty() || isPlainName(entry.keep)) ||
        entry.temp != temporaryName(journal.token, role) ||
        entry.aside != temporaryName(journal.token, role + ".old")) {
      return std::nullopt;
    }
    journal.entries.push_back(std::move(entry));
  }
  if (fields.next() != kEndMark || !fields.atEnd()) return std::nullopt;
  return journal;
}

std::string temporaryName(const std::string& token, std::string_view role) {
  return std::string(kTemporaryPrefix) + token + "." + std::string(role);
}

Status writeJournal(const Folder& folder, const Journal& journal, JournalWrite write, bool sync) {
  const bool replacing = write == JournalWrite::kReplacing;
  const std::string journalName(kJournalName);
  const std::string written = temporaryName(journal.token, kJournalRole);
  const std::string shown = folder.displayName(journalName);
  // The first journal, unnamed until whole, takes its name by a link, which replaces nothing
  // that someone else put there; a kill before leaves nothing. A later one replaces it by a
  // rename, and so does the first where a file system has no unnamed files.
  FileHandle file;
  int error = replacing ? EOPNOTSUPP : folder.createUnnamed(kJournalMode, file);
  const bool unnamed = error == 0;
  if (error != 0) error = folder.createNew(written, kJournalMode, file);
  if (error != 0) return systemError("create", shown, error);
  const std::string bytes = encodeJournal(journal);
  error = file.write(bytes.data(), bytes.size());
  if (error == 0 && sync) error = file.flush();
  Status status;
  if (error != 0) status = systemError("write", shown, error);
  bool placed = false;
  if (status.ok()) {
    if (unnamed) {
      error = folder.nameUnnamed(file, journalName);
    } else if (replacing) {
      error = folder.rename(written, journalName, RenameMode::kReplace);
    } else {
      error = folder.rename(written, journalName, RenameMode::kNoReplace);
      if (renameModeUnsupported(error)) {
        error = folder.link(written, journalName);
        if (error == 0) folder.remove(written);
      }
    }
    placed = error == 0;
    if (!placed) status = systemError("create", shown, error);
  }
  if (status.ok()) {
    if (const int closed = file.close()) status = systemError("write", shown, closed);
  }
  if (status.ok() && sync) {
    if (const int flushed = folder.flush()) status = systemError("write", folder.path(), flushed);
  }
  if (!status.ok()) {
    if (!unnamed) folder.remove(written);
    // A first journal that got its name but failed after: nothing it names has changed yet.
    if (placed && !replacing) folder.remove(journalName);
    return status;
  }
  return {};
}

Result<std::optional<Journal>> readJournal(const Folder& folder) {
  const std::string name(kJournalName);
  const OwnFileKind kind{"journal", "finishes or undoes that run's replacement",
                         "leaves the files it names as they are now, and the run's temporary "
                         "files for the next run to name"};
  const Result<std::optional<std::string>> bytes = readOwnFile(folder, name, kLargestJournal, kind);
  if (!bytes.ok()) return bytes.error();
  if (!bytes.value()) return std::optional<Journal>();
  std::optional<Journal> journal = decodeJournal(*bytes.value());
  if (!journal) return notOwnFile(folder, name, kind);
  return journal;
}

Status removeJournal(const Folder& folder) {
  const std::string name(kJournalName);
  const int error = folder.remove(name);
  if (error != 0 && error != ENOENT) return systemError("remove", folder.displayName(name), error);
  return {};
}

std::string unfinishedReplacement(const Folder& folder, bool tidyingOnly) {
  if (tidyingOnly) {
    return "a run in " + quote(folder.path()) +
           " put all its files in place but left earlier files and temporary names to tidy up";
  }
  return "an interrupted run left an unfinished replacement in " + quote(folder.path());
}

}  // namespace tazmel
