/*
 * Draws one page per map of a folder through dry runs of filterPatches, and works out which folder
 * a set of dropped paths stands for. Maps are handled one at a time and independently: a map that
 * fails adds a line to the result and the loop goes on. The dropped paths are judged by
 * looksDropped and droppedFolder, whose folder can then be given to writeMapPages.
 */
#include "map_pages.h"

#include <algorithm>
#include <cstdint>

#include "files.h"
#include "filter.h"
#include "name_case.h"
#include "patch_files.h"
#include "selection.h"
#include "text.h"

namespace tazmel {

namespace {

// The files missing from a group of which some are there: a run would refuse the map.
std::vector<std::string> missingFiles(const std::vector<std::string>& names,
                                      const std::vector<bool>& present) {
  // The two vectors run in parallel, one flag per name. A group counts only if one of its files is
  // there: with the map group whole and the sta group wholly absent the result is empty, and the
  // map is still drawn.
  std::vector<std::string> missing;
  for (const PatchGroup group : {PatchGroup::kMap, PatchGroup::kSta}) {
    std::vector<std::string> absent;
    bool any = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (groupOfFile(i) != group) continue;
      any = any || present[i];
      if (!present[i]) absent.push_back(names[i]);
    }
    if (any) missing.insert(missing.end(), absent.begin(), absent.end());
  }
  return missing;
}

}  // namespace

Result<MapPages> writeMapPages(const std::string& directory, const std::string& into,
                               const Tell& tell) {
  const Result<Folder> folder = Folder::open(directory);
  if (!folder.ok()) return folder.error();
  const Result<std::string> whole = folder.value().absolutePath();
  // Taken from the absolute path, so that a folder given as "." still lends the page a real name.
  if (!whole.ok()) return whole.error();
  // Pages of folders of the same name, elsewhere, replace one another: the latest is shown.
  const std::string folderName = splitPath(whole.value()).entry;
  MapPages pages;
  for (std::int32_t MapID = 0; MapID < kMapCount; ++MapID) {
    const std::string mapid = std::to_string(MapID);
    const std::vector<std::string> names = patchFileNames(mapid);
    std::vector<bool> present;
    for (const std::string& name : names) {
      FileStatus status;
      present.push_back(folder.value().status(name, status) == 0);
    }
    // A map with no file at all is skipped without a line, so a folder without patch files gives
    // two empty lists and no error.
    if (std::find(present.begin(), present.end(), true) == present.end()) continue;
    const std::vector<std::string> missing = missingFiles(names, present);
    if (!missing.empty()) {
      pages.notDrawn.push_back("map " + mapid + ": " + listedInWords(missing) +
                               (missing.size() == 1 ? " is" : " are") + " missing");
      continue;
    }
    Request request;
    request.directory = directory;
    request.mapid = mapid;
    request.MapID = MapID;
    // No rectangles are set, so a problem with the output that the dry run finds does not stop it
    // before the picture is written.
    request.dryRun = true;
    const std::string separator = backslashSeparatesNames() ? "\\" : "/";
    request.picture = into + separator + "tazmel map " + mapid + " of " + folderName + ".html";
    const Result<Report> drawn = filterPatches(request, tell);
    if (!drawn.ok()) {
      pages.notDrawn.push_back("map " + mapid + ": " + drawn.error().message);
      continue;
    }
    pages.drawn.push_back({mapid, *request.picture});
  }
  return pages;
}

namespace {

// Whether `entry` is the name of one of a map's patch files, in any case.
bool isPatchFileName(const std::string& entry) {
  // Only the given name is lowered, so the match relies on patchFileNames giving lower-case names.
  const std::string name = asciiLowerCase(entry);
  for (std::int32_t MapID = 0; MapID < kMapCount; ++MapID) {
    for (const std::string& patchFile : patchFileNames(std::to_string(MapID))) {
      if (name == patchFile) return true;
    }
  }
  return false;
}

Error whatToDrop(const std::string& problem) {
  return commandLineError(problem +
                          "; drop a folder of patch files on tazmel, or the patch files in it");
}

}  // namespace

bool looksDropped(const std::vector<std::string>& arguments) {
  return !arguments.empty() &&
         std::all_of(arguments.begin(), arguments.end(), [](const std::string& path) {
           // The test for an empty path must come first, as front() needs a character.
           if (path.empty() || path.front() == '-') return false;
           if (Folder::open(path).ok()) return true;
           const PathParts parts = splitPath(path);
           const Result<Folder> folder = Folder::open(parts.folder);
           FileStatus status;
           return folder.ok() && !parts.entry.empty() &&
                  folder.value().status(parts.entry, status) == 0;
         });
}

Result<std::string> droppedFolder(const std::vector<std::string>& dropped) {
  if (dropped.empty()) return whatToDrop("nothing was dropped");
  if (dropped.size() == 1 && Folder::open(dropped.front()).ok()) return dropped.front();
  std::string folder;
  for (const std::string& path : dropped) {
    const PathParts parts = splitPath(path);
    // Asked before the name is judged, so that a folder among files gets its own message.
    if (Folder::open(path).ok()) {
      return whatToDrop(quote(path) + " is a folder dropped with other things");
    }
    if (!isPatchFileName(parts.entry)) {
      return whatToDrop(quote(path) + " is not a map's patch file");
    }
    if (folder.empty()) {
      folder = parts.folder;
    } else if (parts.folder != folder) {
      return whatToDrop("the files dropped lie in two folders, " + quote(folder) + " and " +
                        quote(parts.folder));
    }
  }
  return folder;
}

}  // namespace tazmel
