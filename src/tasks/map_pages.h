// The map page of every map in a folder, written elsewhere: what a user who drops a folder on
// the tool (or names it alone) is shown, without anything written in the folder.
#pragma once

#include <string>
#include <vector>

#include "error.h"
#include "tell.h"

namespace tazmel {

struct MapPage {
  std::string mapid;
  std::string page;  // the page's path
};

// Draws the page of each map whose patch files are in `directory` into `into`, named after
// the map and the folder, as a dry run does; none when the folder holds no map's files.
Result<std::vector<MapPage>> writeMapPages(const std::string& directory, const std::string& into,
                                           const Tell& tell);

}  // namespace tazmel
