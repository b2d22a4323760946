// Copies written into another folder: the same bytes, the same all-or-nothing, and nothing
// written when that folder cannot take them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "patch_generator.h"
#include "run_process.h"

namespace tazmel::testing {
namespace {

namespace fs = std::filesystem;

gen::PatchSet writeGenerated(const fs::path& folder) {
  gen::GeneratorOptions options;
  options.mapEntries = options.staEntries = 400;
  options.shuffleData = true;
  const gen::PatchSet set = gen::generatePatchSet(options);
  writeSet(folder, "0", gen::encode(set));
  return set;
}

// The set in an output folder has the inputs' own names; copies beside the inputs end in
// ".wfg".
std::vector<std::string> copiesIn(const fs::path& folder, const std::string& suffix = "") {
  std::vector<std::string> all;
  for (const char* prefix : kPrefixes)
    all.push_back(readFile(fileName(folder, prefix, "0") + suffix));
  return all;
}

TEST(OutputDir, CopiesGoThereUnchangedAndTheInputFolderStaysAsItWas) {
  TempDir dir;
  const fs::path maps = dir.path() / "maps", out = dir.path() / "out";
  fs::create_directory(maps);
  fs::create_directory(out);
  const gen::PatchSet set = writeGenerated(maps);
  const auto inputs = snapshot(maps);
  const ProcessResult result =
      runTazmel({"-o", out.string(), maps.string(), "0", "0", "0", "7", "7"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_TRUE(snapshot(maps) == inputs);
  EXPECT_TRUE(copiesIn(out) == asList(expectedCopies(set, {0})));
  EXPECT_EQ(listFolder(out).size(), 5u);

  // A set already there is replaced whole, and is a set that a next run can read.
  const ProcessResult again =
      runTazmel({"-o", out.string(), maps.string(), "0", "0", "8", "7", "15"});
  ASSERT_EQ(again.exitStatus, 0) << again.err;
  EXPECT_TRUE(copiesIn(out) == asList(expectedCopies(set, {1})));
  EXPECT_EQ(listFolder(out).size(), 5u);
  const ProcessResult fromOut = runTazmel({"-n", out.string(), "0"});
  EXPECT_EQ(fromOut.exitStatus, 0) << fromOut.err;

  // The input folder by another path is the same as no option: copies, never the inputs.
  const ProcessResult beside =
      runTazmel({"--output-dir", (maps / ".").string(), maps.string(), "0", "0", "8", "7", "15"});
  ASSERT_EQ(beside.exitStatus, 0) << beside.err;
  EXPECT_TRUE(snapshot(maps).size() == inputs.size() + 5);
  EXPECT_TRUE(copiesIn(maps, ".wfg") == asList(expectedCopies(set, {1})));
  EXPECT_TRUE(copiesIn(maps) == asList(gen::encode(set)));
}

TEST(OutputDir, AFolderThatCannotTakeTheCopiesIsRefusedWithNothingWritten) {
  struct Case {
    const char* name;
    std::string target;  // under the test's folder
    std::string err;     // after "tazmel: "; DIR stands for the test's folder
    int user;
  };
  constexpr int kNobody = 65534;
  const std::vector<Case> cases = {
      // Only the last folder of the path is made.
      {"missing with its parent", "missing/deeper",
       "cannot make folder 'DIR/missing/deeper': 'DIR/missing' does not exist either, and only "
       "the last folder is made",
       -1},
      {"a file", "maps/mapdif0.dif", "cannot open folder 'DIR/maps/mapdif0.dif': Not a directory",
       -1},
      {"not writable", "locked", "cannot create 'DIR/locked/mapdifl0.dif': Permission denied",
       kNobody},
      {"to be made where it may not", "locked/new",
       "cannot make folder 'DIR/locked/new': Permission denied", kNobody},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path maps = dir.path() / "maps";
    fs::create_directory(maps);
    writeGenerated(maps);
    fs::create_directory(dir.path() / "locked");
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(maps, fs::perms::all);
    fs::permissions(dir.path() / "locked",
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    for (const std::string& name : listFolder(maps)) {
      fs::permissions(maps / name, fs::perms::all);
    }
    const auto before = snapshot(dir.path());
    ProcessLimits limits;
    limits.user = c.user;
    const ProcessResult result = runTazmel(
        {"-o", (dir.path() / c.target).string(), maps.string(), "0", "0", "0", "7", "7"}, limits);
    if (result.exitStatus == 126) GTEST_SKIP() << "cannot change user here";
    std::string err = "tazmel: " + c.err + "\n";
    for (std::size_t at = 0; (at = err.find("DIR", at)) != std::string::npos;) {
      err.replace(at, 3, dir.str());
      at += dir.str().size();
    }
    EXPECT_EQ(result.exitStatus, 1) << c.name;
    EXPECT_EQ(result.err, err) << c.name;
    EXPECT_TRUE(snapshot(dir.path()) == before) << c.name;
    EXPECT_TRUE(listFolder(dir.path() / "locked").empty()) << c.name;
  }
}

// The manual's own example names a folder that the user has not made: the run makes it and
// says so, a dry run only says that it would, and a run that fails takes it away again.
TEST(OutputDir, AMissingLastFolderIsMadeAndSaidSoButNotByADryRun) {
  TempDir dir;
  const fs::path maps = dir.path() / "maps", extract = dir.path() / "extract";
  fs::create_directory(maps);
  const gen::PatchSet set = writeGenerated(maps);
  const auto run = [&](std::vector<std::string> options, const std::string& folder) {
    const std::vector<std::string> rest = {"-o", folder, maps.string(), "0", "0", "0", "7", "7"};
    options.insert(options.end(), rest.begin(), rest.end());
    return runTazmel(options);
  };
  const std::string said = "made folder '" + extract.string() + "'\n";

  const ProcessResult dry = run({"-n"}, extract.string());
  ASSERT_EQ(dry.exitStatus, 0) << dry.err;
  EXPECT_EQ(dry.out.rfind("would make folder '" + extract.string() + "'\n", 0), 0u) << dry.out;
  EXPECT_EQ(dry.err, "");
  const ProcessResult json = run({"-n", "--format", "json"}, extract.string());
  ASSERT_EQ(json.exitStatus, 0) << json.err;
  EXPECT_NE(json.out.find("\"madeFolder\": \"" + extract.string() + "\","), std::string::npos)
      << json.out;
  EXPECT_FALSE(fs::exists(extract));

  const ProcessResult made = run({"-v"}, extract.string());
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  EXPECT_EQ(made.out.rfind(said, 0), 0u) << made.out;
  EXPECT_TRUE(copiesIn(extract) == asList(expectedCopies(set, {0})));
  EXPECT_EQ(listFolder(extract).size(), 5u);
  // There now: nothing is made, and nothing said of it.
  const ProcessResult again = run({"-v"}, extract.string());
  ASSERT_EQ(again.exitStatus, 0) << again.err;
  EXPECT_EQ(again.out.find("made folder"), std::string::npos) << again.out;
  const ProcessResult againJson = run({"-v", "--format", "json"}, extract.string());
  EXPECT_NE(againJson.out.find("\"madeFolder\": null,"), std::string::npos) << againJson.out;

  // Without -v as silent as ever; a separator at the end names the same folder.
  const ProcessResult quiet = run({}, (dir.path() / "quiet").string() + "/");
  ASSERT_EQ(quiet.exitStatus, 0) << quiet.err;
  EXPECT_EQ(quiet.out + quiet.err, "");
  EXPECT_TRUE(copiesIn(dir.path() / "quiet") == asList(expectedCopies(set, {0})));

  // A run that fails once the folder is made leaves nothing of it.
  fs::resize_file(maps / "stadif0.dif", 10);
  const ProcessResult failed = run({"-v"}, (dir.path() / "failed").string());
  EXPECT_EQ(failed.exitStatus, 1);
  EXPECT_NE(failed.err, "");
  EXPECT_FALSE(fs::exists(dir.path() / "failed"));
}

TEST(OutputDir, AKilledRunThereIsFinishedOrUndoneByTheNext) {
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  constexpr int kMostCalls = 200;
  bool ranToTheEnd = false;
  for (int when = 1; when <= kMostCalls && !ranToTheEnd; ++when) {
    TempDir dir;
    const fs::path maps = dir.path() / "maps", out = dir.path() / "out";
    fs::create_directory(maps);
    fs::create_directory(out);
    const gen::PatchSet set = writeGenerated(maps);
    const auto run = [&](const std::vector<std::string>& region, ProcessLimits limits) {
      std::vector<std::string> arguments = {"-o", out.string(), maps.string(), "0"};
      arguments.insert(arguments.end(), region.begin(), region.end());
      return runTazmel(arguments, limits);
    };
    ASSERT_EQ(run({"0", "0", "7", "7"}, {}).exitStatus, 0);
    const ProcessLimits traced =
        underStrace(strace, {"-e", "inject=renameat2:signal=KILL:when=" + std::to_string(when)});
    ranToTheEnd = run({"0", "8", "7", "15"}, traced).exitStatus == 0;

    const ProcessResult next = run({"0", "16", "7", "23"}, {});
    ASSERT_EQ(next.exitStatus, 0) << when << ": " << next.err;
    EXPECT_EQ(next.err.empty(), ranToTheEnd) << when << ": " << next.err;
    EXPECT_TRUE(copiesIn(out) == asList(expectedCopies(set, {2}))) << when;
    EXPECT_EQ(listFolder(out).size(), 5u) << when;
  }
  EXPECT_TRUE(ranToTheEnd);
}

TEST(OutputDir, RunsBetweenTwoFoldersInOppositeDirectionsBothFinish) {
  // Each run locks both folders. Paused after its first lock, each would hold one folder and
  // wait for the other forever, unless both take them in the same order.
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  constexpr int kPatience = 20;
  TempDir dir;
  const fs::path a = dir.path() / "a", b = dir.path() / "b";
  fs::create_directory(a);
  fs::create_directory(b);
  writeGenerated(a);
  writeGenerated(b);
  ProcessLimits paused;
  paused.wrapper = {strace, "-f", "-o", "/dev/null", "-e", "inject=flock:delay_exit=500000:when=1"};
  RunningTazmel there({"-o", b.string(), a.string(), "0", "0", "0", "7", "7"}, paused);
  RunningTazmel back({"-o", a.string(), b.string(), "0", "0", "8", "7", "15"}, paused);
  const std::optional<ProcessResult> first = there.waitAtMost(kPatience);
  const std::optional<ProcessResult> second = back.waitAtMost(kPatience);
  ASSERT_TRUE(first && second) << "the two runs wait for each other";
  EXPECT_EQ(first->exitStatus, 0) << first->err;
  EXPECT_EQ(second->exitStatus, 0) << second->err;
}

}  // namespace
}  // namespace tazmel::testing

namespace tazmel::testing {
namespace {

// An input that is a symbolic link to the file at a copy's name would lose its data when that
// name is replaced: such a run is refused with nothing changed.
TEST(OutputDir, ACopyNameThatHoldsAnInputIsRefused) {
  struct Case {
    const char* name;
    bool elsewhere;     // the copies go to "out", where the inputs' files are
    std::string taken;  // the copy's name that holds the input, under the test's folder
    std::string input;  // the input named in the message
  };
  const std::vector<Case> cases = {
      {"inputs linked into the output folder", true, "out/mapdifl0.dif", "maps/mapdifl0.dif"},
      {"an input linked to its own copy's name", false, "maps/stadif0.dif.wfg", "maps/stadif0.dif"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path maps = dir.path() / "maps", out = dir.path() / "out";
    fs::create_directory(maps);
    fs::create_directory(out);
    if (c.elsewhere) {
      writeGenerated(out);
      for (const std::string& name : listFolder(out)) {
        fs::create_symlink(fs::path("..") / "out" / name, maps / name);
      }
    } else {
      writeGenerated(maps);
      fs::rename(maps / "stadif0.dif", maps / "stadif0.dif.wfg");
      fs::create_symlink("stadif0.dif.wfg", maps / "stadif0.dif");
    }
    const auto before = snapshot(dir.path() / (c.elsewhere ? "out" : "maps"));
    std::vector<std::string> arguments = {maps.string(), "0", "0", "0", "7", "7"};
    if (c.elsewhere) arguments.insert(arguments.begin(), {"-o", out.string()});
    const ProcessResult result = runTazmel(arguments);
    EXPECT_EQ(result.exitStatus, 1) << c.name;
    EXPECT_EQ(result.err, "tazmel: cannot replace '" + (dir.path() / c.taken).string() +
                              "': it is the input '" + (dir.path() / c.input).string() +
                              "' itself\n")
        << c.name;
    EXPECT_TRUE(snapshot(dir.path() / (c.elsewhere ? "out" : "maps")) == before) << c.name;
  }
}

}  // namespace
}  // namespace tazmel::testing

namespace tazmel::testing {
namespace {

// Moved to a copy's name while the run goes on, an input is found there when the names change:
// the switch stops and puts back what it changed, and the input's data stay.
TEST(OutputDir, AnInputMovedToACopysNameDuringTheSwitchStopsIt) {
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* name;
    bool elsewhere;
    std::string input;  // moved, under the test's folder
    std::string to;     // where it goes, leaving a link behind
  };
  const std::vector<Case> cases = {
      {"into the output folder", true, "maps/mapdifl0.dif", "out/mapdifl0.dif"},
      {"onto its own copy's name", false, "maps/stadif0.dif", "maps/stadif0.dif.wfg"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path maps = dir.path() / "maps", out = dir.path() / "out";
    fs::create_directory(maps);
    fs::create_directory(out);
    writeGenerated(maps);
    const auto inputs = snapshot(maps);
    std::vector<std::string> arguments = {maps.string(), "0", "0", "0", "7", "7"};
    if (c.elsewhere) arguments.insert(arguments.begin(), {"-o", out.string()});
    ASSERT_EQ(runTazmel(arguments).exitStatus, 0) << c.name;  // earlier copies

    auto run = startPaused(strace, "renameat2", arguments);
    fs::rename(dir.path() / c.input, dir.path() / c.to);
    fs::create_symlink(dir.path() / c.to, dir.path() / c.input);
    const ProcessResult result = run->finish();
    EXPECT_EQ(result.exitStatus, 1) << c.name;
    EXPECT_EQ(result.err, "tazmel: cannot replace '" + (dir.path() / c.to).string() +
                              "': it is one of the files that the run reads\n")
        << c.name;
    // Read through the links: every input as it was.
    for (const auto& [name, bytes] : inputs) {
      EXPECT_TRUE(readFile(maps / name) == bytes) << c.name << ": " << name;
    }
  }
}

}  // namespace
}  // namespace tazmel::testing
