// The five patch files of one map: their names, their layouts and their copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "byte_order.h"
#include "error.h"
#include "files.h"

namespace tazmel {

// Name prefixes, each with the one separator that a name contains.
inline constexpr std::string_view kMapListPrefix = "/mapdifl";
inline constexpr std::string_view kMapDataPrefix = "/mapdif";
inline constexpr std::string_view kStaListPrefix = "/stadifl";
inline constexpr std::string_view kStaIndexPrefix = "/stadifi";
inline constexpr std::string_view kStaDataPrefix = "/stadif";
inline constexpr std::string_view kPatchSuffix = ".dif";
inline constexpr std::string_view kCopySuffix = ".wfg";

// Layouts: no headers, records back to back from byte 0.
inline constexpr std::int64_t kBlockNumberSize = 4;      // one block list entry
inline constexpr std::int64_t kMapRecordSize = 196;      // one map patch record
inline constexpr std::int64_t kStaIndexRecordSize = 12;  // lookup, length, extra
inline constexpr std::int32_t kNoData = -1;              // lookup of a sta entry without data
// Positions in a sta index record are 32-bit signed: the sta data copy cannot grow past this.
inline constexpr std::int64_t kLargestStaDataCopy = 2147483647;

struct StaIndexRecord {
  std::int32_t lookup;  // byte position of the data, or kNoData
  std::int32_t length;
  std::int32_t extra;  // carried unchanged
};
inline StaIndexRecord decodeStaIndexRecord(const unsigned char* bytes) {
  return {readLe32(bytes), readLe32(bytes + 4), readLe32(bytes + 8)};
}
inline void encodeStaIndexRecord(const StaIndexRecord& record, unsigned char* bytes) {
  writeLe32(record.lookup, bytes);
  writeLe32(record.length, bytes + 4);
  writeLe32(record.extra, bytes + 8);
}

// A file's name within the folder. The prefix's separator is the one that joins it to the
// folder: messages show the folder as typed, the separator and this name. Nothing is added to
// or taken from the map id.
std::string patchFileName(std::string_view prefix, const std::string& mapid);
std::string outputFileName(const std::string& patchFile);

// The two groups of files: the map patches' two and the sta patches' three. A folder may hold
// one group without the other.
enum class PatchGroup { kMap, kSta };
inline constexpr std::size_t kMapGroupFiles = 2;
// The group of file `i` in the order of PatchFiles.
inline constexpr PatchGroup groupOfFile(std::size_t i) {
  return i < kMapGroupFiles ? PatchGroup::kMap : PatchGroup::kSta;
}

// The files of a map; those of an absent group are all empty, those of a present one all set.
struct PatchFiles {
  std::optional<InputFile> mapList, mapData, staList, staIndex, staData;
  // The five names as the folder spells them, in the order above: what copies, backups and
  // messages are named after.
  std::vector<std::string> names;
  bool has(PatchGroup group) const {
    return group == PatchGroup::kMap ? mapList.has_value() : staList.has_value();
  }
  // The files present, in the order above.
  std::vector<const InputFile*> all() const;
  // The absent group, if one is.
  std::optional<PatchGroup> absent() const;
  // The input that `name` in `folder` is, itself and not through a link; none if it is none.
  const InputFile* at(const Folder& folder, const std::string& name) const;
  // Once read whole: Windows gives no name of a file that is open to another.
  void close();
};

// The outputs of the files present, in the order of the inputs; they belong to an OutputSet.
struct PatchCopies {
  OutputFile *mapList = nullptr, *mapData = nullptr, *staList = nullptr, *staIndex = nullptr,
             *staData = nullptr;
};

// The five names in the folder, in the order of the fields of PatchFiles.
std::vector<std::string> patchFileNames(const std::string& mapid);

// Opens the inputs, so that a missing one stops the run before anything is written. A group
// whose files are all absent is left out; one with only some of them is refused, naming the
// first missing file, and so is a folder with none of the five.
Result<PatchFiles> openPatchFiles(const Folder& folder, const std::string& mapid);
// The names of `group`'s files in the folder, in the order of PatchFiles.
std::vector<std::string> groupFileNames(PatchGroup group, const std::string& mapid);
// What a run says of a group that is absent from `folder`, without the "tazmel: " prefix.
std::string absentGroupNote(PatchGroup group, const Folder& folder, const std::string& mapid);

inline constexpr std::string_view kBackupSuffix = ".bak";

// Backup numbers have at most 18 digits, so that one more never overflows; no run makes more
// than a few thousand sets.
inline constexpr std::uint64_t kLargestBackupNumber = 999'999'999'999'999'999;

// The number of a backup suffix: 0 for ".bak", N for ".bak.N" (N from 1 to
// kLargestBackupNumber, written without leading zeros); nothing for any other text.
std::optional<std::uint64_t> backupNumber(std::string_view suffix);

// ".bak" for 0, ".bak.N" for N.
std::string backupSuffixOf(std::uint64_t number);

// A backup name found in a folder and its number.
struct FoundBackup {
  std::uint64_t number = 0;
  std::string name;
};

// The backup of any of `names` in the folder with the highest number, spelled as the system
// takes it; nothing when none has a backup. The latest backup set has that number, as each run
// takes the number after it.
Result<std::optional<FoundBackup>> highestBackup(const Folder& folder,
                                                 const std::vector<std::string>& names);

// The suffix of a new backup set: ".bak" in a folder without backups of `names`, else ".bak.N"
// with N one more than the highest in use, so that the latest set always has the highest.
Result<std::string> freeBackupSuffix(const Folder& folder, const std::vector<std::string>& names);

// Number of whole block numbers in a block list file, and the bytes after them.
std::int64_t entryCount(const InputFile& blockList);
std::int64_t trailingBytes(const InputFile& blockList);

}  // namespace tazmel
