// A folder may hold the map patches alone or the sta patches alone: the group present is
// filtered and said so, copies that an earlier run made of the absent group go with the same
// switch, and a folder with part of a group, or none of the five files, is refused.
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture.h"
#include "patch_generator.h"
#include "run_process.h"

namespace tazmel::testing {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kEarlierRegion = {"0", "0", "7", "7"};  // block 0
const std::vector<std::string> kRegion = {"0", "8", "7", "15"};        // block 1

gen::PatchSet generated() {
  gen::GeneratorOptions options;
  options.mapEntries = options.staEntries = 300;
  options.shuffleData = true;
  return gen::generatePatchSet(options);
}

// Which of the five inputs a case leaves in the folder.
struct Files {
  const char* name;
  std::vector<bool> present;
};
const Files kMapOnly{"map only", {true, true, false, false, false}};
const Files kStaOnly{"sta only", {false, false, true, true, true}};

std::string noteFor(const Files& files, const std::string& folder) {
  return files.present[0]
             ? "tazmel: note: no sta patches in '" + folder +
                   "' (stadifl0.dif, stadifi0.dif and stadif0.dif are absent); only the map "
                   "patches were filtered\n"
             : "tazmel: note: no map patches in '" + folder +
                   "' (mapdifl0.dif and mapdif0.dif are absent); only the sta patches were "
                   "filtered\n";
}

TEST(OneGroup, IsFilteredAloneAndTheAbsentGroupsCopiesGoWithTheSwitch) {
  struct Mode {
    const char* name;
    std::vector<std::string> options;  // "OUT" stands for the output folder
  };
  const std::vector<Mode> modes = {
      {"beside", {}}, {"-o", {"-o", "OUT"}}, {"-i", {"-i"}}, {"-n", {"-n"}}};
  const std::vector<Files> cases = {
      kMapOnly,
      kStaOnly,
      {"none", {false, false, false, false, false}},
      {"part of the sta group", {true, true, true, false, true}},
      {"part of the map group", {false, true, true, true, true}},
  };
  const gen::PatchSet set = generated();
  const std::vector<std::string> all = asList(gen::encode(set));
  const std::vector<std::string> before = asList(expectedCopies(set, {0}));
  const std::vector<std::string> wanted = asList(expectedCopies(set, {1}));
  const std::vector<std::string> names = inputNames();

  for (const Mode& mode : modes) {
    for (const Files& files : cases) {
      const std::string label = std::string(mode.name) + ", " + files.name;
      TempDir dir;
      const fs::path maps = dir.path() / "maps", out = dir.path() / "out";
      fs::create_directory(maps);
      fs::create_directory(out);
      const bool elsewhere = mode.options.size() == 2;
      const fs::path copies = elsewhere ? out : maps;
      std::vector<std::string> arguments;
      for (const std::string& option : mode.options) {
        arguments.push_back(option == "OUT" ? out.string() : option);
      }
      arguments.insert(arguments.end(), {maps.string(), "0"});
      // An earlier run over the whole set leaves copies of all five, the absent group's too.
      writeSet(maps, "0", gen::encode(set));
      std::vector<std::string> earlierArguments = arguments;
      if (mode.options == std::vector<std::string>{"-i"} ||
          mode.options == std::vector<std::string>{"-n"}) {
        earlierArguments = {maps.string(), "0"};
      }
      earlierArguments.insert(earlierArguments.end(), kEarlierRegion.begin(), kEarlierRegion.end());
      ASSERT_EQ(runTazmel(earlierArguments).exitStatus, 0) << label;
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (!files.present[i]) fs::remove(maps / names[i]);
      }
      const auto inputsBefore = snapshot(maps);
      const auto copiesBefore = snapshot(copies);
      arguments.insert(arguments.end(), kRegion.begin(), kRegion.end());
      const ProcessResult result = runTazmel(arguments);

      const bool oneGroup = files.name == kMapOnly.name || files.name == kStaOnly.name;
      if (!oneGroup) {
        EXPECT_EQ(result.exitStatus, 1) << label;
        const std::string expected =
            files.present[2] ? "tazmel: cannot open '" + maps.string() + "/" +
                                   (files.present[0] ? "stadifi0.dif" : "mapdifl0.dif") +
                                   "': No such file or directory\n"
                             : "tazmel: no patch files of map '0' in '" + maps.string() + "'\n";
        EXPECT_EQ(result.err, expected) << label;
        EXPECT_TRUE(snapshot(maps) == inputsBefore) << label;
        EXPECT_TRUE(snapshot(copies) == copiesBefore) << label;
        continue;
      }
      ASSERT_EQ(result.exitStatus, 0) << label << ": " << result.err;
      EXPECT_EQ(result.err, noteFor(files, maps.string())) << label;
      if (mode.name == std::string("-n")) {
        EXPECT_TRUE(snapshot(maps) == inputsBefore) << label;
        const Summary summary = parseSummary(result.out);
        ASSERT_EQ(summary.rows.size(), files.present[0] ? 2u : 3u) << label << result.out;
        EXPECT_EQ(summary.rows[0].name,
                  "'" + maps.string() + "/" + (files.present[0] ? names[0] : names[2]) + "'")
            << label;
        const std::string line =
            files.present[0] ? "sta patches: absent, so only the map patches were filtered\n"
                             : "map patches: absent, so only the sta patches were filtered\n";
        EXPECT_NE(result.out.find("\n" + line), std::string::npos) << label << result.out;
        continue;
      }
      for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string file = names[i];
        if (mode.name == std::string("-i")) {
          // Only the files that are there are replaced, and backed up.
          EXPECT_EQ(fs::exists(maps / file), files.present[i]) << label << " " << file;
          EXPECT_EQ(fs::exists(maps / (file + ".bak")), files.present[i]) << label << " " << file;
          if (files.present[i]) {
            EXPECT_TRUE(readFile(maps / file) == wanted[i]) << label << " " << file;
            EXPECT_TRUE(readFile(maps / (file + ".bak")) == all[i]) << label << " " << file;
          }
          continue;
        }
        const fs::path copy = copies / (elsewhere ? file : file + ".wfg");
        EXPECT_EQ(fs::exists(copy), files.present[i]) << label << ": " << copy;
        if (files.present[i]) {
          EXPECT_TRUE(readFile(copy) == wanted[i]) << label << " " << file;
        }
      }
    }
  }
}

// Killed or stopped at any step of its switch, a one-group run leaves the copies of the group
// present all earlier with the absent group's stale copies all still there, or all new with
// those gone; the next run settles what a kill left.
TEST(OneGroup, AKilledRunLeavesTheCopiesPresentAndTheStaleOnesConsistent) {
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  struct Step {
    const char* syscall;
    const char* injected;  // a signal, or an error for the call to fail with
  };
  const std::vector<Step> steps = {{"renameat2", "signal=KILL"},
                                   {"unlinkat", "signal=KILL"},
                                   {"linkat", "signal=KILL"},
                                   {"renameat2", "signal=TERM"},
                                   {"renameat2", "error=EIO"}};
  constexpr int kMostCalls = 30;
  const gen::PatchSet set = generated();
  const std::vector<std::string> before = asList(expectedCopies(set, {0}));
  const std::vector<std::string> wanted = asList(expectedCopies(set, {1}));
  const std::vector<std::string> names = inputNames();
  for (const Files& files : {kMapOnly, kStaOnly}) {
    // "earlier" or "new" for the whole set, or "mixed".
    const auto state = [&](const fs::path& maps) {
      bool allEarlier = true, allNew = true;
      for (std::size_t i = 0; i < names.size(); ++i) {
        const fs::path copy = maps / (names[i] + ".wfg");
        if (files.present[i]) {
          const std::string bytes = readFile(copy);
          allEarlier = allEarlier && bytes == before[i];
          allNew = allNew && bytes == wanted[i];
        } else {
          allEarlier = allEarlier && fs::exists(copy) && readFile(copy) == before[i];
          allNew = allNew && !fs::exists(copy);
        }
      }
      return allEarlier ? "earlier" : allNew ? "new" : "mixed";
    };
    const auto strays = [](const fs::path& maps) {
      std::vector<std::string> found;
      for (const std::string& name : listFolder(maps)) {
        if (name.rfind(".tazmel-", 0) == 0) found.push_back(name);
      }
      return found;
    };
    for (const Step& step : steps) {
      bool ranToTheEnd = false;
      for (int when = 1; when <= kMostCalls && !ranToTheEnd; ++when) {
        const std::string label = std::string(files.name) + ", " + step.syscall + " #" +
                                  std::to_string(when) + " " + step.injected;
        TempDir dir;
        const fs::path maps = dir.path();
        writeSet(maps, "0", gen::encode(set));
        std::vector<std::string> arguments = {maps.string(), "0"};
        arguments.insert(arguments.end(), kEarlierRegion.begin(), kEarlierRegion.end());
        ASSERT_EQ(runTazmel(arguments).exitStatus, 0) << label;
        for (std::size_t i = 0; i < names.size(); ++i) {
          if (!files.present[i]) fs::remove(maps / names[i]);
        }
        ASSERT_EQ(state(maps), std::string("earlier")) << label;

        const ProcessLimits traced =
            underStrace(strace, {"-e", "inject=" + std::string(step.syscall) + ":" + step.injected +
                                           ":when=" + std::to_string(when)});
        arguments = {maps.string(), "0"};
        arguments.insert(arguments.end(), kRegion.begin(), kRegion.end());
        const ProcessResult result = runTazmel(arguments, traced);
        ranToTheEnd = result.exitStatus == 0;
        const bool leftJournal = fs::exists(maps / ".tazmel-journal");
        if (ranToTheEnd) {
          EXPECT_EQ(state(maps), std::string("new")) << label;
        } else if (std::string(step.injected).rfind("error=", 0) == 0) {
          // A failure puts everything back, the stale copies too.
          EXPECT_EQ(result.exitStatus, 1) << label;
          EXPECT_EQ(state(maps), std::string("earlier")) << label;
        }
        if (!leftJournal) {
          EXPECT_NE(state(maps), std::string("mixed")) << label;
          EXPECT_EQ(strays(maps), std::vector<std::string>{}) << label;
          continue;
        }
        EXPECT_EQ(result.signal, SIGKILL) << label;
        // The next run settles the folder; asked for a map that is not there, it stops then.
        const ProcessResult next = runTazmel({maps.string(), "00", "0", "0", "0", "0"});
        EXPECT_EQ(next.exitStatus, 1) << label << ": " << next.err;
        EXPECT_EQ(next.err.rfind("tazmel: warning: ", 0), 0u) << label << ": " << next.err;
        EXPECT_NE(state(maps), std::string("mixed")) << label;
        EXPECT_EQ(strays(maps), std::vector<std::string>{}) << label;
      }
      EXPECT_TRUE(ranToTheEnd) << files.name << ", " << step.syscall << ": never ran to the end";
    }
  }
}

// Files that another system wrote in upper case are not the names read here: the message names
// what it found, so that the user knows what to rename.
TEST(NoPatchFiles, FilesThatDifferOnlyInCaseAreNamedWithWhatToDo) {
  struct Case {
    const char* name;
    std::vector<std::string> upper;  // of the five, those renamed to upper case
    std::vector<std::string> gone;   // and those removed
    std::string found;               // what the message adds
    std::string absent = "";         // the file named as absent, where the others are there
  };
  const std::vector<Case> cases = {
      {"all five",
       {"mapdifl0.dif", "mapdif0.dif", "stadifl0.dif", "stadifi0.dif", "stadif0.dif"},
       {},
       "; found 'MAPDIF0.DIF' and 4 more that differ only in case: rename them to lower case"},
      {"one, the others gone",
       {"stadif0.dif"},
       {"mapdifl0.dif", "mapdif0.dif", "stadifl0.dif", "stadifi0.dif"},
       "; found 'STADIF0.DIF', which differs only in case: rename it to lower case"},
      {"none",
       {},
       {"mapdifl0.dif", "mapdif0.dif", "stadifl0.dif", "stadifi0.dif", "stadif0.dif"},
       ""},
      {"one, the others there",
       {"stadif0.dif"},
       {},
       "; found 'STADIF0.DIF', which differs only in case: rename it to lower case",
       "stadif0.dif"},
      {"one gone, the others there", {}, {"stadif0.dif"}, "", "stadif0.dif"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeSet(dir.path(), "0", threeEntrySet("abcdefgh"));
    for (const std::string& name : c.gone) fs::remove(dir.path() / name);
    for (const std::string& name : c.upper) {
      std::string upper = name;
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      fs::rename(dir.path() / name, dir.path() / upper);
    }
    writeFile(dir.path() / "Notes.txt", "not a patch file");
    const auto before = snapshot(dir.path());
    const ProcessResult result = runTazmel({dir.str(), "0", "0", "0", "99", "99"});
    EXPECT_EQ(result.exitStatus, 1) << c.name;
    const std::string absent = c.absent.empty() ? "no patch files of map '0' in '" + dir.str() + "'"
                                                : "cannot open '" + dir.str() + "/" + c.absent +
                                                      "': No such file or directory";
    EXPECT_EQ(result.err, "tazmel: " + absent + c.found + "\n") << c.name;
    EXPECT_TRUE(snapshot(dir.path()) == before) << c.name;
  }
}

}  // namespace
}  // namespace tazmel::testing
