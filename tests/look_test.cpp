// Looking before cutting: a dry run changes nothing and reports what a real run then does; the
// picture appears only when the run succeeds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "journal.h"
#include "patch_generator.h"
#include "run_process.h"

namespace tazmel::testing {
namespace {

namespace fs = std::filesystem;

struct LookCase {
  const char* name;
  std::int32_t mapId;
  std::vector<std::string> rectangles;
  bool earlierCopies;   // copies of another region beside the inputs
  bool extraMapRecord;  // one whole map record more than the map block list has entries
};

gen::PatchSet writeGenerated(const fs::path& folder, std::int32_t mapId) {
  gen::GeneratorOptions options;
  options.mapId = mapId;
  options.mapEntries = 900;
  options.staEntries = 700;
  options.randomBlocks = true;
  options.shuffleData = true;
  options.sharedDataShare = 0.2;
  const gen::PatchSet set = gen::generatePatchSet(options);
  writeSet(folder, std::to_string(mapId), gen::encode(set));
  return set;
}

std::vector<std::string> withFolder(const std::string& folder, std::int32_t mapId,
                                    std::vector<std::string> rest) {
  rest.insert(rest.begin(), {folder, std::to_string(mapId)});
  return rest;
}

TEST(DryRun, ChangesNothingAndItsSummaryIsWhatTheRealRunWrites) {
  const std::vector<LookCase> cases = {
      {"one rectangle, no copies yet", 2, {"0", "0", "800", "600"}, false, false},
      {"two rectangles over earlier copies",
       0,
       {"0", "0", "3000", "2000", "6143", "4095", "5000", "3000"},
       true,
       false},
      {"nothing selected", 3, {"0", "0", "0", "0"}, false, false},
      {"a map record after the last entry's", 2, {"0", "0", "800", "600"}, false, true},
  };
  const std::int64_t recordSize[5] = {4, 196, 4, 12, 0};
  // The entries of each file are those of the block list of its group.
  const int blockList[5] = {0, 0, 2, 2, 2};
  for (const LookCase& c : cases) {
    TempDir dir;
    writeGenerated(dir.path(), c.mapId);
    const std::string mapid = std::to_string(c.mapId);
    if (c.extraMapRecord) {
      const std::string data = fileName(dir.str(), "/mapdif", mapid);
      writeFile(data, readFile(data) + mapRecord('z'));
    }
    if (c.earlierCopies) {
      ASSERT_EQ(runTazmel(withFolder(dir.str(), c.mapId, {"8", "8", "8", "8"})).exitStatus, 0);
    }
    const auto before = snapshot(dir.path());
    const std::vector<std::string> rest = withFolder(dir.str(), c.mapId, c.rectangles);
    std::vector<std::string> arguments = {"--dry-run"};
    arguments.insert(arguments.end(), rest.begin(), rest.end());

    const ProcessResult looked = runTazmel(arguments);
    ASSERT_EQ(looked.exitStatus, 0) << c.name << ": " << looked.err;
    EXPECT_TRUE(snapshot(dir.path()) == before) << c.name << ": the dry run changed the folder";

    std::vector<std::string> verbose = {"-v"};
    verbose.insert(verbose.end(), rest.begin(), rest.end());
    const ProcessResult real = runTazmel(verbose);
    ASSERT_EQ(real.exitStatus, 0) << c.name << ": " << real.err;
    EXPECT_EQ(real.out, looked.out) << c.name;
    const Summary summary = parseSummary(looked.out);
    ASSERT_EQ(summary.rows.size(), 5u) << c.name << ": " << looked.out;
    for (int i = 0; i < 5; ++i) {
      const std::string input = fileName(dir.str(), kPrefixes[i], mapid);
      const auto copySize = static_cast<long long>(fs::file_size(input + ".wfg"));
      const SummaryRow& row = summary.rows[i];
      EXPECT_EQ(row.bytesOut, copySize) << c.name << ": " << input;
      EXPECT_EQ(row.bytesIn, static_cast<long long>(fs::file_size(input))) << c.name;
      if (recordSize[i] > 0) {
        EXPECT_EQ(row.kept, copySize / recordSize[i]) << c.name << ": " << input;
      }
      const std::string list = fileName(dir.str(), kPrefixes[blockList[i]], mapid);
      EXPECT_EQ(row.entriesIn, static_cast<long long>(fs::file_size(list)) / recordSize[0])
          << c.name << ": " << input;
      EXPECT_EQ(row.removed, row.entriesIn - row.kept) << c.name << ": " << input;
    }
  }
}

// What stops a real run stops the dry run with the same words and status. Where only the output
// side is wrong, the dry run still reads everything and prints its summary first, so that it
// stays a faithful pre-flight; only looking, with no rectangle, that is a note.
TEST(DryRun, FailsAsTheRealRunDoes) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    int user;         // -1: as the caller
    bool outputSide;  // the inputs can be read: the summary comes first
  };
  constexpr int kNobody = 65534;
  const std::vector<Case> cases = {
      // The last index record cut short: an error for any rectangle that keeps that entry.
      {"inconsistent input",
       [](const fs::path& dir) {
         const fs::path index = dir / "stadifi2.dif";
         fs::resize_file(index, fs::file_size(index) - 1);
       },
       -1, false},
      {"a folder where a copy goes",
       [](const fs::path& dir) { fs::create_directory(dir / "mapdif2.dif.wfg"); }, -1, true},
      {"a folder the user cannot write to",
       [](const fs::path& dir) {
         fs::permissions(dir,
                         fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
         for (const std::string& name : listFolder(dir)) {
           fs::permissions(dir / name, fs::perms::owner_all | fs::perms::others_read);
         }
       },
       kNobody, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeGenerated(dir.path(), 2);
    c.spoil(dir.path());
    const auto before = snapshot(dir.path());
    const std::vector<std::string> rest = {dir.str(), "2", "0", "0", "0", "0"};
    std::vector<std::string> dryArguments = {"-n"};
    dryArguments.insert(dryArguments.end(), rest.begin(), rest.end());
    ProcessLimits limits;
    limits.user = c.user;

    const ProcessResult looked = runTazmel(dryArguments, limits);
    if (looked.exitStatus == 126) GTEST_SKIP() << "cannot change user here";
    const ProcessResult real = runTazmel(rest, limits);
    EXPECT_EQ(looked.exitStatus, 1) << c.name;
    EXPECT_EQ(looked.exitStatus, real.exitStatus) << c.name;
    EXPECT_EQ(looked.err, real.err) << c.name;
    EXPECT_EQ(parseSummary(looked.out).rows.size(), c.outputSide ? 5u : 0u)
        << c.name << ": " << looked.out;
    EXPECT_TRUE(snapshot(dir.path()) == before) << c.name;

    // Only looking, a problem on the output side is no failure.
    const ProcessResult onlyLooked = runTazmel({"-n", dir.str(), "2"}, limits);
    EXPECT_EQ(onlyLooked.exitStatus, c.outputSide ? 0 : 1) << c.name;
    if (c.outputSide) {
      EXPECT_EQ(onlyLooked.err, "tazmel: note: " + real.err.substr(std::string("tazmel: ").size()))
          << c.name;
      EXPECT_EQ(parseSummary(onlyLooked.out).rows.size(), 5u) << c.name;
    }
    EXPECT_TRUE(snapshot(dir.path()) == before) << c.name;
  }
}

// A dry run reads a folder that an interrupted run left, but repairs nothing: the real run
// would do that first, which the dry run says after its summary.
TEST(DryRun, ReadsOverAnUnfinishedReplacementAndSaysARealRunRepairsIt) {
  TempDir dir;
  writeGenerated(dir.path(), 2);
  Journal journal;
  journal.token = "killed00";
  writeFile(dir.path() / std::string(kJournalName), encodeJournal(journal));
  fs::permissions(dir.path() / std::string(kJournalName),
                  fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  const auto before = snapshot(dir.path());
  const std::string problem = "an interrupted run left an unfinished replacement in '" + dir.str() +
                              "'; a run without --dry-run finishes or undoes it\n";
  const ProcessResult cut = runTazmel({"-n", dir.str(), "2", "0", "0", "0", "0"});
  EXPECT_EQ(cut.exitStatus, 1);
  EXPECT_EQ(cut.err, "tazmel: " + problem);
  EXPECT_EQ(parseSummary(cut.out).rows.size(), 5u);
  const fs::path picture = dir.path() / "look.png";
  const ProcessResult looked = runTazmel({"-n", "--picture", picture.string(), dir.str(), "2"});
  EXPECT_EQ(looked.exitStatus, 0);
  EXPECT_EQ(looked.err, "tazmel: note: " + problem);
  EXPECT_TRUE(fs::exists(picture));
  fs::remove(picture);
  EXPECT_TRUE(snapshot(dir.path()) == before);
}

TEST(Picture, AppearsOnlyWhenTheRunSucceeds) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> rectangles;
    bool breakInput;
    int exitStatus;
  };
  const std::vector<Case> cases = {
      {"real run", {}, {"0", "0", "800", "600"}, false, 0},
      {"dry run", {"--dry-run"}, {"0", "0", "800", "600"}, false, 0},
      {"dry run, no rectangle", {"--dry-run"}, {}, false, 0},
      {"failed run", {}, {"0", "0", "0", "0"}, true, 1},
      {"failed dry run", {"-n"}, {"0", "0", "0", "0"}, true, 1},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path maps = dir.path() / "maps";
    const fs::path pictures = dir.path() / "pictures";
    fs::create_directory(maps);
    fs::create_directory(pictures);
    const gen::PatchSet set = writeGenerated(maps, 2);
    if (c.breakInput) fs::resize_file(maps / "mapdif2.dif", 100);
    const fs::path picture = pictures / "map.png";
    writeFile(picture, "an earlier picture");

    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"--picture", picture.string(), maps.string(), "2"});
    arguments.insert(arguments.end(), c.rectangles.begin(), c.rectangles.end());
    const ProcessResult result = runTazmel(arguments);
    EXPECT_EQ(result.exitStatus, c.exitStatus) << c.name << ": " << result.err;
    EXPECT_EQ(listFolder(pictures), std::vector<std::string>{"map.png"}) << c.name;
    const std::string bytes = readFile(picture);
    if (c.exitStatus != 0) {
      EXPECT_EQ(bytes, "an earlier picture") << c.name;
      continue;
    }
    const Image image = decodePng(bytes);
    // Map 2: 288 x 200 blocks of 5 pixels, in a frame.
    EXPECT_EQ(image.width, 1440u + 2 * kPictureMargin) << c.name;
    EXPECT_EQ(image.height, 1000u + 2 * kPictureMargin) << c.name;
    // A block with patches inside cells (0, 0) to (800, 600): columns 0-100, rows 0-75.
    constexpr std::int32_t kHeight = 200;
    std::int32_t inside = -1;
    for (const gen::MapPatch& patch : set.map) {
      if (patch.block / kHeight <= 100 && patch.block % kHeight <= 75) inside = patch.block;
    }
    ASSERT_GE(inside, 0);
    const SquareLook shown = squareOf(image, blocks[2], inside);
    EXPECT_TRUE(shown.uniform) << c.name;
    EXPECT_NE(shown.shade, kPictureBackground) << c.name;
    EXPECT_EQ(shown.hatched, !c.rectangles.empty()) << c.name;
  }
}

TEST(Picture, AFolderThatCannotHoldItStopsTheRunBeforeTheCopiesChange) {
  TempDir dir;
  writeGenerated(dir.path(), 2);
  const auto before = snapshot(dir.path());
  const std::string picture = (dir.path() / "no-such-folder" / "map.png").string();
  const ProcessResult result =
      runTazmel({"--picture", picture, dir.str(), "2", "0", "0", "800", "600"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err, "tazmel: cannot create '" + picture + "': No such file or directory\n");
  EXPECT_TRUE(snapshot(dir.path()) == before);
}

TEST(Picture, NeverTakesThePlaceOfAPatchFileOrOfAnythingButAFile) {
  struct Case {
    const char* name;
    std::string path;  // in the folder of the inputs, or of the copies
    std::function<void(const fs::path&)> prepare;
    std::string problem;
    bool outputDir;  // the copies go to another folder with -o, and the picture there
  };
  const auto nothing = [](const fs::path&) {};
  const std::string ours = "the name belongs to the map's patch files, their copies or backups";
  // A later run would take such a file for its journal or a leftover of its own.
  const std::string tools = "names that begin with '.tazmel-' are tazmel's own";
  const std::vector<Case> cases = {
      {"an input", "stadif2.dif", nothing, ours, false},
      {"the journal's name", ".tazmel-journal", nothing, tools, false},
      {"a temporary name", ".tazmel-abcdefgh.new", nothing, tools, false},
      {"a copy not yet written", "mapdif2.dif.wfg", nothing, ours, false},
      {"a folder", "pictures", [](const fs::path& p) { fs::create_directory(p); }, "Is a directory",
       false},
      {"a FIFO", "pipe", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
       "not a regular file", false},
      {"a symbolic link", "link.png",
       [](const fs::path& p) { fs::create_symlink("elsewhere.png", p); }, "not a regular file",
       false},
      {"a copy in the output folder", "mapdif2.dif", nothing, ours, true},
      {"a .wfg name in the output folder", "mapdif2.dif.wfg", nothing, ours, true},
      {"a backup name in the output folder", "mapdif2.dif.bak", nothing, ours, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path maps = dir.path() / "maps", out = dir.path() / "out";
    fs::create_directory(maps);
    fs::create_directory(out);
    writeGenerated(maps, 2);
    const fs::path picture = (c.outputDir ? out : maps) / c.path;
    c.prepare(picture);
    const auto inputsBefore = snapshot(maps);
    const auto outputsBefore = snapshot(out);
    for (const char* mode : {"--dry-run", "--verbose"}) {
      std::vector<std::string> command = {mode, "--picture", picture.string()};
      if (c.outputDir) command.insert(command.end(), {"-o", out.string()});
      command.insert(command.end(), {maps.string(), "2", "0", "0", "800", "600"});
      const ProcessResult result = runTazmel(command);
      EXPECT_EQ(result.exitStatus, 1) << c.name << " " << mode;
      const std::string verb = c.problem == ours || c.problem == tools
                                   ? "cannot draw the picture as '"
                                   : "cannot replace '";
      EXPECT_EQ(result.err, "tazmel: " + verb + picture.string() + "': " + c.problem + "\n")
          << c.name << " " << mode;
      EXPECT_TRUE(snapshot(maps) == inputsBefore) << c.name << " " << mode;
      EXPECT_TRUE(snapshot(out) == outputsBefore) << c.name << " " << mode;
    }
  }
}

// Where the picture's folder has no unnamed files, the picture waits under a temporary name, as
// the copies do there, and the run works.
TEST(Picture, AFolderWithoutUnnamedFilesTakesItUnderATemporaryName) {
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  writeGenerated(dir.path(), 2);
  const fs::path picture = dir.path() / "map.png";
  for (const char* mode : {"--verbose", "--dry-run"}) {
    const std::vector<std::string> arguments = {
        mode, "--picture", picture.string(), dir.str(), "2", "0", "0", "800", "600"};
    // The picture's file is the last unnamed one made before the switch: after five copies in a
    // real run, alone in a dry run.
    int unnamedFiles = 0;
    const int wanted = std::string(mode) == "--dry-run" ? 1 : 6;
    const int call = firstCallWhere(strace, "openat", arguments, [&](const std::string& line) {
      return line.find("O_TMPFILE") != std::string::npos && ++unnamedFiles == wanted;
    });
    ASSERT_GT(call, 0) << mode;
    fs::remove(picture);
    const ProcessLimits traced =
        underStrace(strace, {"-e", "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(call)});
    const ProcessResult result = runTazmel(arguments, traced);
    EXPECT_EQ(result.exitStatus, 0) << mode << ": " << result.err;
    EXPECT_EQ(decodePng(readFile(picture)).width, 1440u + 2 * kPictureMargin) << mode;
    for (const std::string& name : listFolder(dir.path())) {
      EXPECT_NE(name.rfind(".tazmel-", 0), 0u) << mode << ": " << name;
    }
  }
}

// A dry run puts its picture in place by one rename, under a lock that shows while it lives: what
// a killed one left is removed by the next run that draws in that folder or works in it.
TEST(Picture, WhatADryRunKilledWhilePlacingItLeftIsRemovedByTheNextRun) {
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* name;
    const char* pictureFolder;  // under the test's folder; "." is the input folder
    bool nextDraws;             // the next run draws a picture there, or only works there
  };
  const Case cases[] = {
      {"in the input folder, cleaned by a run there", ".", false},
      {"in a folder of its own, cleaned by a run that draws there", "pictures", true}};
  for (const Case& c : cases) {
    TempDir dir;
    writeGenerated(dir.path(), 2);
    const fs::path folder = dir.path() / c.pictureFolder;
    fs::create_directories(folder);
    const fs::path picture = folder / "map.png";
    const ProcessLimits traced = underStrace(strace, {"-e", "inject=renameat:signal=KILL:when=1"});
    const ProcessResult killed = runTazmel(
        {"-n", "--picture", picture.string(), dir.str(), "2", "0", "0", "800", "600"}, traced);
    ASSERT_EQ(killed.signal, SIGKILL) << c.name;
    const auto leftovers = [&] {
      std::vector<std::string> names;
      for (const std::string& name : listFolder(folder)) {
        if (name.rfind(".tazmel-", 0) == 0) names.push_back(name);
      }
      return names;
    };
    ASSERT_EQ(leftovers().size(), 1u) << c.name;

    std::vector<std::string> next = {dir.str(), "2", "0", "0", "8", "8"};
    if (c.nextDraws) next.insert(next.begin(), {"--picture", (folder / "other.png").string()});
    const ProcessResult result = runTazmel(next);
    EXPECT_EQ(result.exitStatus, 0) << c.name << ": " << result.err;
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << c.name;
  }
}

}  // namespace
}  // namespace tazmel::testing
