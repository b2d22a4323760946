#include "patch_files.h"

#include <array>

namespace tazmel {

std::string patchFileName(const std::string& directory, std::string_view prefix,
                          const std::string& mapid) {
  return directory + std::string(prefix) + mapid + std::string(kPatchSuffix);
}

std::string outputFileName(const std::string& patchFile) {
  return patchFile + std::string(kCopySuffix);
}

namespace {

// In the order of the fields of PatchFiles and PatchCopies.
constexpr std::array<std::string_view, 5> kPrefixes = {
    kMapListPrefix, kMapDataPrefix, kStaListPrefix, kStaIndexPrefix, kStaDataPrefix};

}  // namespace

Result<PatchFiles> openPatchFiles(const std::string& directory, const std::string& mapid) {
  std::vector<InputFile> opened;
  for (const std::string_view prefix : kPrefixes) {
    Result<InputFile> file = InputFile::open(patchFileName(directory, prefix, mapid));
    if (!file.ok()) return file.error();
    opened.push_back(std::move(file.value()));
  }
  return PatchFiles{std::move(opened[0]), std::move(opened[1]), std::move(opened[2]),
                    std::move(opened[3]), std::move(opened[4])};
}

Result<PatchCopies> createCopies(const PatchFiles& files) {
  std::vector<OutputFile> created;
  for (const InputFile* input : files.all()) {
    Result<OutputFile> copy = OutputFile::create(outputFileName(input->name()));
    if (!copy.ok()) return copy.error();
    created.push_back(std::move(copy.value()));
  }
  return PatchCopies{std::move(created[0]), std::move(created[1]), std::move(created[2]),
                     std::move(created[3]), std::move(created[4])};
}

std::int64_t entryCount(const InputFile& blockList) {
  return blockList.size() / kBlockNumberSize;
}

std::int64_t trailingBytes(const InputFile& blockList) {
  return blockList.size() % kBlockNumberSize;
}

}  // namespace tazmel
