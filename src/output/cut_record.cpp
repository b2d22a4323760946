/*
 * Turns the list of cuts into a run of fields and back, and matches its entries against the files
 * of a folder. Reading rejects a malformed record whole rather than keeping its good entries.
 * Lookup goes from cheap to costly: name and file status first, then a digest of the bytes where
 * the entry has one. The two filters at the end share one folder scan and differ only in the test
 * a file must pass. Lookups return pointers into the caller's record, which must outlive them and
 * stay unaltered.
 */
#include "cut_record.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <utility>

#include "content_digest.h"
#include "own_file.h"
#include "text.h"

namespace tazmel {
namespace {

// Records of the first version keep no digests; they are still followed.
constexpr std::string_view kMagic = "tazmel cuts 2";
// Only the decoder knows this mark: an old record that is read and encoded again comes out in the
// second form, with a digest count of 0 for each cut.
constexpr std::string_view kFirstMagic = "tazmel cuts 1";
constexpr std::string_view kEndMark = "end";
// Each in-place run adds five cuts of about 70 bytes, kept while their files are: room for tens
// of thousands of runs, and a bound on what a file at this name can make a run read.
constexpr std::int64_t kLargestRecord = 16 * 1024 * 1024;

}  // namespace

std::string encodeCutRecord(const CutRecord& record) {
  std::string out;
  putField(out, kMagic);
  putNumber(out, record.size());
  const auto putState = [&out](const FileState& state) {
    putIdentity(out, state.identity);
    putNumber(out, static_cast<std::uint64_t>(state.size));
    // Times before 1970 are negative: -1 is stored as 2^64 - 1, and the decoder's cast turns it
    // back into -1.
    putNumber(out, static_cast<std::uint64_t>(state.modified.seconds));
    putNumber(out, static_cast<std::uint64_t>(state.modified.nanoseconds));
  };
  for (const RecordedCut& cut : record) {
    putField(out, cut.name);
    putState(cut.state);
    putState(cut.source);
    // How many digests follow: one, or none where an older record kept none.
    putNumber(out, cut.digest ? 1 : 0);
    if (cut.digest) putNumber(out, *cut.digest);
  }
  putField(out, kEndMark);
  return out;
}

std::optional<CutRecord> decodeCutRecord(std::string_view bytes) {
  FieldReader fields(bytes);
  const auto magic = fields.next();
  const bool digests = magic == kMagic;
  // Bytes without even a first field give an empty optional here, which equals neither mark and is
  // rejected too.
  if (!digests && magic != kFirstMagic) return std::nullopt;
  const auto count = fields.number();
  if (!count) return std::nullopt;
  const auto state = [&fields]() -> std::optional<FileState> {
    const auto identity = fields.identity();
    const auto size = fields.number();
    const auto seconds = fields.number();
    const auto nanoseconds = fields.number();
    // A nanosecond part of a whole second or more cannot come from a real file time, so it marks
    // the record as malformed.
    if (!identity || !size || !seconds || !nanoseconds || *nanoseconds >= 1'000'000'000) {
      return std::nullopt;
    }
    FileState read;
    read.identity = *identity;
    read.size = static_cast<std::int64_t>(*size);
    read.modified.seconds = static_cast<std::int64_t>(*seconds);
    read.modified.nanoseconds = static_cast<std::int64_t>(*nanoseconds);
    return read;
  };
  CutRecord record;
  // Nothing is reserved from the count, so one that is far too large costs no memory: the loop
  // ends at the first missing field.
  for (std::uint64_t i = 0; i < *count; ++i) {
    const auto name = fields.next();
    if (!name || !isPlainName(*name)) return std::nullopt;
    // Two statements, in the order the encoder wrote them: each call moves the reader on, so
    // swapping them would exchange cut and source.
    const auto made = state();
    const auto source = state();
    if (!made || !source) return std::nullopt;
    RecordedCut cut{std::string(*name), *made, *source, std::nullopt};
    // The first version has no digest count, and reading one there would take the next cut's name
    // or the end mark for it.
    if (digests) {
      const auto digestCount = fields.number();
      if (!digestCount || *digestCount > 1) return std::nullopt;
      if (*digestCount == 1) {
        cut.digest = fields.number();
        if (!cut.digest) return std::nullopt;
      }
    }
    record.push_back(std::move(cut));
  }
  // A count that is too small leaves a cut's name where the mark belongs. Should that name itself
  // be "end", the fields after it still fail the atEnd test.
  if (fields.next() != kEndMark || !fields.atEnd()) return std::nullopt;
  return record;
}

Result<std::optional<FoundCutRecord>> readCutRecord(const Folder& folder) {
  const std::string name(kCutRecordName);
  const OwnFileKind kind{"record", "can",
                         "makes a restore keep the cuts it records, to be moved away by hand"};
  FoundCutRecord found;
  const Result<std::optional<std::string>> bytes =
      readOwnFile(folder, name, kLargestRecord, kind, &found.identity);
  if (!bytes.ok()) return bytes.error();
  // A folder without a record is a success with an empty optional, distinct from a record that
  // holds no cuts.
  if (!bytes.value()) return std::optional<FoundCutRecord>();
  std::optional<CutRecord> cuts = decodeCutRecord(*bytes.value());
  if (!cuts) return notOwnFile(folder, name, kind);
  found.cuts = std::move(*cuts);
  return std::optional<FoundCutRecord>(std::move(found));
}

const RecordedCut* recordedEntry(const CutRecord& record, const std::string& name,
                                 const FileStatus& now) {
  // The name alone does not settle it, since a record may hold several cuts under one name; the
  // first whose state also fits is taken.
  const auto cut = std::find_if(record.begin(), record.end(), [&](const RecordedCut& entry) {
    return entry.name == name && sameContents(now, entry.state);
  });
  return cut == record.end() ? nullptr : &*cut;
}

Result<const RecordedCut*> recordedCut(const Folder& folder, const CutRecord& record,
                                       const std::string& name, const FileStatus& now) {
  const RecordedCut* cut = recordedEntry(record, name, now);
  // Without a digest the status match is the whole answer, and the file is not opened.
  if (cut == nullptr || !cut->digest) return cut;
  FileHandle file;
  if (const int error = folder.openForReading(name, file)) {
    return systemError("open", folder.displayName(name), error);
  }
  FileStatus opened;
  if (const int error = file.status(opened)) {
    return systemError("open", folder.displayName(name), error);
  }
  // Another file that took the name meanwhile is not the cut either.
  if (opened.identity != now.identity || !sameContents(opened, cut->state)) return nullptr;
  const Result<std::uint64_t> digest = contentDigest(file, folder.displayName(name));
  if (!digest.ok()) return digest.error();
  // Differing bytes are an answer, not an error: the file was edited in a way that its size and
  // time did not show.
  return digest.value() == *cut->digest ? cut : nullptr;
}

namespace {

// The entries of `record` that a file in `folder` answers to: one under the entry's name, or a
// name that begins with it (a backup), that `matches` the entry. The folder is listed once.
Result<CutRecord> entriesWithAFile(
    const Folder& folder, const CutRecord& record,
    const std::function<bool(const RecordedCut& cut, const FileStatus& file)>& matches) {
  const Result<std::vector<std::string>> entries = folder.entryNames();
  if (!entries.ok()) return entries.error();
  std::vector<std::pair<std::string, FileStatus>> found;
  for (const std::string& name : entries.value()) {
    // Unrelated names are dropped before their status is asked for, so that a failure on one of
    // them cannot fail the whole call.
    const bool related = std::any_of(record.begin(), record.end(), [&](const RecordedCut& cut) {
      return name.compare(0, cut.name.size(), cut.name) == 0;
    });
    if (!related) continue;
    FileStatus status;
    const int error = folder.status(name, status);
    if (error == 0) {
      found.emplace_back(name, status);
    } else if (error != ENOENT) {
      // A file that cannot be looked at is not taken for gone.
      return systemError("look at", folder.displayName(name), error);
    }
  }
  CutRecord kept;
  for (const RecordedCut& cut : record) {
    // The prefix is tested again because a file found for one entry need not belong to this one.
    // With a cut "a.txt", both "a.txt.bak" and "a.txt2" pass the prefix, and `matches` decides
    // between them.
    const bool answered = std::any_of(found.begin(), found.end(), [&](const auto& file) {
      return file.first.compare(0, cut.name.size(), cut.name) == 0 && matches(cut, file.second);
    });
    if (answered) kept.push_back(cut);
  }
  return kept;
}

}  // namespace

// Compares identity alone, so a cut whose size or time has changed since still keeps its entry.
Result<CutRecord> cutsStillThere(const Folder& folder, const CutRecord& record) {
  return entriesWithAFile(folder, record, [](const RecordedCut& cut, const FileStatus& file) {
    return file.identity == cut.state.identity;
  });
}

// Tests against the source's state, not the cut's: an entry goes once its source has changed, even
// if the cut itself is still there.
Result<CutRecord> cutsThatCanBeMadeAgain(const Folder& folder, const CutRecord& record) {
  return entriesWithAFile(folder, record, [](const RecordedCut& cut, const FileStatus& file) {
    return sameContents(file, cut.source);
  });
}

}  // namespace tazmel
