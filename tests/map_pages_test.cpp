// A folder dropped on the tool, or its patch files: the page of every map that can be drawn, a
// line for each that cannot, and what to drop instead of anything else.
#include "map_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "patch_generator.h"
#include "run_process.h"

namespace tazmel::testing {
namespace {

namespace fs = std::filesystem;

gen::PatchFileBytes smallSet(std::int32_t mapId) {
  gen::GeneratorOptions options;
  options.mapId = mapId;
  options.mapEntries = 60;
  options.staEntries = 50;
  options.randomBlocks = true;
  return gen::encode(gen::generatePatchSet(options));
}

struct DropCase {
  const char* name;
  std::vector<std::string> absent;   // patch files of maps 0, 2 and 3 taken away
  std::vector<std::string> other;    // files of another kind put beside them
  std::vector<std::string> dropped;  // names in the folder; "." for the folder itself
  std::vector<std::string> drawn;    // the maps whose pages are drawn
  std::vector<std::string> notDrawn;
  std::string refused;  // what the drop is refused with, if it is
};

TEST(DroppedItems, EveryMapThatCanBeDrawnIsAndEveryOtherIsNamedWithWhatItLacks) {
  const std::vector<DropCase> cases = {
      {"all complete", {}, {}, {"."}, {"0", "2", "3"}, {}, ""},
      {"one incomplete",
       {"stadif2.dif"},
       {},
       {"."},
       {"0", "3"},
       {"map 2: stadif2.dif is missing"},
       ""},
      {"two files of a group missing",
       {"stadifl3.dif", "stadif3.dif"},
       {},
       {"."},
       {"0", "2"},
       {"map 3: stadifl3.dif and stadif3.dif are missing"},
       ""},
      {"a map of one group whole",
       {"stadifl3.dif", "stadifi3.dif", "stadif3.dif"},
       {},
       {"."},
       {"0", "2", "3"},
       {},
       ""},
      {"one file", {}, {}, {"mapdif2.dif"}, {"0", "2", "3"}, {}, ""},
      {"five files",
       {},
       {},
       {"mapdifl2.dif", "mapdif2.dif", "stadifl2.dif", "stadifi2.dif", "stadif2.dif"},
       {"0", "2", "3"},
       {},
       ""},
      // Its folder is meant; Linux does not take the file for map 1's, as Windows would.
      {"a file spelled in upper case",
       {},
       {"MAPDIF1.DIF"},
       {"MAPDIF1.DIF"},
       {"0", "2", "3"},
       {},
       ""},
      {"a file of another kind",
       {},
       {"notes.txt"},
       {"notes.txt"},
       {},
       {},
       "is not a map's patch file; drop a folder of patch files on tazmel, or the patch files "
       "in it"},
      {"a patch file with another file",
       {},
       {"notes.txt"},
       {"mapdif2.dif", "notes.txt"},
       {},
       {},
       "notes.txt' is not a map's patch file"},
      {"the folder with a file",
       {},
       {},
       {".", "mapdif2.dif"},
       {},
       {},
       "is a folder dropped with other things"},
  };
  for (const DropCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir scratch, pages;
    const fs::path maps = scratch.path() / "maps";
    fs::create_directory(maps);
    for (const std::int32_t mapId : {0, 2, 3})
      writeSet(maps, std::to_string(mapId), smallSet(mapId));
    for (const std::string& name : c.absent) fs::remove(maps / name);
    for (const std::string& name : c.other) writeFile(maps / name, "not a set");
    const auto before = snapshot(maps);
    std::vector<std::string> dropped;
    for (const std::string& name : c.dropped) {
      dropped.push_back(name == "." ? maps.string() : (maps / name).string());
    }
    EXPECT_TRUE(looksDropped(dropped));

    const Result<std::string> folder = droppedFolder(dropped);
    if (!c.refused.empty()) {
      ASSERT_FALSE(folder.ok());
      EXPECT_EQ(folder.error().status, ExitStatus::kBadCommandLine);
      EXPECT_NE(folder.error().message.find(c.refused), std::string::npos)
          << folder.error().message;
      continue;
    }
    ASSERT_TRUE(folder.ok()) << folder.error().message;
    EXPECT_EQ(fs::canonical(folder.value()), fs::canonical(maps));
    const Result<MapPages> shown = writeMapPages(folder.value(), pages.str(), {});
    ASSERT_TRUE(shown.ok()) << shown.error().message;
    std::vector<std::string> drawn;
    for (const MapPage& page : shown.value().drawn) {
      drawn.push_back(page.mapid);
      EXPECT_EQ(readFile(page.page).rfind("<!DOCTYPE html>", 0), 0u) << page.page;
      EXPECT_EQ(fs::path(page.page).parent_path(), pages.path());
    }
    EXPECT_EQ(drawn, c.drawn);
    EXPECT_EQ(shown.value().notDrawn, c.notDrawn);
    EXPECT_EQ(snapshot(maps), before);
  }
}

// A map whose files are all there but do not agree is named with what is wrong, beside the
// pages of the others.
TEST(DroppedItems, AMapWhoseFilesDisagreeIsNamedBesideThePagesOfTheOthers) {
  const TempDir scratch, pages;
  writeSet(scratch.path(), "0", smallSet(0));
  gen::PatchFileBytes broken = smallSet(2);
  broken.mapData.resize(broken.mapData.size() - 1);
  writeSet(scratch.path(), "2", broken);
  const Result<MapPages> shown = writeMapPages(scratch.str(), pages.str(), {});
  ASSERT_TRUE(shown.ok()) << shown.error().message;
  ASSERT_EQ(shown.value().drawn.size(), 1u);
  EXPECT_EQ(shown.value().drawn[0].mapid, "0");
  ASSERT_EQ(shown.value().notDrawn.size(), 1u);
  EXPECT_EQ(shown.value().notDrawn[0].rfind("map 2: ", 0), 0u) << shown.value().notDrawn[0];
  EXPECT_NE(shown.value().notDrawn[0].find("mapdif2.dif"), std::string::npos)
      << shown.value().notDrawn[0];
}

// What a shell or a shortcut hands the tool is not a drop: options, numbers, names not there.
TEST(DroppedItems, ACommandLineIsNotTakenForADrop) {
  const TempDir scratch;
  writeSet(scratch.path(), "2", smallSet(2));
  EXPECT_TRUE(looksDropped({scratch.str()}));
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {},
           {scratch.str(), "2", "0", "0", "799", "399"},
           {"-n", scratch.str()},
           {(scratch.path() / "mapdif9.dif").string()},
           {""},
       }) {
    std::string shown;
    for (const std::string& argument : arguments) shown += "[" + argument + "]";
    EXPECT_FALSE(looksDropped(arguments)) << shown;
  }
}

}  // namespace
}  // namespace tazmel::testing
