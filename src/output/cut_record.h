// The cuts that in-place runs put under the inputs' names, as they were put: a restore may remove
// such a file, since the same cut makes it again, and no other. A cut stays recorded while it is
// in the folder, as a backup too, so that one put back is known again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "files.h"

namespace tazmel {

inline constexpr std::string_view kCutRecordName = ".tazmel-cuts";

struct RecordedCut {
  std::string name;  // the input's name that it took, in the record's folder
  FileState state;   // its identity, size and modification time then
  FileState source;  // the same of the file it was cut from, which alone can make it again
  // Of its bytes, which tell an edit from the cut whatever the grain of the file system's clock;
  // none in the record of a run that kept none.
  std::optional<std::uint64_t> digest;
};
using CutRecord = std::vector<RecordedCut>;

std::string encodeCutRecord(const CutRecord& record);
// Nothing when the bytes are not a whole record of this tool's.
std::optional<CutRecord> decodeCutRecord(std::string_view bytes);

struct FoundCutRecord {
  CutRecord cuts;
  FileIdentity identity;  // of the record's own file
};
// The folder's record, if it has one. Anything at its name but a whole record that this user's
// own run wrote, and no one else may change, is an error.
Result<std::optional<FoundCutRecord>> readCutRecord(const Folder& folder);

// The entry for `name` whose file `now` shows, by identity, size and time alone.
const RecordedCut* recordedEntry(const CutRecord& record, const std::string& name,
                                 const FileStatus& now);

// The entry of the cut that `name` in `folder` holds, unchanged, as `now` shows it and as its
// bytes are; none if it holds none.
Result<const RecordedCut*> recordedCut(const Folder& folder, const CutRecord& record,
                                       const std::string& name, const FileStatus& now);

// The entries whose files are still in `folder`, under their names or names that begin with them
// (their backups).
Result<CutRecord> cutsStillThere(const Folder& folder, const CutRecord& record);

// The entries whose source, the file they were cut from, is still in `folder` unchanged, under
// their names or names that begin with them: only those cuts can a run make again.
Result<CutRecord> cutsThatCanBeMadeAgain(const Folder& folder, const CutRecord& record);

}  // namespace tazmel
