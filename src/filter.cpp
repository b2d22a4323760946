#include "filter.h"

#include "buffered_io.h"
#include "files.h"
#include "output_set.h"
#include "patch_files.h"

namespace tazmel {

Result<Report> filterPatches(const std::string& directory, const std::string& mapid,
                             const BlockSelection& mapblocks, const FilterOptions& options) {
  const Result<Folder> folder = Folder::open(directory);
  if (!folder.ok()) return folder.error();
  Result<OutputSet> set = OutputSet::open(folder.value(), {options.sync, options.tell});
  if (!set.ok()) return set.error();
  Result<PatchFiles> in = openPatchFiles(folder.value(), mapid);
  if (!in.ok()) return in.error();
  Report report;
  if (options.inPlace) {
    const Result<std::string> suffix = freeBackupSuffix(folder.value(), patchFileNames(mapid));
    if (!suffix.ok()) return suffix.error();
    report.backupSuffix = suffix.value();
  }
  Result<PatchCopies> out =
      options.inPlace
          ? createReplacements(set.value(), folder.value(), in.value(), mapid, report.backupSuffix)
          : createCopies(set.value(), mapid);
  if (!out.ok()) return out.error();

  Workspace io;
  Status status = filterMapPatches(in.value(), out.value(), mapblocks, io, report);
  if (status.ok()) status = filterStaPatches(in.value(), out.value(), mapblocks, io, report);
  for (const InputFile* input : in.value().all()) {
    if (status.ok()) status = input->checkUnchanged();
  }
  if (status.ok()) status = set.value().commit();
  if (!status.ok()) return status.error();
  return report;
}

}  // namespace tazmel
