// Cutting in place: the inputs become what a normal run's copies would be, the originals stay
// as one set of backups, and the switch of ten names is as safe as the replacement of copies.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "patch_generator.h"
#include "run_process.h"

namespace tazmel::testing {
namespace {

namespace fs = std::filesystem;

// Permission bits as a user reads them.
std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

gen::PatchSet writeGenerated(const fs::path& folder, std::uint64_t seed = 3) {
  gen::GeneratorOptions options;
  options.mapEntries = options.staEntries = 300;
  options.shuffleData = true;
  options.seed = seed;
  const gen::PatchSet set = gen::generatePatchSet(options);
  writeSet(folder, "0", gen::encode(set));
  return set;
}

std::vector<std::string> inPlace(const fs::path& folder, const std::vector<std::string>& region,
                                 std::vector<std::string> options = {}) {
  options.insert(options.begin(), "--in-place");
  options.insert(options.end(), {folder.string(), "0"});
  options.insert(options.end(), region.begin(), region.end());
  return options;
}

const std::vector<std::string> kBlockOne = {"0", "8", "7", "15"};
const std::vector<std::string> kBlockTwo = {"0", "16", "7", "23"};
const std::vector<std::string> kBlockThree = {"0", "24", "7", "31"};
// Column 700 holds no entry of a 300-entry set, which fills column 0.
const std::vector<std::string> kNoPatches = {"5600", "0", "5600", "0"};

TEST(InPlace, InputsBecomeTheCopiesAndEachRunKeepsItsOwnSetOfBackups) {
  TempDir dir;
  const gen::PatchSet set = writeGenerated(dir.path());
  const std::vector<std::string> original = contents(dir.path());

  ASSERT_EQ(runTazmel(inPlace(dir.path(), kBlockOne)).exitStatus, 0);
  const std::vector<std::string> first = contents(dir.path());
  EXPECT_TRUE(first == asList(expectedCopies(set, {1})));
  EXPECT_TRUE(contents(dir.path(), ".bak") == original);

  ASSERT_EQ(runTazmel(inPlace(dir.path(), kBlockTwo)).exitStatus, 0);
  ASSERT_EQ(runTazmel(inPlace(dir.path(), kBlockThree)).exitStatus, 0);
  EXPECT_TRUE(contents(dir.path()) == asList(expectedCopies(set, {1, 2, 3})));
  EXPECT_TRUE(contents(dir.path(), ".bak") == original);
  EXPECT_TRUE(contents(dir.path(), ".bak.1") == first);
  EXPECT_TRUE(contents(dir.path(), ".bak.2") == asList(expectedCopies(set, {1, 2})));
  // Five inputs, three sets of five backups and the record of the cuts; no copy, nothing else.
  EXPECT_EQ(listFolder(dir.path()).size(), 21u);
}

TEST(InPlace, OneTakenBackupNameMovesAllFiveToTheNextFreeSuffix) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> take;
    std::function<bool(const fs::path&)> untouched;
  };
  const std::vector<Case> cases = {
      {"by a file", [](const fs::path& p) { writeFile(p, "someone else's"); },
       [](const fs::path& p) { return readFile(p) == "someone else's"; }},
      // A name is taken whether or not the link leads anywhere.
      {"by a symbolic link to nowhere", [](const fs::path& p) { fs::create_symlink("nowhere", p); },
       [](const fs::path& p) { return fs::is_symlink(p) && fs::read_symlink(p) == "nowhere"; }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeGenerated(dir.path());
    const std::vector<std::string> original = contents(dir.path());
    const fs::path taken = dir.path() / "stadifi0.dif.bak";
    c.take(taken);
    const ProcessResult result = runTazmel(inPlace(dir.path(), kBlockOne));
    ASSERT_EQ(result.exitStatus, 0) << c.name << ": " << result.err;
    EXPECT_TRUE(contents(dir.path(), ".bak.1") == original) << c.name;
    EXPECT_TRUE(c.untouched(taken)) << c.name;
    EXPECT_FALSE(fs::exists(dir.path() / "mapdif0.dif.bak")) << c.name;
    // Five inputs, five backups, the record of the cuts and the name taken.
    EXPECT_EQ(listFolder(dir.path()).size(), 12u) << c.name;
  }
}

// Backups take the number after the highest in use, whatever took the names below it; past the
// largest number there is none left, and the run says which name holds it. Names that differ
// only in case are other files on Linux, and take no number.
TEST(InPlace, BackupsTakeTheNumberAfterTheHighestInUse) {
  struct Case {
    const char* name;
    std::string taken;     // a name put there first
    std::string expected;  // the backups' suffix; empty: refused
  };
  const std::vector<Case> cases = {
      {"a gap below", "mapdif0.dif.bak.7", ".bak.8"},
      {"not a backup number", "mapdif0.dif.bak.007", ".bak"},
      {"another map's backup", "mapdif3.dif.bak.9", ".bak"},
      // Other names than the inputs' here, though Windows would take them for the same.
      {"a name in upper case", "MAPDIF0.DIF.bak.4", ".bak"},
      {"a suffix in upper case", "mapdif0.dif.BAK.4", ".bak"},
      {"the largest number", "stadif0.dif.bak.999999999999999999", ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeGenerated(dir.path());
    const std::vector<std::string> original = contents(dir.path());
    writeFile(dir.path() / c.taken, "someone else's");
    const auto before = snapshot(dir.path());
    const ProcessResult result = runTazmel(inPlace(dir.path(), kBlockOne));
    EXPECT_EQ(readFile(dir.path() / c.taken), "someone else's") << c.name;
    if (c.expected.empty()) {
      EXPECT_EQ(result.exitStatus, 1) << c.name;
      EXPECT_EQ(result.err, "tazmel: no backup name is left after '" +
                                (dir.path() / c.taken).string() +
                                "', which has the highest backup number\n")
          << c.name;
      EXPECT_TRUE(snapshot(dir.path()) == before) << c.name;
      continue;
    }
    ASSERT_EQ(result.exitStatus, 0) << c.name << ": " << result.err;
    EXPECT_TRUE(contents(dir.path(), c.expected) == original) << c.name;
  }
}

TEST(InPlace, ReplacedInputsKeepTheirPermissionsAndOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the inputs another owner";
  constexpr uid_t kNobody = 65534;
  for (const int umask : {0, 077}) {
    TempDir dir;
    writeGenerated(dir.path());
    for (const std::string& name : inputNames()) {
      const std::string path = (dir.path() / name).string();
      ASSERT_EQ(chmod(path.c_str(), 0640), 0);
      ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
    }
    ProcessLimits limits;
    limits.umask = umask;
    ASSERT_EQ(runTazmel(inPlace(dir.path(), kBlockOne), limits).exitStatus, 0);
    for (const std::string& name : inputNames()) {
      struct stat status {};
      ASSERT_EQ(stat((dir.path() / name).c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 07777, 0640u) << name << " with umask " << umask;
      EXPECT_EQ(status.st_uid, kNobody) << name;
      EXPECT_EQ(status.st_gid, kNobody) << name;
    }
  }
}

// An input that cannot be replaced on its own is refused before anything changes, by the dry
// run as by the real run.
TEST(InPlace, InputThatIsNotAFileOfItsOwnIsRefusedByTheDryRunAndTheRealRunAlike) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& maps)> prepare;
    std::string reason;  // after "cannot replace 'maps/stadifl0.dif' in place: "
  };
  const std::vector<Case> cases = {
      {"symbolic link",
       [](const fs::path& maps) {
         fs::rename(maps / "stadifl0.dif", maps.parent_path() / "elsewhere.dif");
         fs::create_symlink("../elsewhere.dif", maps / "stadifl0.dif");
       },
       "it is a symbolic link"},
      {"a second link of another input",
       [](const fs::path& maps) {
         fs::remove(maps / "stadifl0.dif");
         fs::create_hard_link(maps / "mapdifl0.dif", maps / "stadifl0.dif");
       },
       "it and 'MAPS/mapdifl0.dif' are two names of one file; make one of them a file of its "
       "own first"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path maps = dir.path() / "maps";
    fs::create_directory(maps);
    writeGenerated(maps);
    c.prepare(maps);
    std::string reason = c.reason;
    if (const std::size_t at = reason.find("MAPS"); at != std::string::npos) {
      reason.replace(at, 4, maps.string());
    }
    const auto before = snapshot(dir.path());
    for (const bool dryRun : {true, false}) {
      const std::string label = std::string(c.name) + (dryRun ? ", dry run" : "");
      const ProcessResult result = runTazmel(inPlace(
          maps, kBlockOne, dryRun ? std::vector<std::string>{"-n"} : std::vector<std::string>{}));
      EXPECT_EQ(result.exitStatus, 1) << label;
      EXPECT_EQ(result.err, "tazmel: cannot replace '" + maps.string() +
                                "/stadifl0.dif' in place: " + reason + "\n")
          << label;
      EXPECT_TRUE(snapshot(dir.path()) == before) << label;
    }
  }
}

TEST(InPlace, DryRunSaysWhatWouldBeReplacedAndVerboseHowToUndo) {
  TempDir dir;
  writeGenerated(dir.path());
  writeFile(dir.path() / "mapdif0.dif.bak", "taken");
  const std::vector<std::string> original = contents(dir.path());
  const auto before = snapshot(dir.path());

  const ProcessResult looked = runTazmel(inPlace(dir.path(), kBlockOne, {"--dry-run"}));
  ASSERT_EQ(looked.exitStatus, 0) << looked.err;
  EXPECT_TRUE(snapshot(dir.path()) == before);
  // The whole of it: the plan, then the summary of a dry run that writes copies, and nothing
  // more, no line for undoing what was not done.
  std::string plan;
  for (const std::string& name : inputNames()) {
    const std::string input = (dir.path() / name).string();
    plan += "would replace '" + input + "', keeping the original as '" + input + ".bak.1'\n";
  }
  std::vector<std::string> copiesDryRun = {"--dry-run", dir.str(), "0"};
  copiesDryRun.insert(copiesDryRun.end(), kBlockOne.begin(), kBlockOne.end());
  const ProcessResult summary = runTazmel(copiesDryRun);
  ASSERT_EQ(summary.exitStatus, 0) << summary.err;
  EXPECT_EQ(looked.out, plan + summary.out);

  // Given a relative folder, the line names it from the root, so that it works from anywhere.
  ProcessLimits beside;
  beside.workingDirectory = dir.path().parent_path();
  const ProcessResult cut =
      runTazmel(inPlace(dir.path().filename(), kBlockOne, {"--verbose"}), beside);
  ASSERT_EQ(cut.exitStatus, 0) << cut.err;
  const std::string undoLine = "to undo: tazmel --restore '" + dir.str() + "' '0' '.bak.1'\n";
  ASSERT_GE(cut.out.size(), undoLine.size());
  EXPECT_EQ(cut.out.substr(cut.out.size() - undoLine.size()), undoLine);

  TempDir elsewhere;
  ProcessLimits fromElsewhere;
  fromElsewhere.workingDirectory = elsewhere.path();
  const std::string tool = fs::path(TAZMEL_BINARY).parent_path().string();
  const std::string command =
      "PATH='" + tool + "':\"$PATH\"; " +
      cut.out.substr(cut.out.size() - undoLine.size() + std::string("to undo: ").size());
  const ProcessResult undone = runProgram("sh", {"-c", command}, fromElsewhere);
  ASSERT_EQ(undone.exitStatus, 0) << command << ": " << undone.err;
  EXPECT_TRUE(contents(dir.path()) == original) << command;
  EXPECT_FALSE(fs::exists(dir.path() / "mapdifl0.dif.bak.1")) << command;
  EXPECT_EQ(readFile(dir.path() / "mapdif0.dif.bak"), "taken");
  EXPECT_EQ(listFolder(dir.path()).size(), 6u);
}

TEST(InPlace, KillAtAnyStepLeavesTheInputsAllOriginalOrAllCutWithTheirBackups) {
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  constexpr int kMostCalls = 200;
  for (const char* syscall : {"renameat2", "unlinkat", "linkat", "newfstatat"}) {
    bool ranToTheEnd = false;
    for (int when = 1; when <= kMostCalls && !ranToTheEnd; ++when) {
      const std::string label = std::string(syscall) + " #" + std::to_string(when);
      TempDir dir;
      const gen::PatchSet set = writeGenerated(dir.path());
      const std::vector<std::string> original = contents(dir.path());
      const std::vector<std::string> cut = asList(expectedCopies(set, {1}));

      ProcessLimits traced;
      traced.wrapper = {
          strace, "-f",
          "-o",   "/dev/null",
          "-e",   "inject=" + std::string(syscall) + ":signal=KILL:when=" + std::to_string(when)};
      ranToTheEnd = runTazmel(inPlace(dir.path(), kBlockOne), traced).exitStatus == 0;

      const ProcessResult next = runTazmel(inPlace(dir.path(), kNoPatches));
      ASSERT_EQ(next.exitStatus, 0) << label << ": " << next.err;
      // Rewriting puts shuffled data in entry order, so even a run that removes nothing
      // changes the originals' bytes.
      const std::vector<std::string> now = contents(dir.path());
      if (now == asList(expectedCopies(set, {}))) {
        // Undone: the only backups are the later run's, of the originals.
        EXPECT_TRUE(contents(dir.path(), ".bak") == original) << label;
        EXPECT_FALSE(fs::exists(dir.path() / "mapdif0.dif.bak.1")) << label;
        EXPECT_EQ(listFolder(dir.path()).size(), 11u) << label;  // and the record of the cuts
      } else {
        EXPECT_TRUE(now == cut) << label << ": the inputs are neither all original nor all cut";
        EXPECT_TRUE(contents(dir.path(), ".bak") == original) << label;
        EXPECT_TRUE(contents(dir.path(), ".bak.1") == cut) << label;
        EXPECT_EQ(listFolder(dir.path()).size(), 16u) << label;
      }
      // Whichever way it went, the record knows the later run's cut, which a restore then
      // removes to put back what that run read.
      const std::vector<std::string> read = now == cut ? cut : original;
      const ProcessResult undone = runTazmel({"--restore", dir.str(), "0"});
      EXPECT_EQ(undone.exitStatus, 0) << label << ": " << undone.err;
      EXPECT_TRUE(contents(dir.path()) == read) << label;
    }
    EXPECT_TRUE(ranToTheEnd) << syscall << ": never ran to the end";
  }
}

TEST(InPlace, ABackupNameTakenDuringTheRunStopsItWithNothingReplaced) {
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  writeGenerated(dir.path());
  const std::vector<std::string> original = contents(dir.path());
  auto run = startPaused(strace, "linkat", inPlace(dir.path(), kBlockOne));
  writeFile(dir.path() / "stadif0.dif.bak", "someone else's");
  const ProcessResult result = run->finish();
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err, "tazmel: cannot keep '" + dir.str() + "/stadif0.dif' as '" + dir.str() +
                            "/stadif0.dif.bak', so nothing was replaced: File exists\n");
  EXPECT_TRUE(contents(dir.path()) == original);
  EXPECT_EQ(readFile(dir.path() / "stadif0.dif.bak"), "someone else's");
  EXPECT_EQ(listFolder(dir.path()).size(), 6u);

  ASSERT_EQ(runTazmel(inPlace(dir.path(), kBlockOne)).exitStatus, 0);
  EXPECT_TRUE(contents(dir.path(), ".bak.1") == original);
}

TEST(InPlace, SetIdBitsStayOnlyWithTheOwnerAndGroupTheyWereSetFor) {
  // Run by a user who is not root and may write to the folder, so cannot give files away.
  constexpr int kNobody = 65534;
  constexpr int kRoot = 0;
  struct Case {
    const char* name;
    int owner;  // of the inputs, user and group
    mode_t mode;
    mode_t expected;
  };
  const std::vector<Case> cases = {
      {"the runner's own", kNobody, 06750, 06750},
      {"set-user-id, another user's", kRoot, 04755, 0755},
      {"set-group-id, another group's", kRoot, 02755, 0755},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeGenerated(dir.path());
    fs::permissions(dir.path(), fs::perms::all);
    for (const std::string& name : inputNames()) {
      const std::string path = (dir.path() / name).string();
      if (chown(path.c_str(), c.owner, c.owner) != 0) GTEST_SKIP() << "cannot give files away";
      ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    }
    ProcessLimits asNobody;
    asNobody.user = kNobody;
    const ProcessResult result = runTazmel(inPlace(dir.path(), kBlockOne), asNobody);
    if (result.exitStatus == 126) GTEST_SKIP() << "cannot change user here";
    ASSERT_EQ(result.exitStatus, 0) << c.name << ": " << result.err;
    for (const std::string& name : inputNames()) {
      struct stat status {};
      ASSERT_EQ(stat((dir.path() / name).c_str(), &status), 0);
      EXPECT_EQ(octal(status.st_mode), octal(c.expected)) << c.name << ": " << name;
      EXPECT_EQ(status.st_uid, static_cast<uid_t>(kNobody)) << c.name << ": " << name;
    }
  }
}

TEST(InPlace, WithoutItTheCopiesAreTheRunnersWithTheModeOfANewFile) {
  // Whatever the inputs' owner and mode: 0666 narrowed by the umask.
  constexpr int kNobody = 65534;
  constexpr int kRoot = 0;
  constexpr mode_t kNewFileMode = 0666;
  constexpr int kUmask = 027;
  struct Case {
    const char* name;
    int runner;
    int owner;  // of the inputs, user and group
    mode_t mode;
  };
  const std::vector<Case> cases = {
      {"another user's set-id inputs", kNobody, kRoot, 06755},
      {"inputs of another user that others may read", kRoot, kNobody, 0604},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const gen::PatchSet set = writeGenerated(dir.path());
    fs::permissions(dir.path(), fs::perms::all);
    for (const std::string& name : inputNames()) {
      const std::string path = (dir.path() / name).string();
      if (chown(path.c_str(), c.owner, c.owner) != 0) GTEST_SKIP() << "cannot give files away";
      ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    }
    ProcessLimits limits;
    limits.user = c.runner == kRoot ? -1 : c.runner;
    limits.umask = kUmask;
    std::vector<std::string> command = {dir.str(), "0"};
    command.insert(command.end(), kBlockOne.begin(), kBlockOne.end());
    const ProcessResult result = runTazmel(command, limits);
    if (result.exitStatus == 126) GTEST_SKIP() << "cannot change user here";
    ASSERT_EQ(result.exitStatus, 0) << c.name << ": " << result.err;
    EXPECT_TRUE(contents(dir.path(), ".wfg") == asList(expectedCopies(set, {1}))) << c.name;
    for (const std::string& name : inputNames()) {
      struct stat status {};
      ASSERT_EQ(stat((dir.path() / (name + ".wfg")).c_str(), &status), 0);
      EXPECT_EQ(octal(status.st_mode), octal(kNewFileMode & ~kUmask)) << c.name << ": " << name;
      EXPECT_EQ(status.st_uid, static_cast<uid_t>(c.runner)) << c.name << ": " << name;
      EXPECT_EQ(status.st_gid, static_cast<gid_t>(c.runner)) << c.name << ": " << name;
    }
  }
}

TEST(InPlace, ABackupReplacedDuringTheSwitchIsKeptAndTheOriginalGetsTheNextName) {
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  writeGenerated(dir.path());
  const std::vector<std::string> original = contents(dir.path());
  auto run = startPaused(strace, "renameat2", inPlace(dir.path(), kBlockOne));
  fs::remove(dir.path() / "stadif0.dif.bak");
  writeFile(dir.path() / "stadif0.dif.bak", "someone else's");
  const ProcessResult result = run->finish();
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.err, "tazmel: warning: kept '" + dir.str() + "/stadif0.dif' as '" + dir.str() +
                            "/stadif0.dif.bak.1': '" + dir.str() +
                            "/stadif0.dif.bak' was taken during the run\n");
  EXPECT_EQ(readFile(dir.path() / "stadif0.dif.bak"), "someone else's");
  EXPECT_TRUE(readFile(dir.path() / "stadif0.dif.bak.1") == original[4]);
  EXPECT_TRUE(readFile(dir.path() / "mapdif0.dif.bak") == original[1]);
  EXPECT_EQ(listFolder(dir.path()).size(), 12u);  // with the record of the cuts
}

// Another program that puts a new file at an input's name after the run read it (by rename, as
// editors and sync tools do) keeps its file there: the run replaces nothing and backs up nothing,
// whether the file arrives before the backups are linked or between that and the exchange.
TEST(InPlace, AnInputReplacedAfterItWasReadIsNeitherBackedUpNorReplaced) {
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* pausedAt;  // the run holds still at its first such call
    bool byRename;         // a new file moved in, or the same file written to
    // Else the first call whose line names this.
    const char* naming = nullptr;
    // Names cannot be exchanged, so nothing but the run's own look tells a write after the
    // backup's link.
    bool noExchange = false;
  };
  // fchmod: the attributes are set once the copies are written, before any name changes;
  // renameat2: the first exchange, that of mapdifl0.dif, after the backups are linked.
  const Case cases[] = {{"fchmod", true},
                        {"renameat2", true},
                        {"fchmod", false},
                        {"linkat", false, "\"mapdifl0.dif.bak\"", true}};
  for (const Case& c : cases) {
    const std::string label =
        std::string(c.pausedAt) + (c.naming ? std::string(" of ") + c.naming : "") +
        (c.byRename ? ", moved in" : ", written") + (c.noExchange ? ", no exchange" : "");
    int when = 1;
    if (c.naming != nullptr) {
      TempDir scratch;
      writeGenerated(scratch.path());
      when = firstCallWhere(
          strace, c.pausedAt, inPlace(scratch.path(), kBlockOne),
          [&](const std::string& line) { return line.find(c.naming) != std::string::npos; });
      ASSERT_GT(when, 0) << label;
    }
    std::vector<std::string> options;
    if (c.noExchange) options = {"-e", "inject=renameat2:error=EINVAL"};
    TempDir dir;
    writeGenerated(dir.path());
    const std::vector<std::string> original = contents(dir.path());
    auto run = startPaused(strace, c.pausedAt, inPlace(dir.path(), kBlockOne), when, options);
    std::vector<std::string> expected = original;
    if (c.byRename) {
      writeFile(dir.path() / "update", "moved in");
      fs::rename(dir.path() / "update", dir.path() / "mapdifl0.dif");
      expected[0] = "moved in";
    } else {
      std::ofstream(dir.path() / "mapdifl0.dif", std::ios::binary | std::ios::app) << "ABCD";
      expected[0] += "ABCD";
    }
    const ProcessResult result = run->finish();
    EXPECT_EQ(result.exitStatus, 1) << label;
    EXPECT_EQ(result.err, "tazmel: '" + dir.str() + "/mapdifl0.dif' changed while it was read\n")
        << label;
    EXPECT_TRUE(contents(dir.path()) == expected) << label;
    std::vector<std::string> onlyTheInputs = inputNames();
    std::sort(onlyTheInputs.begin(), onlyTheInputs.end());
    EXPECT_EQ(listFolder(dir.path()), onlyTheInputs) << label;
  }
}

// A umask that lets the group write makes every new file so, the record of cuts too unless it
// is given its own mode: the next run would then refuse it as a record that anyone may have
// written.
TEST(InPlace, UnderAUmaskThatLetsTheGroupWriteASecondRunAndTheRestoresFollowTheRecord) {
  TempDir dir;
  const gen::PatchSet set = writeGenerated(dir.path());
  const std::vector<std::string> original = contents(dir.path());
  ProcessLimits limits;
  limits.umask = 002;
  for (const auto& region : {kBlockOne, kBlockTwo}) {
    const ProcessResult cut = runTazmel(inPlace(dir.path(), region), limits);
    ASSERT_EQ(cut.exitStatus, 0) << cut.err;
  }
  const ProcessResult first = runTazmel({"--restore", dir.str(), "0"}, limits);
  ASSERT_EQ(first.exitStatus, 0) << first.err;
  EXPECT_TRUE(contents(dir.path()) == asList(expectedCopies(set, {1})));
  const ProcessResult second = runTazmel({"--restore", dir.str(), "0"}, limits);
  ASSERT_EQ(second.exitStatus, 0) << second.err;
  EXPECT_TRUE(contents(dir.path()) == original);
}

// After a kill part way through the exchanges, a file that another program then moved onto an
// input is that program's: the next run puts back what the killed run replaced, as far as that
// file lets it, leaves the file, and says that it undid the run. Where the file took the name of
// a cut, the input that the cut replaced stays under its backup name, and is named: it is all
// that is left of it; where it took the name of an input not yet replaced, the user replaced it.
TEST(InPlace, AFileMovedOntoAnInputAfterAKillStaysAndTheRestIsUndone) {
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* name;
    std::size_t input;  // in the order of inputNames()
  };
  // Killed at its third exchange: mapdifl0.dif and mapdif0.dif are cut, the others not yet.
  const Case cases[] = {{"an input not yet replaced", 4}, {"an input already replaced", 0}};
  for (const Case& c : cases) {
    TempDir dir;
    writeGenerated(dir.path());
    const std::vector<std::string> original = contents(dir.path());
    const ProcessResult killed =
        runTazmel(inPlace(dir.path(), kBlockOne),
                  underStrace(strace, {"-e", "inject=renameat2:signal=KILL:when=3"}));
    ASSERT_EQ(killed.signal, SIGKILL) << c.name << ": " << killed.err;
    const fs::path input = dir.path() / inputNames()[c.input];
    writeFile(dir.path() / "update", "moved in");
    fs::rename(dir.path() / "update", input);

    // A run of a map without files: it settles the folder, then stops.
    const ProcessResult next = runTazmel({dir.str(), "00", "0", "0", "7", "7"});
    EXPECT_EQ(next.err.rfind("tazmel: warning: undid the unfinished replacement of an "
                             "interrupted run in '" +
                                 dir.str() + "'\n",
                             0),
              0u)
        << c.name << ": " << next.err;
    const bool cut = c.input == 0;
    const std::string shown = input.string();
    EXPECT_EQ(next.err.find("tazmel: warning: kept the original of '" + shown + "' as '" + shown +
                            ".bak': another file took its name after the interrupted run\n") !=
                  std::string::npos,
              cut)
        << c.name << ": " << next.err;
    std::vector<std::string> expected = original;
    expected[c.input] = "moved in";
    EXPECT_TRUE(contents(dir.path()) == expected) << c.name;
    std::vector<std::string> backups(5, "<missing>");
    if (cut) backups[c.input] = original[c.input];
    EXPECT_TRUE(contents(dir.path(), ".bak") == backups) << c.name;
    for (const std::string& name : listFolder(dir.path())) {
      EXPECT_NE(name.rfind(".tazmel-", 0), 0u) << c.name << ": " << name;
    }
  }
}

// The record of cuts has the tool's own name, yet a file that another program renames over it
// while the names change is that program's, and stays.
TEST(InPlace, AFileRenamedOverTheRecordOfCutsDuringTheSwitchIsNotRemoved) {
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  for (const bool recordBefore : {true, false}) {
    const std::string label = recordBefore ? "a second run" : "the first run";
    TempDir dir;
    writeGenerated(dir.path());
    if (recordBefore) {
      ASSERT_EQ(runTazmel(inPlace(dir.path(), kBlockOne)).exitStatus, 0);
    }
    const std::vector<std::string> before = contents(dir.path());
    auto run = startPaused(strace, "renameat2", inPlace(dir.path(), kBlockTwo));
    writeFile(dir.path() / "update", "someone else's");
    fs::rename(dir.path() / "update", dir.path() / ".tazmel-cuts");
    const ProcessResult result = run->finish();
    EXPECT_EQ(result.exitStatus, 1) << label << ": " << result.err;
    EXPECT_EQ(readFile(dir.path() / ".tazmel-cuts"), "someone else's") << label;
    EXPECT_TRUE(contents(dir.path()) == before) << label;
  }
}

}  // namespace
}  // namespace tazmel::testing

namespace tazmel::testing {
namespace {

// A journal removed by hand after a kill, as a refusal to follow another user's invites: the
// killed run's temporary names no longer answer to any journal. Those that are second names of
// files in the folder go; the others may hold the only copy of a file and are named by every
// run, the dry run and the check alike, and left as they are.
TEST(InPlace, TemporaryNamesOfARunWhoseJournalWasRemovedAreNamedOrGoWhenNothingIsLost) {
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  writeGenerated(dir.path());
  const ProcessResult killed =
      runTazmel(inPlace(dir.path(), kBlockOne),
                underStrace(strace, {"-e", "inject=renameat2:signal=KILL:when=3"}));
  ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
  ASSERT_TRUE(fs::remove(dir.path() / ".tazmel-journal"));
  std::vector<std::string> onlyCopies, secondNames;
  for (const std::string& name : listFolder(dir.path())) {
    if (name.rfind(".tazmel-", 0) != 0 || name == ".tazmel-cuts") continue;
    struct stat status {};
    ASSERT_EQ(stat((dir.path() / name).c_str(), &status), 0) << name;
    (status.st_nlink > 1 ? secondNames : onlyCopies).push_back(name);
  }
  ASSERT_FALSE(onlyCopies.empty());
  ASSERT_FALSE(secondNames.empty());
  std::string named;
  for (const std::string& name : onlyCopies) {
    named += (named.empty() ? "'" : ", '") + (dir.path() / name).string() + "'";
  }
  const std::string note = named +
                           " were left by a run whose journal is gone: they may hold the only "
                           "copies of files that it replaced; look at them, then move them away";

  const auto before = snapshot(dir.path());
  const ProcessResult checked = runTazmel({"--check", dir.str(), "0"});
  EXPECT_EQ(checked.exitStatus, 1);
  EXPECT_NE(checked.out.find("error: " + note + "\n"), std::string::npos) << checked.out;
  const ProcessResult dry = runTazmel(inPlace(dir.path(), kNoPatches, {"-n"}));
  EXPECT_EQ(dry.exitStatus, 0) << dry.err;
  EXPECT_EQ(dry.err, "tazmel: warning: " + note + "\n");
  EXPECT_TRUE(snapshot(dir.path()) == before);

  for (int run = 0; run < 2; ++run) {
    const ProcessResult copied = runTazmel({dir.str(), "0", "5600", "0", "5600", "0"});
    EXPECT_EQ(copied.exitStatus, 0) << copied.err;
    EXPECT_EQ(copied.err, "tazmel: warning: " + note + "\n");
  }
  for (const std::string& name : secondNames) EXPECT_FALSE(fs::exists(dir.path() / name)) << name;
  for (const auto& [name, bytes] : before) {
    if (std::find(secondNames.begin(), secondNames.end(), name) != secondNames.end()) continue;
    EXPECT_EQ(readFile(dir.path() / name), bytes) << name;
  }
}

}  // namespace
}  // namespace tazmel::testing

namespace tazmel::testing {
namespace {

// Temporary names that no journal answers to, of both kinds, the new file's and the earlier
// one's (".old"): second names of files in the folder go, one of its own is named, alone.
TEST(InPlace, OrphanedTemporaryNamesOfEitherKindGoOrAreNamed) {
  TempDir dir;
  writeGenerated(dir.path());
  writeFile(dir.path() / ".tazmel-abcdefgh.0.old", "the only copy");
  fs::create_hard_link(dir.path() / "mapdif0.dif", dir.path() / ".tazmel-abcdefgh.1.old");
  fs::create_hard_link(dir.path() / "stadif0.dif", dir.path() / ".tazmel-abcdefgh.2");
  const ProcessResult run = runTazmel({dir.str(), "0", "5600", "0", "5600", "0"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.err, "tazmel: warning: '" + dir.str() +
                         "/.tazmel-abcdefgh.0.old' was left by a run whose journal is gone: it may "
                         "hold the only copy of a file that it replaced; look at it, then move it "
                         "away\n");
  EXPECT_EQ(readFile(dir.path() / ".tazmel-abcdefgh.0.old"), "the only copy");
  EXPECT_FALSE(fs::exists(dir.path() / ".tazmel-abcdefgh.1.old"));
  EXPECT_FALSE(fs::exists(dir.path() / ".tazmel-abcdefgh.2"));
}

}  // namespace
}  // namespace tazmel::testing
