#include "patch_files.h"

namespace tazmel {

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

Result<PatchCopies> createCopies(OutputSet& set, const std::string& mapid) {
  std::vector<std::string> copies;
  for (const std::string& name : patchFileNames(mapid)) copies.push_back(outputFileName(name));
  const Status created = set.create(copies);
  if (!created.ok()) return created.error();
  return PatchCopies{set[0], set[1], set[2], set[3], set[4]};
}

std::int64_t entryCount(const InputFile& blockList) {
  return blockList.size() / kBlockNumberSize;
}

std::int64_t trailingBytes(const InputFile& blockList) {
  return blockList.size() % kBlockNumberSize;
}

}  // namespace tazmel
