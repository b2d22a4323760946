/*
 * Derives the names of a map's five patch files from its id, opens them, and works out where
 * results go: to copies beside the originals, or over the originals with a backup kept. The order
 * set by patchFileNames is shared by position, so opening, targets and outputs must all follow it.
 * Replacing in place needs a suffix from freeBackupSuffix before replacementTargets is called.
 */
#include "patch_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "text.h"

namespace tazmel {

// The prefix must not be empty, as remove_prefix(1) on an empty view is undefined.
std::string patchFileName(std::string_view prefix, const std::string& mapid) {
  prefix.remove_prefix(1);  // the separator
  return std::string(prefix) + mapid + std::string(kPatchSuffix);
}

std::string outputFileName(const std::string& patchFile) {
  return patchFile + std::string(kCopySuffix);
}

std::vector<std::string> patchFileNames(const std::string& mapid) {
  std::vector<std::string> names;
  for (const std::string_view prefix :
       {kMapListPrefix, kMapDataPrefix, kStaListPrefix, kStaIndexPrefix, kStaDataPrefix}) {
    names.push_back(patchFileName(prefix, mapid));
  }
  return names;
}

Result<PatchFiles> openPatchFiles(const Folder& folder, const std::string& mapid) {
  std::vector<InputFile> opened;
  for (const std::string& name : patchFileNames(mapid)) {
    Result<InputFile> file = InputFile::open(folder, name);
    if (!file.ok()) return file.error();
    opened.push_back(std::move(file.value()));
  }
  return PatchFiles{std::move(opened[0]), std::move(opened[1]), std::move(opened[2]),
                    std::move(opened[3]), std::move(opened[4])};
}

std::vector<OutputTarget> copyTargets(const Folder& folder, const std::string& mapid) {
  std::vector<OutputTarget> targets;
  for (const std::string& name : patchFileNames(mapid)) {
    OutputTarget target;
    // Only a pointer is stored, so the folder must outlive the targets.
    target.folder = &folder;
    target.final = outputFileName(name);
    targets.push_back(std::move(target));
  }
  return targets;
}

PatchCopies patchCopies(OutputSet& set) {
  // The set must already hold at least five outputs, created in the order of patchFileNames, as
  // the index is not checked.
  return PatchCopies{set[0], set[1], set[2], set[3], set[4]};
}

Result<std::string> freeBackupSuffix(const Folder& folder, const std::vector<std::string>& names) {
  constexpr int kMostBackups = 100000;
  for (int n = 0; n < kMostBackups; ++n) {
    const std::string suffix =
        std::string(kBackupSuffix) + (n == 0 ? std::string() : "." + std::to_string(n));
    // One suffix has to be free for every name: if a single backup has the plain suffix, all of
    // them move on to ".1".
    bool free = true;
    for (const std::string& name : names) {
      struct stat status {};
      const std::string backup = name + suffix;
      // Without following links, a dangling link still counts as a taken name.
      if (fstatat(folder.fd(), backup.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) free = false;
    }
    if (free) return suffix;
  }
  // With no names the first suffix is returned at once, so names[0] exists here.
  return fileError("no free backup name for " + quote(folder.displayName(names[0])));
}

Result<std::vector<OutputTarget>> replacementTargets(const Folder& folder, const PatchFiles& in,
                                                     const std::string& mapid,
                                                     const std::string& backupSuffix) {
  const std::vector<std::string> names = patchFileNames(mapid);
  const std::vector<const InputFile*> inputs = in.all();
  std::vector<OutputTarget> targets;
  for (std::size_t i = 0; i < names.size(); ++i) {
    struct stat status {};
    // Looks at the name itself, since a rename would replace the link and not the file it points
    // to.
    if (fstatat(folder.fd(), names[i].c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(status.st_mode)) {
      return fileError("cannot replace " + quote(folder.displayName(names[i])) +
                       " in place: it is a symbolic link");
    }
    OutputTarget target;
    target.folder = &folder;
    target.final = names[i];
    target.keep = names[i] + backupSuffix;
    // Identity and state come from the opened input, not from a new lookup of the name, so they
    // describe the file being read.
    target.original = identityOf(inputs[i]->status());
    target.read = stateOf(inputs[i]->status());
    targets.push_back(std::move(target));
  }
  return targets;
}

// Division drops an incomplete last entry: with 4-byte numbers, 14 bytes give 3 entries here and 2
// from trailingBytes.
std::int64_t entryCount(const InputFile& blockList) {
  return blockList.size() / kBlockNumberSize;
}

std::int64_t trailingBytes(const InputFile& blockList) {
  return blockList.size() % kBlockNumberSize;
}

}  // namespace tazmel
