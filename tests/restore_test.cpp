// Putting back a backup set of an in-place run: the backups themselves take the inputs' names,
// in one switch as safe as any other, and their names are gone after.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cut_record.h"
#include "fixture.h"
#include "own_file.h"
#include "patch_generator.h"
#include "run_process.h"

namespace tazmel::testing {
namespace {

namespace fs = std::filesystem;

gen::PatchSet writeGenerated(const fs::path& folder) {
  gen::GeneratorOptions options;
  options.mapEntries = options.staEntries = 300;
  options.shuffleData = true;
  options.seed = 5;
  const gen::PatchSet set = gen::generatePatchSet(options);
  writeSet(folder, "0", gen::encode(set));
  return set;
}

const std::vector<std::string> kBlockOne = {"0", "8", "7", "15"};
const std::vector<std::string> kBlockTwo = {"0", "16", "7", "23"};
// Column 700 holds no entry of a 300-entry set, which fills column 0.
const std::vector<std::string> kNoPatches = {"5600", "0", "5600", "0"};

void cutInPlace(const fs::path& folder, const std::vector<std::string>& region) {
  std::vector<std::string> command = {"--in-place", folder.string(), "0"};
  command.insert(command.end(), region.begin(), region.end());
  const ProcessResult result = runTazmel(command);
  ASSERT_EQ(result.exitStatus, 0) << result.err;
}

// A run that writes copies beside the inputs and removes nothing: it settles what a killed run
// left, as any run in the folder does.
std::vector<std::string> copyRun(const fs::path& folder) {
  std::vector<std::string> command = {folder.string(), "0"};
  command.insert(command.end(), kNoPatches.begin(), kNoPatches.end());
  return command;
}

std::vector<std::string> restore(const fs::path& folder, std::vector<std::string> options = {},
                                 const std::string& suffix = "") {
  options.insert(options.begin(), "--restore");
  options.insert(options.end(), {folder.string(), "0"});
  if (!suffix.empty()) options.push_back(suffix);
  return options;
}

// The lines that -n and -v print for a whole set restored from `suffix`.
std::string restoreLines(const std::string& verb, const fs::path& folder,
                         const std::string& suffix) {
  std::string lines;
  for (const std::string& name : inputNames()) {
    const std::string input = (folder / name).string();
    lines += verb + " '" + input + "' from '" + input + suffix + "'\n";
  }
  return lines;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

void moveInputs(const fs::path& from, const fs::path& to) {
  for (const std::string& name : inputNames()) fs::rename(from / name, to / name);
}

TEST(Restore, AfterOneInPlaceRunTheOriginalsComeBackAsTheVeryFilesAndTheBackupsGo) {
  TempDir dir;
  writeGenerated(dir.path());
  // Attributes that a copy of the bytes would not bring back.
  std::vector<struct stat> before;
  for (const std::string& name : inputNames()) {
    const std::string path = (dir.path() / name).string();
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    before.push_back(status);
  }
  const std::vector<std::string> original = contents(dir.path());
  cutInPlace(dir.path(), kBlockOne);
  ASSERT_FALSE(contents(dir.path()) == original);

  const ProcessResult result = runTazmel(restore(dir.path()));
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(contents(dir.path()) == original);
  EXPECT_EQ(listFolder(dir.path()), sorted(inputNames()));
  for (std::size_t i = 0; i < before.size(); ++i) {
    struct stat now {};
    ASSERT_EQ(stat((dir.path() / inputNames()[i]).c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, before[i].st_ino) << inputNames()[i];
    EXPECT_EQ(now.st_mode, before[i].st_mode) << inputNames()[i];
    EXPECT_EQ(now.st_mtim.tv_sec, before[i].st_mtim.tv_sec) << inputNames()[i];
    EXPECT_EQ(now.st_nlink, 1u) << inputNames()[i];
  }
}

TEST(Restore, TheLatestSetByNumberComesBackUnlessASuffixPicksAnother) {
  TempDir dir;
  const gen::PatchSet set = writeGenerated(dir.path());
  const std::vector<std::string> original = contents(dir.path());
  const std::vector<std::string> withoutOne = asList(expectedCopies(set, {1}));
  const std::vector<std::string> withoutBoth = asList(expectedCopies(set, {1, 2}));
  cutInPlace(dir.path(), kBlockOne);   // .bak: the originals
  cutInPlace(dir.path(), kBlockTwo);   // .bak.1: without block 1
  cutInPlace(dir.path(), kNoPatches);  // .bak.2: without blocks 1 and 2
  // Latest by number, not by the order of the names: .bak.10 sorts before .bak.2.
  for (const std::string& name : inputNames()) {
    fs::rename(dir.path() / (name + ".bak.1"), dir.path() / (name + ".bak.10"));
  }

  const ProcessResult latest = runTazmel(restore(dir.path(), {"--verbose"}));
  ASSERT_EQ(latest.exitStatus, 0) << latest.err;
  EXPECT_EQ(latest.out, restoreLines("restored", dir.path(), ".bak.10"));
  EXPECT_TRUE(contents(dir.path()) == withoutOne);
  EXPECT_EQ(contents(dir.path(), ".bak.10"), std::vector<std::string>(5, "<missing>"));
  EXPECT_TRUE(contents(dir.path(), ".bak.2") == withoutBoth);

  const ProcessResult older = runTazmel(restore(dir.path(), {}, ".bak"));
  ASSERT_EQ(older.exitStatus, 0) << older.err;
  EXPECT_TRUE(contents(dir.path()) == original);
  EXPECT_EQ(contents(dir.path(), ".bak"), std::vector<std::string>(5, "<missing>"));

  // Without .bak.N left but .bak.2, that one; then nothing is left to restore. The originals
  // are no cut, so they must be moved away first (see the test below).
  TempDir kept;
  moveInputs(dir.path(), kept.path());
  ASSERT_EQ(runTazmel(restore(dir.path())).exitStatus, 0);
  EXPECT_TRUE(contents(dir.path()) == withoutBoth);
  // The cut put back is still known as one.
  std::vector<std::string> names = inputNames();
  names.push_back(".tazmel-cuts");
  EXPECT_EQ(listFolder(dir.path()), sorted(names));
  const ProcessResult none = runTazmel(restore(dir.path()));
  EXPECT_EQ(none.exitStatus, 1);
  EXPECT_EQ(none.err, "tazmel: no backup set of map 0 in '" + dir.str() + "' to restore\n");
}

// The five inputs of `dir` as a refusal lists them.
std::string everyInput(const fs::path& dir) {
  const std::vector<std::string> names = inputNames();
  std::string listed;
  for (std::size_t i = 0; i < names.size(); ++i) {
    listed += (i == 0                  ? ""
               : i + 1 == names.size() ? " and "
                                       : ", ") +
              ("'" + (dir / names[i]).string() + "'");
  }
  return listed;
}

// A restore removes the file under an input's name only when it is the very cut that an in-place
// run left there; anything else stops it, and its dry run alike, with nothing changed, until the
// file is moved away.
TEST(Restore, AFileThatNoCutCanMakeAgainIsNeverRemoved) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> before;  // after one cut in place
    std::string suffix;                           // of the set restored; empty: the latest
    bool everyFile = false;  // all five are in the way, else 'mapdifl0.dif' alone
  };
  const std::vector<Case> cases = {
      // The guide's own sequence: the originals put back, then the later set asked for.
      {"the originals, put back by an earlier restore",
       [](const fs::path& dir) {
         cutInPlace(dir, kBlockTwo);
         ASSERT_EQ(runTazmel(restore(dir, {}, ".bak")).exitStatus, 0);
       },
       "", true},
      {"a cut written to since",
       [](const fs::path& dir) {
         std::ofstream(dir / "mapdifl0.dif", std::ios::binary | std::ios::app) << "edit";
       },
       ""},
      {"a cut rewritten to the same size",
       [](const fs::path& dir) {
         const std::string cut = readFile(dir / "mapdifl0.dif");
         std::this_thread::sleep_for(std::chrono::milliseconds(10));
         std::fstream(dir / "mapdifl0.dif", std::ios::binary | std::ios::in | std::ios::out)
             << std::string(cut.size(), 'x');
       },
       ".bak"},
      // As on a file system whose clock keeps whole seconds: only the bytes tell.
      {"a cut rewritten to the same size within the clock's grain",
       [](const fs::path& dir) {
         const fs::path cut = dir / "mapdifl0.dif";
         const fs::file_time_type written = fs::last_write_time(cut);
         std::string bytes = readFile(cut);
         bytes[bytes.size() / 2] ^= 1;
         std::fstream(cut, std::ios::binary | std::ios::in | std::ios::out) << bytes;
         fs::last_write_time(cut, written);
       },
       ""},
      {"another file renamed over the cut",
       [](const fs::path& dir) {
         fs::copy_file(dir / "mapdifl0.dif", dir / "edited");
         fs::rename(dir / "edited", dir / "mapdifl0.dif");
       },
       ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeGenerated(dir.path());
    cutInPlace(dir.path(), kBlockOne);
    c.before(dir.path());
    const auto before = snapshot(dir.path());
    const std::string refusal =
        c.everyFile ? "tazmel: cannot restore: 5 files are in the way, so nothing was restored: " +
                          everyInput(dir.path()) +
                          " are not the cuts that an in-place run left there (they were changed "
                          "or put there since); move them elsewhere to keep them, then run the "
                          "restore again\n"
                    : "tazmel: cannot restore '" + dir.str() +
                          "/mapdifl0.dif': it is not the cut that an in-place run left there (it "
                          "was changed or put there since), so nothing was restored; move it "
                          "elsewhere to keep it, then run the restore again\n";
    for (const std::vector<std::string>& options :
         std::vector<std::vector<std::string>>{{}, {"-n"}, {"-v"}}) {
      const ProcessResult refused = runTazmel(restore(dir.path(), options, c.suffix));
      EXPECT_EQ(refused.exitStatus, 1) << c.name;
      EXPECT_EQ(refused.out, "") << c.name;
      EXPECT_EQ(refused.err, refusal) << c.name;
      EXPECT_TRUE(snapshot(dir.path()) == before) << c.name;
    }

    TempDir kept;
    moveInputs(dir.path(), kept.path());
    const std::vector<std::string> moved = contents(kept.path());
    const ProcessResult restored = runTazmel(restore(dir.path(), {}, c.suffix));
    EXPECT_EQ(restored.exitStatus, 0) << c.name << ": " << restored.err;
    EXPECT_TRUE(contents(kept.path()) == moved) << c.name;
  }
}

// A file system whose clock keeps whole seconds (ext4 with 128-byte inodes, as many old or small
// ones are), mounted from a file for the test's time.
class WholeSecondFileSystem {
 public:
  WholeSecondFileSystem() {
    if (geteuid() != 0) {
      skipped_ = "mounting a file system needs root";
      return;
    }
    const fs::path image = space_.path() / "image";
    std::ofstream(image).close();
    fs::resize_file(image, 16 * 1024 * 1024);
    const ProcessResult made = runProgram("mkfs.ext4", {"-q", "-F", "-I", "128", image.string()});
    if (made.exitStatus != 0) {
      skipped_ = "cannot make an ext4 file system: " + made.err;
      return;
    }
    fs::create_directory(path());
    const ProcessResult mounted = runProgram("mount", {"-o", "loop", image.string(), path()});
    if (mounted.exitStatus != 0) {
      skipped_ = "cannot mount a loop device here: " + mounted.err;
      return;
    }
    mounted_ = true;
  }
  ~WholeSecondFileSystem() {
    if (mounted_) runProgram("umount", {path()});
  }
  std::string path() const { return (space_.path() / "mount").string(); }
  const std::string& skipped() const { return skipped_; }

 private:
  TempDir space_;
  bool mounted_ = false;
  std::string skipped_;
};

TEST(Restore, OnAFileSystemOfWholeSecondsAnEditWithinTheCutsSecondIsKept) {
  const WholeSecondFileSystem disk;
  if (!disk.skipped().empty()) GTEST_SKIP() << disk.skipped();
  const fs::path dir = disk.path();
  writeGenerated(dir);
  cutInPlace(dir, kBlockOne);
  const fs::path cut = dir / "mapdifl0.dif";
  struct stat written {};
  ASSERT_EQ(stat(cut.c_str(), &written), 0);
  ASSERT_EQ(written.st_mtim.tv_nsec, 0) << "this file system keeps finer times than seconds";
  std::string bytes = readFile(cut);
  bytes[bytes.size() / 2] ^= 1;
  std::fstream(cut, std::ios::binary | std::ios::in | std::ios::out) << bytes;
  // Within the cut's second, as a quick edit is; a later second would tell it by its time.
  const timespec times[2] = {written.st_atim, written.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, cut.c_str(), times, 0), 0);

  const auto before = snapshot(dir);
  const ProcessResult refused = runTazmel(restore(dir));
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.err, "tazmel: cannot restore '" + cut.string() +
                             "': it is not the cut that an in-place run left there (it was "
                             "changed or put there since), so nothing was restored; move it "
                             "elsewhere to keep it, then run the restore again\n");
  EXPECT_TRUE(snapshot(dir) == before);
  EXPECT_EQ(readFile(cut), bytes);
}

// Records that runs wrote before cuts had digests are still followed, by size and time.
TEST(Restore, ARecordWrittenBeforeDigestsIsStillFollowed) {
  TempDir dir;
  writeGenerated(dir.path());
  const auto originals = snapshot(dir.path());
  cutInPlace(dir.path(), kBlockOne);
  const fs::path record = dir.path() / ".tazmel-cuts";
  const std::optional<CutRecord> cuts = decodeCutRecord(readFile(record));
  ASSERT_TRUE(cuts.has_value());
  std::string first;
  putField(first, "tazmel cuts 1");
  putNumber(first, cuts->size());
  const auto putState = [&first](const FileState& state) {
    putIdentity(first, state.identity);
    putNumber(first, static_cast<std::uint64_t>(state.size));
    putNumber(first, static_cast<std::uint64_t>(state.modified.seconds));
    putNumber(first, static_cast<std::uint64_t>(state.modified.nanoseconds));
  };
  for (const RecordedCut& cut : *cuts) {
    ASSERT_TRUE(cut.digest.has_value()) << cut.name;
    putField(first, cut.name);
    putState(cut.state);
    putState(cut.source);
  }
  putField(first, "end");
  const std::optional<CutRecord> read = decodeCutRecord(first);
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->size(), cuts->size());
  EXPECT_FALSE(read->front().digest.has_value());
  writeFile(record, first);
  fs::permissions(record, fs::perms::owner_read | fs::perms::owner_write);

  const ProcessResult restored = runTazmel(restore(dir.path()));
  EXPECT_EQ(restored.exitStatus, 0) << restored.err;
  EXPECT_TRUE(snapshot(dir.path()) == originals);
}

// A cut can be made again only from the file it was cut from: once that is gone or changed, the
// cut is kept as any other file would be.
TEST(Restore, ACutWhoseOriginalIsGoneOrChangedIsNeverRemoved) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir, const fs::path& other)> spoil;
    bool everyFile;  // all five are in the way, else 'mapdifl0.dif' alone
  };
  const std::vector<Case> cases = {
      {"backups taken from another folder's cut",
       [](const fs::path& dir, const fs::path& other) {
         writeGenerated(other);
         cutInPlace(other, kBlockTwo);
         for (const std::string& name : inputNames()) {
           fs::rename(other / (name + ".bak"), dir / (name + ".bak"));
         }
       },
       true},
      {"a backup written to",
       [](const fs::path& dir, const fs::path&) {
         std::ofstream(dir / "mapdifl0.dif.bak", std::ios::binary | std::ios::app) << "edit";
       },
       false},
  };
  for (const Case& c : cases) {
    TempDir dir, other;
    writeGenerated(dir.path());
    cutInPlace(dir.path(), kBlockOne);
    c.spoil(dir.path(), other.path());
    const auto before = snapshot(dir.path());
    const ProcessResult refused = runTazmel(restore(dir.path()));
    EXPECT_EQ(refused.exitStatus, 1) << c.name;
    EXPECT_EQ(refused.err,
              c.everyFile ? "tazmel: cannot restore: 5 files are in the way, so nothing was "
                            "restored: " +
                                everyInput(dir.path()) +
                                " were cut from files that are no longer in the folder as they "
                                "were, so no run could make them again; move them elsewhere to "
                                "keep them, then run the restore again\n"
                          : "tazmel: cannot restore '" + dir.str() +
                                "/mapdifl0.dif': the file it was cut from is no longer in the "
                                "folder as it was, so no run could make it again; nothing was "
                                "restored; move it elsewhere to keep it, then run the restore "
                                "again\n")
        << c.name;
    EXPECT_TRUE(snapshot(dir.path()) == before) << c.name;
  }
}

// Only a whole record that tazmel could have written is followed: one with an impossible field,
// a name that leaves the folder or a record cut short stops the restore with nothing changed.
TEST(Restore, ARecordOfCutsWithAnImpossibleFieldIsRefused) {
  struct Case {
    const char* name;
    std::function<std::string(CutRecord record, const std::string& bytes)> spoil;
  };
  const std::vector<Case> cases = {
      {"nanoseconds of a whole second",
       [](CutRecord record, const std::string&) {
         record.front().state.modified.nanoseconds = 1'000'000'000;
         return encodeCutRecord(record);
       }},
      {"a name that leaves the folder",
       [](CutRecord record, const std::string&) {
         record.front().name = "../" + record.front().name;
         return encodeCutRecord(record);
       }},
      {"two digests of one cut",
       [](CutRecord record, const std::string& bytes) {
         const std::string digest = std::to_string(*record.front().digest);
         std::string spoiled = bytes;
         const std::string one = std::string("1", 2) + digest;
         const std::size_t at = spoiled.find(one);
         if (at != std::string::npos) spoiled.replace(at, one.size(), std::string("2", 2) + digest);
         return spoiled;
       }},
      {"a digest that is no number",
       [](CutRecord record, const std::string& bytes) {
         const std::string digest = std::to_string(*record.front().digest);
         std::string spoiled = bytes;
         spoiled.replace(spoiled.find(digest), digest.size(), "x" + digest);
         return spoiled;
       }},
      {"cut short",
       [](CutRecord, const std::string& bytes) { return bytes.substr(0, bytes.size() / 2); }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeGenerated(dir.path());
    cutInPlace(dir.path(), kBlockOne);
    const fs::path record = dir.path() / ".tazmel-cuts";
    const std::string bytes = readFile(record);
    const std::optional<CutRecord> decoded = decodeCutRecord(bytes);
    ASSERT_TRUE(decoded.has_value()) << c.name;
    ASSERT_FALSE(decoded->empty()) << c.name;
    writeFile(record, c.spoil(*decoded, bytes));
    fs::permissions(record, fs::perms::owner_read | fs::perms::owner_write);
    const auto before = snapshot(dir.path());
    const ProcessResult refused = runTazmel(restore(dir.path()));
    EXPECT_EQ(refused.exitStatus, 1) << c.name;
    EXPECT_EQ(refused.err, "tazmel: '" + record.string() +
                               "' is not a record that tazmel wrote; remove it if no run of "
                               "tazmel left it\n")
        << c.name;
    EXPECT_TRUE(snapshot(dir.path()) == before) << c.name;
  }
}

// A record of cuts that another user's run wrote is not followed by this user's runs, which say
// whose it is and what removing it would do, and change nothing.
TEST(Restore, ARecordOfAnotherUsersRunIsNamedAsTheirsAndLeftAlone) {
  constexpr uid_t kNobody = 65534;
  TempDir dir;
  writeGenerated(dir.path());
  cutInPlace(dir.path(), kBlockOne);
  const fs::path record = dir.path() / ".tazmel-cuts";
  if (geteuid() == kNobody || chown(record.c_str(), kNobody, kNobody) != 0) {
    GTEST_SKIP() << "cannot give files away";
  }
  const auto before = snapshot(dir.path());
  std::vector<std::string> cut = {"--in-place", dir.str(), "0"};
  cut.insert(cut.end(), kBlockTwo.begin(), kBlockTwo.end());
  for (const std::vector<std::string>& command : {restore(dir.path()), cut}) {
    const ProcessResult refused = runTazmel(command);
    EXPECT_EQ(refused.exitStatus, 1) << command.front();
    EXPECT_EQ(refused.err, "tazmel: '" + record.string() +
                               "' belongs to user 65534, so a run by another user does not "
                               "follow it: if a run of tazmel left it, a run by user 65534 can; "
                               "removing it makes a restore keep the cuts it records, to be "
                               "moved away by hand\n")
        << command.front();
    EXPECT_TRUE(snapshot(dir.path()) == before) << command.front();
  }
}

// A backup that is a second link of the file under the input's name: that file is already the
// backup, and the restore leaves nothing of its own behind.
TEST(Restore, ABackupThatIsTheLiveFileItselfLeavesNothingBehind) {
  TempDir dir;
  writeGenerated(dir.path());
  const std::vector<std::string> original = contents(dir.path());
  cutInPlace(dir.path(), kBlockOne);
  const std::string cutList = readFile(dir.path() / "mapdifl0.dif");
  fs::remove(dir.path() / "mapdifl0.dif.bak");
  fs::create_hard_link(dir.path() / "mapdifl0.dif", dir.path() / "mapdifl0.dif.bak");

  const ProcessResult result = runTazmel(restore(dir.path()));
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  // The one cut that stays is still known as one.
  std::vector<std::string> names = inputNames();
  names.push_back(".tazmel-cuts");
  EXPECT_EQ(listFolder(dir.path()), sorted(names));
  std::vector<std::string> expected = original;
  expected[0] = cutList;
  EXPECT_TRUE(contents(dir.path()) == expected);
}

// A cut after an older set was put back takes a number above every set left, so that a
// restore without a suffix undoes that cut and not an earlier one.
TEST(Restore, ACutAfterARestoreIsTheLatestSet) {
  TempDir dir;
  const gen::PatchSet set = writeGenerated(dir.path());
  cutInPlace(dir.path(), kBlockOne);  // .bak: the originals
  cutInPlace(dir.path(), kBlockTwo);  // .bak.1: without block 1
  ASSERT_EQ(runTazmel(restore(dir.path(), {}, ".bak")).exitStatus, 0);
  const std::vector<std::string> beforeTheCut = contents(dir.path());
  ASSERT_TRUE(beforeTheCut == asList(gen::encode(set)));

  const ProcessResult cut =
      runTazmel({"--in-place", "--verbose", dir.str(), "0", "0", "0", "7", "7"});
  ASSERT_EQ(cut.exitStatus, 0) << cut.err;
  EXPECT_NE(cut.out.find("'0' '.bak.2'\n"), std::string::npos) << cut.out;
  ASSERT_EQ(runTazmel(restore(dir.path())).exitStatus, 0);
  EXPECT_TRUE(contents(dir.path()) == beforeTheCut);
  EXPECT_TRUE(contents(dir.path(), ".bak.1") == asList(expectedCopies(set, {1})));
}

TEST(Restore, AMissingOrOddBackupRefusesWithNothingChanged) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    std::string suffix;    // given on the command line; empty: the latest
    std::string expected;  // the message, with DIR for the folder
  };
  const std::vector<Case> cases = {
      {"a sta backup of the latest set missing",
       [](const fs::path& d) { fs::remove(d / "stadifi0.dif.bak.1"); }, "",
       "cannot restore 'DIR/stadifi0.dif': its backup 'DIR/stadifi0.dif.bak.1' is missing "
       "(though 'DIR/mapdifl0.dif.bak.1' is), so nothing was restored"},
      // The latest set, by a name that no run made: the message says which.
      {"a stray backup name above the latest set",
       [](const fs::path& d) { writeFile(d / "stadif0.dif.bak.4", "stray"); }, "",
       "cannot restore 'DIR/mapdifl0.dif': its backup 'DIR/mapdifl0.dif.bak.4' is missing "
       "(though 'DIR/stadif0.dif.bak.4' is), so nothing was restored"},
      {"the first missing of a group is named",
       [](const fs::path& d) {
         fs::remove(d / "stadifl0.dif.bak");
         fs::remove(d / "stadif0.dif.bak");
       },
       ".bak",
       "cannot restore 'DIR/stadifl0.dif': its backup 'DIR/stadifl0.dif.bak' is missing, so "
       "nothing was restored"},
      {"a map backup that is a symbolic link",
       [](const fs::path& d) {
         fs::remove(d / "mapdif0.dif.bak.1");
         fs::create_symlink("mapdif0.dif.bak", d / "mapdif0.dif.bak.1");
       },
       "",
       "cannot restore 'DIR/mapdif0.dif': 'DIR/mapdif0.dif.bak.1' is not a regular file, so "
       "nothing was restored"},
      {"a backup that is a folder",
       [](const fs::path& d) {
         fs::remove(d / "stadif0.dif.bak.1");
         fs::create_directory(d / "stadif0.dif.bak.1");
       },
       "",
       "cannot restore 'DIR/stadif0.dif': 'DIR/stadif0.dif.bak.1' is not a regular file, so "
       "nothing was restored"},
      // Restoring would throw the link away, not the file it points at.
      {"an input that is a symbolic link",
       [](const fs::path& d) {
         fs::remove(d / "stadifl0.dif");
         fs::create_symlink("stadifl0.dif.bak", d / "stadifl0.dif");
       },
       "", "cannot restore 'DIR/stadifl0.dif': it is not a regular file, so nothing was restored"},
      {"a suffix of no set", [](const fs::path&) {}, ".bak.3",
       "no backup set '.bak.3' of map 0 in 'DIR'"},
      {"no backups at all",
       [](const fs::path& d) {
         for (const std::string& name : inputNames()) {
           fs::remove(d / (name + ".bak"));
           fs::remove(d / (name + ".bak.1"));
         }
       },
       "", "no backup set of map 0 in 'DIR' to restore"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeGenerated(dir.path());
    cutInPlace(dir.path(), kBlockOne);
    cutInPlace(dir.path(), kBlockTwo);
    c.spoil(dir.path());
    const auto before = snapshot(dir.path());
    for (const char* option : {"--verbose", "--dry-run"}) {
      const ProcessResult result = runTazmel(restore(dir.path(), {option}, c.suffix));
      std::string expected = "tazmel: " + c.expected + "\n";
      for (std::size_t at; (at = expected.find("DIR")) != std::string::npos;) {
        expected.replace(at, 3, dir.str());
      }
      EXPECT_EQ(result.exitStatus, 1) << c.name << ", " << option;
      EXPECT_EQ(result.err, expected) << c.name << ", " << option;
      EXPECT_EQ(result.out, "") << c.name << ", " << option;
      EXPECT_TRUE(snapshot(dir.path()) == before) << c.name << ", " << option;
    }
  }
}

TEST(Restore, ASuffixOtherThanBakOrBakNumberIsACommandLineError) {
  const std::vector<std::string> suffixes = {".bak.0",
                                             ".bak.01",
                                             ".bak.",
                                             "bak",
                                             ".bak.1x",
                                             ".BAK",
                                             ".bak.-1",
                                             ".bak1",
                                             ".bak.+1",
                                             "",
                                             ".bak.1000000000000000000"};
  TempDir dir;
  writeGenerated(dir.path());
  cutInPlace(dir.path(), kBlockOne);
  const auto before = snapshot(dir.path());
  for (const std::string& suffix : suffixes) {
    std::vector<std::string> command = restore(dir.path());
    command.push_back(suffix);
    const ProcessResult result = runTazmel(command);
    EXPECT_EQ(result.exitStatus, 2) << "'" << suffix << "'";
    EXPECT_EQ(result.err, "tazmel: invalid suffix '" + suffix +
                              "': expected .bak or .bak.N, N a number from 1 to "
                              "999999999999999999 without leading zeros\n");
  }
  EXPECT_TRUE(snapshot(dir.path()) == before);
}

TEST(Restore, DryRunSaysWhatWouldBeRestoredAndChangesNothing) {
  TempDir dir;
  writeGenerated(dir.path());
  cutInPlace(dir.path(), kBlockOne);
  cutInPlace(dir.path(), kBlockTwo);
  const auto before = snapshot(dir.path());
  struct Case {
    std::string suffix;
    std::string shown;
  };
  for (const Case& c : {Case{"", ".bak.1"}, Case{".bak", ".bak"}}) {
    const ProcessResult result = runTazmel(restore(dir.path(), {"-n"}, c.suffix));
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, restoreLines("would restore", dir.path(), c.shown));
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(snapshot(dir.path()) == before) << c.shown;
  }
}

// A dry run reads as the real one would, without mending a half-done switch: it says what stops
// it, and lists nothing, since which set the real run finds depends on how it settles that. A
// restore that follows a killed one finishes it, says that this was all, and puts back no set
// before it.
TEST(Restore, AfterAKilledRestoreTheNextOneFinishesItAndRestoresNoOlderSet) {
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  const gen::PatchSet set = writeGenerated(dir.path());
  const std::vector<std::string> original = contents(dir.path());
  cutInPlace(dir.path(), kBlockOne);
  cutInPlace(dir.path(), kBlockTwo);
  // Killed at its first exchange, with every backup linked under its temporary name.
  const ProcessResult killed = runTazmel(
      restore(dir.path()), underStrace(strace, {"-e", "inject=renameat2:signal=KILL:when=1"}));
  ASSERT_NE(killed.signal, 0) << killed.err;

  const auto before = snapshot(dir.path());
  const ProcessResult looked = runTazmel(restore(dir.path(), {"-n"}));
  EXPECT_EQ(looked.exitStatus, 1);
  EXPECT_EQ(looked.out, "");
  EXPECT_EQ(looked.err, "tazmel: an interrupted run left an unfinished replacement in '" +
                            dir.str() + "'; a run without --dry-run finishes or undoes it\n");
  EXPECT_TRUE(snapshot(dir.path()) == before);

  const ProcessResult next = runTazmel(restore(dir.path()));
  EXPECT_EQ(next.exitStatus, 0);
  EXPECT_EQ(next.err,
            "tazmel: warning: finished the restore that an interrupted run had begun in '" +
                dir.str() + "'\ntazmel: note: nothing more is needed: the restore is done\n");
  EXPECT_TRUE(contents(dir.path()) == asList(expectedCopies(set, {1})));
  EXPECT_TRUE(contents(dir.path(), ".bak") == original);
  EXPECT_EQ(listFolder(dir.path()).size(), 11u);  // with the record of the cuts

  // The first cut, put back, is still known as a cut: a restore asked for now puts back the set
  // before it.
  ASSERT_EQ(runTazmel(restore(dir.path())).exitStatus, 0);
  EXPECT_TRUE(contents(dir.path()) == original);
  EXPECT_EQ(listFolder(dir.path()), sorted(inputNames()));
}

// After a killed restore the inputs are half put back, and a dry run of a cut reads them so: it
// says what a real run settles first, not what the mixed files look like.
TEST(Restore, AfterAKilledRestoreADryRunOfACutNamesTheUnfinishedRestore) {
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  const std::vector<std::string> wholeColumn = {"0", "0", "7", "1599"};
  for (const int when : {2, 4, 5}) {
    TempDir dir;
    writeGenerated(dir.path());
    cutInPlace(dir.path(), wholeColumn);
    const ProcessResult killed = runTazmel(
        restore(dir.path()),
        underStrace(strace, {"-e", "inject=renameat2:signal=KILL:when=" + std::to_string(when)}));
    ASSERT_NE(killed.signal, 0) << when << ": " << killed.err;
    const auto before = snapshot(dir.path());
    for (const std::vector<std::string>& options :
         std::vector<std::vector<std::string>>{{"-n"}, {"-n", "-i"}}) {
      std::vector<std::string> command = options;
      command.insert(command.end(), {dir.str(), "0", "0", "0", "7", "7"});
      const ProcessResult dry = runTazmel(command);
      EXPECT_EQ(dry.exitStatus, 1) << when << " " << options.back();
      EXPECT_EQ(dry.err, "tazmel: an interrupted run left an unfinished replacement in '" +
                             dir.str() + "'; a run without --dry-run finishes or undoes it\n")
          << when << " " << options.back();
      EXPECT_TRUE(snapshot(dir.path()) == before) << when;
    }
    const ProcessResult real = runTazmel(copyRun(dir.path()));
    EXPECT_EQ(real.exitStatus, 0) << when << ": " << real.err;
  }
}

// A restore asked for by its set's name after a killed restore of the latest set finishes the
// killed one and then restores the set named, as a second run would.
TEST(Restore, AfterAKilledRestoreARestoreOfANamedSetRestoresThatSet) {
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  writeGenerated(dir.path());
  const std::vector<std::string> original = contents(dir.path());
  cutInPlace(dir.path(), kBlockOne);
  cutInPlace(dir.path(), kBlockTwo);
  const ProcessResult killed = runTazmel(
      restore(dir.path()), underStrace(strace, {"-e", "inject=renameat2:signal=KILL:when=2"}));
  ASSERT_NE(killed.signal, 0) << killed.err;
  const ProcessResult named = runTazmel(restore(dir.path(), {"-v"}, ".bak"));
  EXPECT_EQ(named.exitStatus, 0) << named.err;
  EXPECT_NE(named.out.find(restoreLines("restored", dir.path(), ".bak")), std::string::npos)
      << named.out;
  EXPECT_TRUE(contents(dir.path()) == original);
  for (const std::string& name : listFolder(dir.path())) {
    EXPECT_EQ(name.find(".bak"), std::string::npos) << name;
  }
}

// A restore that names its set needs no second run after settling a killed cut: the set it names
// is the same whichever way the cut was settled.
TEST(Restore, AfterAKilledCutARestoreOfANamedSetSettlesAndRestores) {
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  writeGenerated(dir.path());
  const std::vector<std::string> original = contents(dir.path());
  std::vector<std::string> cut = {"--in-place", dir.str(), "0"};
  cut.insert(cut.end(), kBlockOne.begin(), kBlockOne.end());
  const ProcessResult killed =
      runTazmel(cut, underStrace(strace, {"-e", "inject=renameat2:signal=KILL:when=3"}));
  ASSERT_NE(killed.signal, 0) << killed.err;

  const ProcessResult restored = runTazmel(restore(dir.path(), {}, ".bak"));
  EXPECT_EQ(restored.exitStatus, 0) << restored.err;
  EXPECT_TRUE(contents(dir.path()) == original);
  EXPECT_EQ(listFolder(dir.path()), sorted(inputNames()));
}

// A restore changes names, so it waits for any other run in the folder; its dry run only reads,
// and waits for none that only reads.
TEST(Restore, WaitsForTheFolderLockWhichItsDryRunSharesWithOtherReaders) {
  TempDir dir;
  writeGenerated(dir.path());
  const std::vector<std::string> original = contents(dir.path());
  cutInPlace(dir.path(), kBlockOne);
  const int fd = open(dir.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_SH), 0);

  const ProcessResult looked = runTazmel(restore(dir.path(), {"-n"}));
  EXPECT_EQ(looked.exitStatus, 0);
  EXPECT_EQ(looked.err, "");

  const auto before = snapshot(dir.path());
  RunningTazmel waiting(restore(dir.path()), {});
  const std::string line = "tazmel: waiting for another run in '" + dir.str() + "' to finish\n";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (waiting.errSoFar() != line && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(waiting.errSoFar(), line);
  EXPECT_TRUE(snapshot(dir.path()) == before) << "restored while another run held the lock";
  close(fd);
  const ProcessResult result = waiting.finish();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, line);
  EXPECT_TRUE(contents(dir.path()) == original);
}

TEST(Restore, SyncFlushesEveryRestoredFileAndTheFolder) {
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  for (const bool sync : {false, true}) {
    TempDir dir;
    writeGenerated(dir.path());
    cutInPlace(dir.path(), kBlockOne);
    TempDir traceDir;
    const std::string trace = (traceDir.path() / "trace").string();
    ProcessLimits traced;
    // -y names the file of each descriptor flushed.
    traced.wrapper = {strace, "-f", "-y", "-o", trace, "-e", "trace=fsync,fdatasync"};
    const ProcessResult result = runTazmel(
        restore(dir.path(), sync ? std::vector<std::string>{"--sync"} : std::vector<std::string>{}),
        traced);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    std::vector<std::string> flushed;
    std::istringstream lines(readFile(trace));
    for (std::string line; std::getline(lines, line);) {
      const std::size_t open = line.find("sync(");
      if (open == std::string::npos || line.find("= 0") == std::string::npos) continue;
      const std::size_t from = line.find('<', open), to = line.find('>', from);
      flushed.push_back(line.substr(from + 1, to - from - 1));
    }
    const std::string folder = fs::canonical(dir.path()).string();
    std::vector<std::string> expected;
    if (sync) {
      for (const std::string& name : inputNames()) expected.push_back(folder + "/" + name + ".bak");
    }
    for (const std::string& file : expected) {
      EXPECT_EQ(std::count(flushed.begin(), flushed.end(), file), 1) << file;
    }
    // The folder, once the names have changed, is the last.
    EXPECT_EQ(!flushed.empty() && flushed.back() == folder, sync) << sync;
    if (!sync) {
      EXPECT_EQ(flushed, std::vector<std::string>{});
    }
  }
}

// An in-place run of a folder with one group backs up that group alone; putting it back needs
// those backups only. Should files of the other group be there, their backups are missing: a
// restore of one group alone would leave a set mixed from two runs, and is refused.
TEST(Restore, ASetOfOneGroupPutsBackThatGroupAlone) {
  struct Case {
    const char* name;
    std::vector<std::size_t> absent;  // of the five inputs, in the order of inputNames()
  };
  const std::vector<Case> cases = {{"map patches alone", {2, 3, 4}}, {"sta patches alone", {0, 1}}};
  for (const Case& c : cases) {
    TempDir dir;
    writeGenerated(dir.path());
    for (const std::size_t i : c.absent) fs::remove(dir.path() / inputNames()[i]);
    const std::vector<std::string> original = contents(dir.path());
    cutInPlace(dir.path(), kBlockOne);
    for (const std::size_t i : c.absent) {
      EXPECT_FALSE(fs::exists(dir.path() / (inputNames()[i] + ".bak"))) << c.name;
      writeFile(dir.path() / inputNames()[i], "made since");
    }
    const auto withOtherGroup = snapshot(dir.path());
    const ProcessResult mixed = runTazmel(restore(dir.path(), {"-v"}));
    const std::string firstAbsent = (dir.path() / inputNames()[c.absent.front()]).string();
    const std::size_t firstPresent = c.absent.front() == 0 ? 2 : 0;
    EXPECT_EQ(mixed.exitStatus, 1) << c.name;
    EXPECT_EQ(mixed.err, "tazmel: cannot restore '" + firstAbsent + "': its backup '" +
                             firstAbsent + ".bak' is missing (though '" +
                             (dir.path() / inputNames()[firstPresent]).string() +
                             ".bak' is), so nothing was restored\n")
        << c.name;
    EXPECT_TRUE(snapshot(dir.path()) == withOtherGroup) << c.name;
    for (const std::size_t i : c.absent) fs::remove(dir.path() / inputNames()[i]);

    const ProcessResult result = runTazmel(restore(dir.path(), {"-v"}));
    ASSERT_EQ(result.exitStatus, 0) << c.name << ": " << result.err;
    std::vector<std::string> expected = original;
    std::vector<std::string> present;
    std::string lines;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (std::find(c.absent.begin(), c.absent.end(), i) != c.absent.end()) continue;
      const std::string input = (dir.path() / inputNames()[i]).string();
      lines += "restored '" + input + "' from '" + input + ".bak'\n";
      present.push_back(inputNames()[i]);
    }
    EXPECT_EQ(result.out, lines) << c.name;
    EXPECT_TRUE(contents(dir.path()) == expected) << c.name;
    EXPECT_EQ(listFolder(dir.path()), sorted(present)) << c.name;
  }
}

// What another program does to the folder while the restore runs is never undone by it: a cut
// input that it replaced, or a backup that it put in the place of the one that was found.
TEST(Restore, AFileReplacedDuringTheRunStopsItWithNothingRestored) {
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* name;
    const char* pausedAt;  // the run holds still at its first such call meanwhile
    std::string replaced;  // moved in, or with `appended`, written to
    std::string expected;  // the message, after the folder
    bool appended = false;
    // Else at its first call: at the call that names this for the second time.
    const char* namingTwice = nullptr;
  };
  // The second look at the record of cuts comes once the backups were found, before the run
  // checks them again to link them.
  const char* const kBeforeTheCheck = "\".tazmel-cuts\"";
  const std::vector<Case> cases = {
      {"a cut input", "linkat", "mapdifl0.dif", "/mapdifl0.dif' changed while it was read"},
      {"a backup", "linkat", "stadif0.dif.bak", "/stadif0.dif.bak' changed during the run"},
      {"a backup written to", "linkat", "stadif0.dif.bak",
       "/stadif0.dif.bak' changed during the run", true},
      {"a backup before its check", "openat", "stadif0.dif.bak",
       "/stadif0.dif.bak' changed during the run", false, kBeforeTheCheck},
      {"a backup written to before its check", "openat", "stadif0.dif.bak",
       "/stadif0.dif.bak' changed during the run", true, kBeforeTheCheck},
      // In the instant before the cut's name is exchanged with its backup.
      {"a cut written to", "renameat2", "mapdifl0.dif", "/mapdifl0.dif' changed while it was read",
       true},
  };
  for (const Case& c : cases) {
    int when = 1;
    if (c.namingTwice != nullptr) {
      TempDir scratch;
      writeGenerated(scratch.path());
      cutInPlace(scratch.path(), kBlockOne);
      int seen = 0;
      when =
          firstCallWhere(strace, c.pausedAt, restore(scratch.path()), [&](const std::string& line) {
            return line.find(c.namingTwice) != std::string::npos && ++seen == 2;
          });
      ASSERT_GT(when, 0) << c.name;
    }
    TempDir dir;
    writeGenerated(dir.path());
    const std::vector<std::string> original = contents(dir.path());
    cutInPlace(dir.path(), kBlockOne);
    auto expected = snapshot(dir.path());
    auto run = startPaused(strace, c.pausedAt, restore(dir.path()), when);
    if (c.appended) {
      std::ofstream(dir.path() / c.replaced, std::ios::binary | std::ios::app) << "precious";
    } else {
      writeFile(dir.path() / "update", "moved in");
      fs::rename(dir.path() / "update", dir.path() / c.replaced);
    }
    expected[c.replaced] = readFile(dir.path() / c.replaced);
    const ProcessResult result = run->finish();
    EXPECT_EQ(result.exitStatus, 1) << c.name;
    EXPECT_EQ(result.err, "tazmel: '" + dir.str() + c.expected + "\n") << c.name;
    EXPECT_TRUE(snapshot(dir.path()) == expected) << c.name;
  }
}

// Another program's file moved to a backup name just as the restore takes that name away, or
// after a restore was killed there, is not the backup: it stays, under that name.
TEST(Restore, AFileMovedToABackupNameAsItGoesIsKept) {
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  const auto setUp = [](const fs::path& dir) {
    writeGenerated(dir);
    cutInPlace(dir, kBlockOne);
  };
  // The call that moves the first backup name aside, after the five exchanges.
  int when = -1;
  {
    TempDir scratch;
    setUp(scratch.path());
    when =
        firstCallWhere(strace, "renameat2", restore(scratch.path()), [](const std::string& line) {
          return line.find("\"mapdifl0.dif.bak\"") != std::string::npos;
        });
  }
  ASSERT_GT(when, 1);
  const auto moveIn = [](const fs::path& dir) {
    writeFile(dir / "update", "someone else's");
    fs::rename(dir / "update", dir / "mapdifl0.dif.bak");
  };
  for (const bool killed : {false, true}) {
    const std::string label = killed ? "killed there, then the next run" : "paused there";
    TempDir dir;
    setUp(dir.path());
    const std::vector<std::string> cut = contents(dir.path());
    const std::vector<std::string> original = contents(dir.path(), ".bak");
    if (killed) {
      const std::string injection = "inject=renameat2:signal=KILL:when=" + std::to_string(when);
      ASSERT_NE(runTazmel(restore(dir.path()), underStrace(strace, {"-e", injection})).signal, 0);
      moveIn(dir.path());
      const ProcessResult next = runTazmel(copyRun(dir.path()));
      EXPECT_EQ(next.exitStatus, 0) << label << ": " << next.err;
      for (const std::string& name : inputNames()) fs::remove(dir.path() / (name + ".wfg"));
    } else {
      auto run = startPaused(strace, "renameat2", restore(dir.path()), when);
      moveIn(dir.path());
      const ProcessResult result = run->finish();
      EXPECT_EQ(result.exitStatus, 0) << label << ": " << result.err;
    }
    EXPECT_TRUE(contents(dir.path()) == original) << label;
    EXPECT_EQ(readFile(dir.path() / "mapdifl0.dif.bak"), "someone else's") << label;
    std::vector<std::string> names = inputNames();
    names.push_back("mapdifl0.dif.bak");
    EXPECT_EQ(listFolder(dir.path()), sorted(names)) << label;
  }
}

// A name that cannot be looked at is never taken for a free one: the restore either finishes,
// leaving nothing of its own behind or saying what the next run tidies, or fails and the next
// run settles the folder.
TEST(Restore, ANameThatCannotBeLookedAtFailsTheRunOrLeavesNothingBehind) {
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  int calls = 0;
  {
    TempDir scratch;
    writeGenerated(scratch.path());
    cutInPlace(scratch.path(), kBlockOne);
    calls = static_cast<int>(tracedCalls(strace, "newfstatat", restore(scratch.path())).size());
  }
  ASSERT_GT(calls, 0);
  std::vector<std::string> cutSet = inputNames();
  for (const std::string& name : inputNames()) cutSet.push_back(name + ".bak");
  cutSet.push_back(".tazmel-cuts");
  // A dynamically linked build (the sanitizers') looks at its libraries first: the loader then
  // gives up before tazmel starts.
  constexpr int kCouldNotStart = 127;
  for (int when = 1; when <= calls; ++when) {
    const std::string label = "newfstatat #" + std::to_string(when);
    TempDir dir;
    const gen::PatchSet set = writeGenerated(dir.path());
    const std::vector<std::string> original = contents(dir.path());
    cutInPlace(dir.path(), kBlockOne);
    const std::string injection = "inject=newfstatat:error=EIO:when=" + std::to_string(when);
    const ProcessResult result =
        runTazmel(restore(dir.path()), underStrace(strace, {"-e", injection}));
    const bool leftSomething = listFolder(dir.path()) != sorted(inputNames());
    if (result.exitStatus == 0) {
      EXPECT_TRUE(contents(dir.path()) == original) << label;
      if (!leftSomething) continue;
      EXPECT_NE(result.err.find("; the next run in '" + dir.str() + "' tidies up\n"),
                std::string::npos)
          << label << ": left names behind without a word: " << result.err;
    } else if (result.exitStatus != kCouldNotStart) {
      EXPECT_EQ(result.exitStatus, 1) << label;
    }
    const ProcessResult next = runTazmel(copyRun(dir.path()));
    ASSERT_EQ(next.exitStatus, 0) << label << ": " << next.err;
    for (const std::string& name : inputNames()) fs::remove(dir.path() / (name + ".wfg"));
    if (contents(dir.path()) == original) {
      EXPECT_EQ(listFolder(dir.path()), sorted(inputNames())) << label;
    } else {
      EXPECT_TRUE(contents(dir.path()) == asList(expectedCopies(set, {1}))) << label;
      EXPECT_TRUE(contents(dir.path(), ".bak") == original) << label;
      EXPECT_EQ(listFolder(dir.path()), sorted(cutSet)) << label;
    }
  }
}

// After a kill at any call of the restore's switch, and the next run of any kind in the folder,
// the inputs are either all the cut, with the backups that the restore would have put back, or
// all the originals, with that set gone.
TEST(Restore, KillAtAnyStepLeavesTheInputsAllCutWithTheirBackupsOrAllRestored) {
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  constexpr int kMostCalls = 300;  // a restore looks at about 210 names
  struct Step {
    const char* syscall;
    std::vector<std::string> extra;  // further strace options
  };
  // renameat2 refused as unsupported takes the path for file systems without exchange.
  const std::vector<std::string> noExchange = {"-e", "inject=renameat2:error=EINVAL"};
  const std::vector<Step> steps = {
      {"linkat", {}}, {"renameat2", {}},        {"unlinkat", {}},       {"newfstatat", {}},
      {"fsync", {}},  {"renameat", noExchange}, {"linkat", noExchange}, {"unlinkat", noExchange}};
  for (const Step& step : steps) {
    bool ranToTheEnd = false;
    for (int when = 1; when <= kMostCalls && !ranToTheEnd; ++when) {
      const std::string label = std::string(step.syscall) +
                                (step.extra.empty() ? "" : " (no exchange)") + " #" +
                                std::to_string(when);
      TempDir dir;
      const gen::PatchSet set = writeGenerated(dir.path());
      const std::vector<std::string> original = contents(dir.path());
      const std::vector<std::string> cut = asList(expectedCopies(set, {1}));
      cutInPlace(dir.path(), kBlockOne);

      std::vector<std::string> options = {"-e", "inject=" + std::string(step.syscall) +
                                                    ":signal=KILL:when=" + std::to_string(when)};
      options.insert(options.end(), step.extra.begin(), step.extra.end());
      // --sync, so that the fsync row has calls to stop at.
      ranToTheEnd =
          runTazmel(restore(dir.path(), {"--sync"}), underStrace(strace, options)).exitStatus == 0;

      const ProcessResult next = runTazmel(copyRun(dir.path()));
      ASSERT_EQ(next.exitStatus, 0) << label << ": " << next.err;
      const std::vector<std::string> now = contents(dir.path());
      if (now == original) {
        EXPECT_EQ(contents(dir.path(), ".bak"), std::vector<std::string>(5, "<missing>")) << label;
        EXPECT_EQ(listFolder(dir.path()).size(), 10u) << label;  // the inputs and their copies
      } else {
        EXPECT_TRUE(now == cut) << label << ": the inputs are neither all cut nor all restored";
        EXPECT_TRUE(contents(dir.path(), ".bak") == original) << label;
        EXPECT_EQ(listFolder(dir.path()).size(), 16u) << label;  // and the record of the cuts
        // The record still knows the cut, so that the restore can be run again.
        const ProcessResult again = runTazmel(restore(dir.path()));
        EXPECT_EQ(again.exitStatus, 0) << label << ": " << again.err;
        EXPECT_TRUE(contents(dir.path()) == original) << label;
      }
    }
    EXPECT_TRUE(ranToTheEnd) << step.syscall << ": never ran to the end";
  }
}

}  // namespace
}  // namespace tazmel::testing
