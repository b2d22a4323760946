#include "cut_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "own_file.h"
#include "text.h"

namespace tazmel {
namespace {

constexpr std::string_view kMagic = "tazmel cuts 1";
constexpr std::string_view kEndMark = "end";
// Each in-place run adds five cuts of about 70 bytes, kept while their files are: room for tens
// of thousands of runs, and a bound on what a file at this name can make a run read.
constexpr off_t kLargestRecord = 16 * 1024 * 1024;

}  // namespace

std::string encodeCutRecord(const CutRecord& record) {
  std::string out;
  putField(out, kMagic);
  putNumber(out, record.size());
  const auto putState = [&out](const FileState& state) {
    putIdentity(out, state.identity);
    putNumber(out, static_cast<std::uint64_t>(state.size));
    putNumber(out, static_cast<std::uint64_t>(state.modified.tv_sec));
    putNumber(out, static_cast<std::uint64_t>(state.modified.tv_nsec));
  };
  for (const RecordedCut& cut : record) {
    putField(out, cut.name);
    putState(cut.state);
    putState(cut.source);
  }
  putField(out, kEndMark);
  return out;
}

std::optional<CutRecord> decodeCutRecord(std::string_view bytes) {
  FieldReader fields(bytes);
  if (fields.next() != kMagic) return std::nullopt;
  const auto count = fields.number();
  if (!count) return std::nullopt;
  const auto state = [&fields]() -> std::optional<FileState> {
    const auto identity = fields.identity();
    const auto size = fields.number();
    const auto seconds = fields.number();
    const auto nanoseconds = fields.number();
    if (!identity || !size || !seconds || !nanoseconds || *nanoseconds >= 1'000'000'000) {
      return std::nullopt;
    }
    FileState read;
    read.identity = *identity;
    read.size = static_cast<std::int64_t>(*size);
    read.modified.tv_sec = static_cast<time_t>(*seconds);
    read.modified.tv_nsec = static_cast<long>(*nanoseconds);
    return read;
  };
  CutRecord record;
  for (std::uint64_t i = 0; i < *count; ++i) {
    const auto name = fields.next();
    if (!name || !isPlainName(*name)) return std::nullopt;
    const auto made = state();
    const auto source = state();
    if (!made || !source) return std::nullopt;
    record.push_back({std::string(*name), *made, *source});
  }
  if (fields.next() != kEndMark || !fields.atEnd()) return std::nullopt;
  return record;
}

Result<std::optional<FoundCutRecord>> readCutRecord(const Folder& folder) {
  const std::string name(kCutRecordName);
  const Error notOurs = fileError(quote(folder.displayName(name)) +
                                  " is not a record that tazmel wrote; remove it if no run of "
                                  "tazmel left it");
  FoundCutRecord found;
  const Result<std::optional<std::string>> bytes =
      readOwnFile(folder, name, kLargestRecord, notOurs, &found.identity);
  if (!bytes.ok()) return bytes.error();
  if (!bytes.value()) return std::optional<FoundCutRecord>();
  std::optional<CutRecord> cuts = decodeCutRecord(*bytes.value());
  if (!cuts) return notOurs;
  found.cuts = std::move(*cuts);
  return std::optional<FoundCutRecord>(std::move(found));
}

const RecordedCut* recordedCut(const CutRecord& record, const std::string& name,
                               const struct stat& now) {
  for (const RecordedCut& cut : record) {
    if (cut.name == name && sameContents(now, cut.state)) return &cut;
  }
  return nullptr;
}

namespace {

// The files in `folder` whose names begin with one of `names`, each as a look at it shows it.
Result<std::vector<struct stat>> filesNamedAfter(const Folder& folder,
                                                 const std::vector<std::string>& names) {
  const Result<std::vector<std::string>> entries = folder.entryNames();
  if (!entries.ok()) return entries.error();
  std::vector<struct stat> found;
  for (const std::string& name : entries.value()) {
    const bool related = std::any_of(names.begin(), names.end(), [&](const std::string& start) {
      return name.compare(0, start.size(), start) == 0;
    });
    struct stat status {};
    if (!related) continue;
    if (fstatat(folder.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
      found.push_back(status);
    } else if (errno != ENOENT) {
      // A file that cannot be looked at is not taken for gone.
      return systemError("look at", folder.displayName(name), errno);
    }
  }
  return found;
}

}  // namespace

Result<bool> sourceStillThere(const Folder& folder, const RecordedCut& cut) {
  const Result<std::vector<struct stat>> found = filesNamedAfter(folder, {cut.name});
  if (!found.ok()) return found.error();
  return std::any_of(found.value().begin(), found.value().end(),
                     [&](const struct stat& file) { return sameContents(file, cut.source); });
}

Result<CutRecord> cutsStillThere(const Folder& folder, const CutRecord& record) {
  std::vector<std::string> names;
  for (const RecordedCut& cut : record) names.push_back(cut.name);
  const Result<std::vector<struct stat>> found = filesNamedAfter(folder, names);
  if (!found.ok()) return found.error();
  CutRecord kept;
  for (const RecordedCut& cut : record) {
    const bool there = std::any_of(
        found.value().begin(), found.value().end(),
        [&](const struct stat& file) { return identityOf(file) == cut.state.identity; });
    if (there) kept.push_back(cut);
  }
  return kept;
}

}  // namespace tazmel
