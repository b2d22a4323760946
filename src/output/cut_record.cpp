#include "cut_record.h"

#include <dirent.h>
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
  for (const RecordedCut& cut : record) {
    putField(out, cut.name);
    putIdentity(out, cut.state.identity);
    putNumber(out, static_cast<std::uint64_t>(cut.state.size));
    putNumber(out, static_cast<std::uint64_t>(cut.state.modified.tv_sec));
    putNumber(out, static_cast<std::uint64_t>(cut.state.modified.tv_nsec));
  }
  putField(out, kEndMark);
  return out;
}

std::optional<CutRecord> decodeCutRecord(std::string_view bytes) {
  FieldReader fields(bytes);
  if (fields.next() != kMagic) return std::nullopt;
  const auto count = fields.number();
  if (!count) return std::nullopt;
  CutRecord record;
  for (std::uint64_t i = 0; i < *count; ++i) {
    const auto name = fields.next();
    const auto identity = fields.identity();
    const auto size = fields.number();
    const auto seconds = fields.number();
    const auto nanoseconds = fields.number();
    if (!name || !isPlainName(*name) || !identity || !size || !seconds || !nanoseconds ||
        *nanoseconds >= 1'000'000'000) {
      return std::nullopt;
    }
    RecordedCut cut;
    cut.name = *name;
    cut.state.identity = *identity;
    cut.state.size = static_cast<std::int64_t>(*size);
    cut.state.modified.tv_sec = static_cast<time_t>(*seconds);
    cut.state.modified.tv_nsec = static_cast<long>(*nanoseconds);
    record.push_back(std::move(cut));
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

bool isRecordedCut(const CutRecord& record, const std::string& name, const struct stat& now) {
  return std::any_of(record.begin(), record.end(), [&](const RecordedCut& cut) {
    return cut.name == name && sameContents(now, cut.state);
  });
}

Result<CutRecord> cutsStillThere(const Folder& folder, const CutRecord& record) {
  const int listed = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return systemError("read folder", folder.path(), errno);
  DIR* entries = fdopendir(listed);
  if (entries == nullptr) {
    const int error = errno;
    ::close(listed);
    return systemError("read folder", folder.path(), error);
  }
  std::vector<FileIdentity> found;
  errno = 0;
  while (const dirent* entry = readdir(entries)) {
    const std::string_view name = entry->d_name;
    const bool related = std::any_of(record.begin(), record.end(), [&](const RecordedCut& cut) {
      return name.substr(0, cut.name.size()) == cut.name;
    });
    struct stat status {};
    if (related) {
      if (fstatat(folder.fd(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        found.push_back(identityOf(status));
      } else if (errno != ENOENT) {
        // A cut that cannot be looked at is not taken for gone.
        const int error = errno;
        closedir(entries);
        return systemError("look at", folder.displayName(entry->d_name), error);
      }
    }
    errno = 0;
  }
  const int error = errno;
  closedir(entries);
  if (error != 0) return systemError("read folder", folder.path(), error);
  CutRecord kept;
  for (const RecordedCut& cut : record) {
    if (std::find(found.begin(), found.end(), cut.state.identity) != found.end()) {
      kept.push_back(cut);
    }
  }
  return kept;
}

}  // namespace tazmel
