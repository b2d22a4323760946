/*
 * Builds the five file names of a map, opens those files as two groups, and picks the suffix for a
 * new backup set. The order of the names ties the code together: names, opened files and errors
 * share one index, and the first kMapGroupFiles of them are the map group. Opening first takes the
 * folder's own spellings, then collects absent files, and only at the end decides whether a whole
 * group is left out or the run refused. Backup suffixes are parsed and written by a matching pair
 * of functions, which the search for the highest number and the choice of the next one rely on.
 */
#include "patch_files.h"

#include <algorithm>
#include <cerrno>

#include "name_case.h"
#include "text.h"

namespace tazmel {

std::string patchFileName(std::string_view prefix, const std::string& mapid) {
  // Drops the leading '/', so "/mapdifl" with map id "2" gives "mapdifl2.dif". An empty prefix is
  // not allowed here.
  prefix.remove_prefix(1);  // the separator
  return std::string(prefix) + mapid + std::string(kPatchSuffix);
}

std::string outputFileName(const std::string& patchFile) {
  return patchFile + std::string(kCopySuffix);
}

std::vector<std::string> patchFileNames(const std::string& mapid) {
  std::vector<std::string> names;
  // Must keep the order of the fields of PatchFiles: openPatchFiles assigns by index, and
  // groupFileNames splits the list by position.
  for (const std::string_view prefix :
       {kMapListPrefix, kMapDataPrefix, kStaListPrefix, kStaIndexPrefix, kStaDataPrefix}) {
    names.push_back(patchFileName(prefix, mapid));
  }
  return names;
}

std::vector<const InputFile*> PatchFiles::all() const {
  std::vector<const InputFile*> present;
  for (const std::optional<InputFile>* file : {&mapList, &mapData, &staList, &staIndex, &staData}) {
    if (*file) present.push_back(&**file);
  }
  return present;
}

std::optional<PatchGroup> PatchFiles::absent() const {
  // Looking at each group's list file is enough, as openPatchFiles lets no group through with only
  // some of its files.
  if (!has(PatchGroup::kMap)) return PatchGroup::kMap;
  if (!has(PatchGroup::kSta)) return PatchGroup::kSta;
  return std::nullopt;
}

const InputFile* PatchFiles::at(const Folder& folder, const std::string& name) const {
  FileStatus existing;
  if (folder.status(name, existing) != 0) return nullptr;
  for (const InputFile* input : all()) {
    // Compares identities rather than names, so another spelling that the system takes for the
    // same file finds the input too.
    if (input->status().identity == existing.identity) return input;
  }
  return nullptr;
}

void PatchFiles::close() {
  for (std::optional<InputFile>* file : {&mapList, &mapData, &staList, &staIndex, &staData}) {
    if (*file) (*file)->close();
  }
}

std::vector<std::string> groupFileNames(PatchGroup group, const std::string& mapid) {
  std::vector<std::string> names = patchFileNames(mapid);
  const auto split = names.begin() + kMapGroupFiles;
  return group == PatchGroup::kMap ? std::vector<std::string>(names.begin(), split)
                                   : std::vector<std::string>(split, names.end());
}

std::string absentGroupNote(PatchGroup group, const Folder& folder, const std::string& mapid) {
  const std::vector<std::string> names = groupFileNames(group, mapid);
  const bool map = group == PatchGroup::kMap;
  return std::string("no ") + (map ? "map" : "sta") + " patches in " + quote(folder.path()) + " (" +
         listedInWords(names) + " are absent); only the " + (map ? "sta" : "map") +
         " patches were filtered";
}

namespace {

// What a message of absent `names` adds where files differ from them only in case.
std::string caseAdvice(const Folder& folder, const std::vector<std::string>& names) {
  // Needs lower-case names, as caseVariants folds only the folder's entries. With three variants
  // the text quotes the first and says "and 2 more".
  const std::vector<std::string> variants = caseVariants(folder, names);
  if (variants.size() == 1) {
    return "; found " + quote(variants[0]) +
           ", which differs only in case: rename it to lower case";
  }
  if (!variants.empty()) {
    return "; found " + quote(variants[0]) + " and " + std::to_string(variants.size() - 1) +
           " more that differ only in case: rename them to lower case";
  }
  return "";
}

Error noPatchFiles(const Folder& folder, const std::string& mapid,
                   const std::vector<std::string>& names) {
  return fileError("no patch files of map " + quote(mapid) + " in " + quote(folder.path()) +
                   caseAdvice(folder, names));
}

}  // namespace

Result<PatchFiles> openPatchFiles(const Folder& folder, const std::string& mapid) {
  // Resolved before opening, so that the names kept in PatchFiles are the folder's own.
  const std::vector<std::string> names = storedSpellings(folder, patchFileNames(mapid));
  std::vector<std::optional<InputFile>> opened;
  std::vector<std::optional<Error>> missing;  // the error of each file that is absent
  for (const std::string& name : names) {
    Result<InputFile> file = InputFile::open(folder, name);
    if (file.ok()) {
      opened.emplace_back(std::move(file.value()));
      missing.emplace_back();
      continue;
    }
    FileStatus status;
    // Only a file that is not there may be excused later; a failure to open one that exists ends
    // the run at once with its own error.
    const bool absent = folder.status(name, status) == ENOENT;
    if (!absent) return file.error();
    // Both vectors grow by one on either path, so index i stands for names[i] in each.
    opened.emplace_back();
    missing.emplace_back(file.error());
  }
  const auto groupAbsent = [&](std::size_t from, std::size_t to) {
    return std::all_of(missing.begin() + from, missing.begin() + to,
                       [](const std::optional<Error>& error) { return error.has_value(); });
  };
  const bool mapAbsent = groupAbsent(0, kMapGroupFiles);
  const bool staAbsent = groupAbsent(kMapGroupFiles, names.size());
  // Has to come before the loop below, which excuses absent groups and would let a folder without
  // any of the files through.
  if (mapAbsent && staAbsent) return noPatchFiles(folder, mapid, names);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool inAbsentGroup = groupOfFile(i) == PatchGroup::kMap ? mapAbsent : staAbsent;
    // With the map list there and the map data absent, mapAbsent is false, so the missing data
    // file is an error; had both been absent, the loop would pass over them.
    if (missing[i] && !inAbsentGroup) {
      return Error{missing[i]->status, missing[i]->message + caseAdvice(folder, {names[i]})};
    }
  }
  return PatchFiles{std::move(opened[0]), std::move(opened[1]), std::move(opened[2]),
                    std::move(opened[3]), std::move(opened[4]), names};
}

std::optional<std::uint64_t> backupNumber(std::string_view suffix) {
  // substr stops at the end of a shorter text, which then fails the comparison.
  if (suffix.substr(0, kBackupSuffix.size()) != kBackupSuffix) return std::nullopt;
  suffix.remove_prefix(kBackupSuffix.size());
  if (suffix.empty()) return 0;
  if (suffix.front() != '.') return std::nullopt;
  suffix.remove_prefix(1);
  // At most 18 digits keeps the sum below within 64 bits. Refusing a leading zero leaves one
  // spelling per number: ".bak.0" and ".bak.07" are no backups, ".bak.7" is 7.
  if (suffix.empty() || suffix.size() > std::to_string(kLargestBackupNumber).size() ||
      suffix.front() == '0')
    return std::nullopt;
  std::uint64_t number = 0;
  for (const char c : suffix) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return number;
}

std::string backupSuffixOf(std::uint64_t number) {
  return std::string(kBackupSuffix) + (number == 0 ? "" : "." + std::to_string(number));
}

Result<std::optional<FoundBackup>> highestBackup(const Folder& folder,
                                                 const std::vector<std::string>& names) {
  const Result<std::vector<std::string>> entries = folder.entryNames();
  if (!entries.ok()) return entries.error();
  std::optional<FoundBackup> highest;
  for (const std::string& found : entries.value()) {
    for (const std::string& name : names) {
      // An entry shorter than the name fails here, so the substr after it starts within the entry.
      // "mapdif2.dif.BAK.3" against "mapdif2.dif" leaves the suffix ".bak.3", number 3.
      if (asciiLowerCase(found.substr(0, name.size())) != asciiLowerCase(name)) continue;
      const std::string suffix = asciiLowerCase(found.substr(name.size()));
      const std::optional<std::uint64_t> number = backupNumber(suffix);
      if (!number) continue;
      // Spelled otherwise (MAPDIF2.DIF.BAK too), it is a backup only where the system takes it
      // for this name's, as the run's own backup of that number would be the same file.
      if (found != name + suffix && !oneNameToTheSystem(folder, name + suffix, found)) {
        continue;
      }
      // On equal numbers the first one found stays.
      if (!highest || *number > highest->number) {
        highest = FoundBackup{*number, found};
      }
    }
  }
  return highest;
}

Result<std::string> freeBackupSuffix(const Folder& folder, const std::vector<std::string>& names) {
  const Result<std::optional<FoundBackup>> highest = highestBackup(folder, names);
  if (!highest.ok()) return highest.error();
  if (!highest.value()) return backupSuffixOf(0);
  // Gaps are not filled: with ".bak" and ".bak.4" present the next is ".bak.5", and with ".bak"
  // alone it is ".bak.1".
  const std::string next = backupSuffixOf(highest.value()->number + 1);
  // One more than kLargestBackupNumber has 19 digits, which backupNumber refuses; a set so named
  // would not be found again.
  if (!backupNumber(next)) {
    return fileError("no backup name is left after " +
                     quote(folder.displayName(highest.value()->name)) +
                     ", which has the highest backup number");
  }
  return next;
}

std::int64_t entryCount(const InputFile& blockList) {
  // Rounds down: a list of 10 bytes has 2 entries and 2 trailing bytes.
  return blockList.size() / kBlockNumberSize;
}

std::int64_t trailingBytes(const InputFile& blockList) {
  return blockList.size() % kBlockNumberSize;
}

}  // namespace tazmel
