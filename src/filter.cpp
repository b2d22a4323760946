#include "filter.h"

#include "buffered_io.h"
#include "files.h"
#include "patch_files.h"

namespace tazmel {

Result<Report> filterPatches(const std::string& directory, const std::string& mapid,
                             const BlockSelection& mapblocks) {
  Result<PatchFiles> in = openPatchFiles(directory, mapid);
  if (!in.ok()) return in.error();
  Result<PatchCopies> out = createCopies(in.value());
  if (!out.ok()) return out.error();

  Workspace io;
  Report report;
  Status status = filterMapPatches(in.value(), out.value(), mapblocks, io, report);
  if (status.ok()) status = filterStaPatches(in.value(), out.value(), mapblocks, io, report);
  for (OutputFile* copy : out.value().all()) {
    if (status.ok()) status = copy->close();
  }
  if (status.ok()) status = replaceAll(out.value().all());
  if (!status.ok()) return status.error();
  return report;
}

}  // namespace tazmel
