// The map page of every map in a folder, written elsewhere: what a user who drops a folder on
// the tool (or its patch files) is shown, without anything written in the folder.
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

// What a folder showed: a page for each map that could be drawn, and a line for each that
// could not, saying what it lacks or what is wrong with it.
struct MapPages {
  std::vector<MapPage> drawn;
  std::vector<std::string> notDrawn;
};

// Draws the page of each map whose patch files are in `directory` into `into`, named after
// the map and the folder, as a dry run does. A map whose files are incomplete or unsound does
// not stop the others; only a folder that cannot be looked at is an error.
Result<MapPages> writeMapPages(const std::string& directory, const std::string& into,
                               const Tell& tell);

// Whether `arguments` are what Explorer hands a tool that items were dropped on: each the path
// of something there, none an option.
bool looksDropped(const std::vector<std::string>& arguments);

// Of what Explorer hands a tool that items were dropped on, the folder that the user meant: a
// folder dropped, or the folder of the patch files dropped. Anything else is refused, saying what
// to drop.
Result<std::string> droppedFolder(const std::vector<std::string>& dropped);

}  // namespace tazmel
