#include "map_pages.h"

#include "files.h"
#include "filter.h"
#include "patch_files.h"
#include "selection.h"

namespace tazmel {

Result<std::vector<MapPage>> writeMapPages(const std::string& directory, const std::string& into,
                                           const Tell& tell) {
  const Result<Folder> folder = Folder::open(directory);
  if (!folder.ok()) return folder.error();
  const Result<std::string> whole = folder.value().absolutePath();
  if (!whole.ok()) return whole.error();
  // Pages of folders of the same name, elsewhere, replace one another: the latest is shown.
  const std::string folderName = splitPath(whole.value()).entry;
  std::vector<MapPage> pages;
  for (std::int32_t MapID = 0; MapID < kMapCount; ++MapID) {
    const std::string mapid = std::to_string(MapID);
    bool present = false;
    for (const std::string& name : patchFileNames(mapid)) {
      FileStatus status;
      present = present || folder.value().status(name, status) == 0;
    }
    if (!present) continue;
    Request request;
    request.directory = directory;
    request.mapid = mapid;
    request.MapID = MapID;
    request.dryRun = true;
    const std::string separator = backslashSeparatesNames() ? "\\" : "/";
    request.picture = into + separator + "tazmel map " + mapid + " of " + folderName + ".html";
    const Result<Report> drawn = filterPatches(request, tell);
    if (!drawn.ok()) return drawn.error();
    pages.push_back({mapid, *request.picture});
  }
  return pages;
}

}  // namespace tazmel
