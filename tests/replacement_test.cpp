// The five copies change as one set, whatever happens to the run: a kill or an interrupt at any
// step, another run at the same time, a failure half-way through the renames, a folder or an
// input that changes under it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "journal.h"
#include "patch_generator.h"
#include "run_process.h"

namespace tazmel::testing {
namespace {

FileIdentity identityOf(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

using gen::PatchFileBytes;
namespace fs = std::filesystem;

// Three regions of map 0, each removing one block of the generated set: the earlier copies,
// the run under test and the run after it.
const std::vector<std::string> kEarlier = {"0", "0", "7", "7"};     // block 0
const std::vector<std::string> kUnderTest = {"0", "8", "7", "15"};  // block 1
const std::vector<std::string> kAfter = {"0", "16", "7", "23"};     // block 2

// Beside the inputs the copies end in ".wfg"; in an output folder they have the inputs' names.
std::vector<std::string> copyNames(const std::string& folder, bool elsewhere = false) {
  std::vector<std::string> names;
  for (const char* prefix : kPrefixes) {
    names.push_back(fileName(folder, prefix, "0") + (elsewhere ? "" : ".wfg"));
  }
  return names;
}

// For each copy, which run wrote it: "earlier", "new" or "neither". Compares without printing
// the bytes, which are of no help in a failure message.
std::string whose(const std::vector<std::string>& copies, const std::vector<std::string>& earlier,
                  const std::vector<std::string>& wanted) {
  std::string described;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    if (!described.empty()) described += " ";
    described += copies[i] == wanted[i] ? "new" : copies[i] == earlier[i] ? "earlier" : "neither";
  }
  return described;
}

std::vector<std::string> arguments(const std::string& folder,
                                   const std::vector<std::string>& region) {
  std::vector<std::string> all = {folder, "0"};
  all.insert(all.end(), region.begin(), region.end());
  return all;
}

// A folder with a generated set of map 0 and the copies of an earlier run beside it.
class SetWithCopies {
 public:
  explicit SetWithCopies(const fs::path& folder, std::int64_t entries = 200, std::uint64_t seed = 1)
      : folder_(folder.string()) {
    gen::GeneratorOptions options;
    options.mapEntries = options.staEntries = entries;
    options.shuffleData = true;
    options.seed = seed;
    set_ = gen::generatePatchSet(options);
    writeSet(folder, "0", gen::encode(set_));
    const ProcessResult earlier = runTazmel(arguments(folder_, kEarlier));
    if (earlier.exitStatus != 0) throw std::runtime_error("earlier run failed: " + earlier.err);
  }

  std::vector<std::string> copiesWithout(std::int32_t block) const {
    return asList(expectedCopies(set_, {block}));
  }
  std::vector<std::string> copies() const {
    std::vector<std::string> contents;
    for (const std::string& name : copyNames(folder_)) contents.push_back(readFile(name));
    return contents;
  }
  // Names other than the five inputs and the five copies.
  std::vector<std::string> strays() const {
    std::vector<std::string> names;
    for (const std::string& name : listFolder(folder_)) {
      if (name.find(".dif") == std::string::npos) names.push_back(name);
    }
    return names;
  }
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  gen::PatchSet set_;
};

// What a run ended by a signal at a step leaves, before the next run.
enum class Left {
  kEarlier,           // every copy the earlier run's
  kNew,               // every copy the run's own
  kEarlierOrNew,      // one of the two whole sets, depending on the call
  kEachEarlierOrNew,  // possibly mixed, with a journal for the next run
};

int signalNumber(const std::string& name) {
  const std::vector<std::pair<const char*, int>> signals = {
      {"KILL", SIGKILL}, {"TERM", SIGTERM}, {"INT", SIGINT}, {"HUP", SIGHUP}, {"QUIT", SIGQUIT}};
  for (const auto& [known, number] : signals) {
    if (name == known) return number;
  }
  return 0;
}

TEST(Replacement, SignalAtAnyStepLeavesEachCopyOldOrNewAndTheNextRunMakesTheSetWhole) {
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  struct Step {
    const char* syscall;
    const char* signal;
    std::vector<std::string> extra;  // further strace options
    Left left;
  };
  // renameat2 refused as unsupported takes the path for file systems without exchange.
  const std::vector<std::string> noExchange = {"-e", "inject=renameat2:error=EINVAL"};
  // The run's linkat calls name the new copies, before any name changes (and, without
  // exchange, keep the earlier ones during the switch); renameat2 and renameat are the switch;
  // unlinkat removes the earlier copies and the journal once the switch is done.
  const std::vector<Step> steps = {
      {"linkat", "KILL", {}, Left::kEachEarlierOrNew},
      {"renameat2", "KILL", {}, Left::kEachEarlierOrNew},
      {"unlinkat", "KILL", {}, Left::kNew},
      {"newfstatat", "KILL", {}, Left::kEachEarlierOrNew},
      {"linkat", "TERM", {}, Left::kEarlier},
      {"renameat2", "TERM", {}, Left::kNew},
      {"unlinkat", "TERM", {}, Left::kNew},
      {"newfstatat", "INT", {}, Left::kEarlierOrNew},
      {"write", "TERM", {}, Left::kEarlier},
      {"linkat", "QUIT", {}, Left::kEarlier},
      {"renameat2", "QUIT", {}, Left::kNew},
      {"renameat", "KILL", noExchange, Left::kEachEarlierOrNew},
      {"linkat", "KILL", noExchange, Left::kEachEarlierOrNew},
      {"unlinkat", "KILL", noExchange, Left::kNew},
      {"renameat", "HUP", noExchange, Left::kNew},
      {"renameat", "QUIT", noExchange, Left::kNew},
  };
  constexpr int kMostCalls = 200;
  for (const Step& step : steps) {
    bool ranToTheEnd = false;
    for (int when = 1; when <= kMostCalls && !ranToTheEnd; ++when) {
      const std::string label = std::string(step.syscall) + " #" + std::to_string(when) + " " +
                                step.signal + (step.extra.empty() ? "" : " without exchange");
      TempDir dir;
      const SetWithCopies folder(dir.path());
      const std::vector<std::string> before = folder.copiesWithout(0);
      const std::vector<std::string> wanted = folder.copiesWithout(1);

      ProcessLimits traced;
      traced.noCoreFile = true;
      traced.wrapper = {strace, "-f", "-o", "/dev/null"};
      traced.wrapper.insert(traced.wrapper.end(), step.extra.begin(), step.extra.end());
      traced.wrapper.insert(traced.wrapper.end(),
                            {"-e", "inject=" + std::string(step.syscall) +
                                       ":signal=" + step.signal + ":when=" + std::to_string(when)});
      const ProcessResult result = runTazmel(arguments(folder.folder(), kUnderTest), traced);
      // A signal held back while names change lets the run finish, and it says so; one that
      // comes just before stops it with nothing changed.
      const bool finishedAsked = result.exitStatus == 0 && !result.err.empty();
      ranToTheEnd = result.exitStatus == 0 && !finishedAsked;
      if (finishedAsked) {
        EXPECT_EQ(result.err,
                  "tazmel: warning: asked to stop once the files had changed: they stay\n")
            << label;
      } else if (!ranToTheEnd && result.signal == 0) {
        EXPECT_EQ(result.exitStatus, 1) << label;
        EXPECT_EQ(result.err, "tazmel: interrupted\n") << label;
      } else if (!ranToTheEnd) {
        ASSERT_EQ(result.signal, signalNumber(step.signal)) << label << ": " << result.err;
      }

      const std::string state = whose(folder.copies(), before, wanted);
      const std::string allEarlier = whose(before, before, wanted);
      const std::string allNew = whose(wanted, before, wanted);
      const bool leftJournal = fs::exists(dir.path() / ".tazmel-journal");
      const Left left = ranToTheEnd ? Left::kNew : step.left;
      EXPECT_EQ(state.find("neither"), std::string::npos) << label << ": " << state;
      if (left == Left::kEarlier) {
        EXPECT_EQ(state, allEarlier) << label;
      } else if (left == Left::kNew) {
        EXPECT_EQ(state, allNew) << label;
      } else if (left == Left::kEarlierOrNew) {
        EXPECT_TRUE(state == allEarlier || state == allNew) << label << ": " << state;
      }
      // Caught signals wait for the set to be whole; a kill outside the switch leaves
      // nothing behind.
      if (std::string(step.signal) != "KILL") {
        EXPECT_FALSE(leftJournal) << label;
      }
      if (!leftJournal) {
        EXPECT_TRUE(state == allEarlier || state == allNew) << label << ": " << state;
        EXPECT_EQ(folder.strays(), std::vector<std::string>{}) << label;
      }

      const ProcessResult next = runTazmel(arguments(folder.folder(), kAfter));
      ASSERT_EQ(next.exitStatus, 0) << label << ": " << next.err;
      EXPECT_TRUE(folder.copies() == folder.copiesWithout(2)) << label;
      EXPECT_EQ(folder.strays(), std::vector<std::string>{}) << label;
      const std::string warning = "tazmel: warning: ";
      EXPECT_EQ(next.err.rfind(warning, 0) == 0, leftJournal) << label << ": " << next.err;
    }
    EXPECT_TRUE(ranToTheEnd) << step.syscall << ": never ran to the end";
  }
}

bool hasEnded(const RunningProgram& run) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(run.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == run.pid();
}

// Standard error once it holds `line` or the run has ended, whichever comes first.
std::string errOnceItSays(const RunningProgram& run, const std::string& line) {
  constexpr auto kPatience = std::chrono::seconds(10);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (run.errSoFar() != line && !hasEnded(run) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return run.errSoFar();
}

TEST(Replacement, RunWaitsWhileAFolderItWritesOrReadsIsLockedAndSaysSo) {
  struct Case {
    const char* name;
    bool outputDir;    // the copies go to "out" rather than beside the inputs in "maps"
    const char* held;  // the folder whose lock the test holds
    int lock;
  };
  // A run that took a shared lock would not wait for another run's shared lock either.
  const std::vector<Case> cases = {
      {"beside the inputs", false, "maps", LOCK_EX},
      {"beside the inputs, held shared", false, "maps", LOCK_SH},
      {"into another folder, held there", true, "out", LOCK_EX},
      {"into another folder, the inputs' folder held", true, "maps", LOCK_EX},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path maps = dir.path() / "maps", out = dir.path() / "out";
    fs::create_directory(maps);
    fs::create_directory(out);
    const SetWithCopies folder(maps);
    const auto before = snapshot(maps);
    const std::string held = (dir.path() / c.held).string();
    const int fd = open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(flock(fd, c.lock), 0) << c.name;

    std::vector<std::string> command = arguments(maps.string(), kUnderTest);
    if (c.outputDir) command.insert(command.begin(), {"-o", out.string()});
    RunningTazmel waiting(command, {});
    const std::string line = "tazmel: waiting for another run in '" + held + "' to finish\n";
    EXPECT_EQ(errOnceItSays(waiting, line), line) << c.name;
    EXPECT_FALSE(hasEnded(waiting)) << c.name << ": ran while another held the lock";
    EXPECT_TRUE(snapshot(maps) == before) << c.name << ": wrote while another held the lock";
    EXPECT_EQ(listFolder(out), std::vector<std::string>{}) << c.name;

    close(fd);
    const ProcessResult result = waiting.finish();
    EXPECT_EQ(result.exitStatus, 0) << c.name;
    EXPECT_EQ(result.err, line) << c.name;
    std::vector<std::string> copies;
    for (const std::string& name : copyNames((c.outputDir ? out : maps).string(), c.outputDir)) {
      copies.push_back(readFile(name));
    }
    EXPECT_TRUE(copies == folder.copiesWithout(1)) << c.name;
    if (c.outputDir) {
      EXPECT_TRUE(snapshot(maps) == before) << c.name;
    }
  }
}

TEST(Replacement, ARunWaitsForAnotherThatIsSwitchingNames) {
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  const SetWithCopies folder(dir.path());
  auto first = startPaused(strace, "renameat2", arguments(folder.folder(), kUnderTest));
  RunningTazmel second(arguments(folder.folder(), kAfter), {});
  const std::string line =
      "tazmel: waiting for another run in '" + folder.folder() + "' to finish\n";
  EXPECT_EQ(errOnceItSays(second, line), line);

  const ProcessResult firstResult = first->finish();
  const ProcessResult secondResult = second.finish();
  EXPECT_EQ(firstResult.exitStatus, 0) << firstResult.err;
  EXPECT_EQ(firstResult.err, "");
  EXPECT_EQ(secondResult.exitStatus, 0) << secondResult.err;
  EXPECT_EQ(secondResult.err, line);
  EXPECT_TRUE(folder.copies() == folder.copiesWithout(2));
  EXPECT_EQ(folder.strays(), std::vector<std::string>{});
}

TEST(Replacement, FailedRenameKeepsEveryEarlierCopyWithNoInodeToSpare) {
  // A file system with no inode to spare beyond the run's own files, and a copy that cannot
  // be replaced: the renames already made must be undone, none of the earlier copies lost.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
  TempDir dir;
  // The folder, 5 inputs, 5 earlier copies, 5 new copies and the journal.
  constexpr int kInodes = 17;
  const std::string options = "size=8m,nr_inodes=" + std::to_string(kInodes);
  if (mount("tmpfs", dir.str().c_str(), "tmpfs", 0, options.c_str()) != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{dir.str()};

  const SetWithCopies folder(dir.path());
  const std::string locked = copyNames(folder.folder())[3];
  if (std::system(("chattr +i '" + locked + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "this tmpfs has no immutable files";
  }
  const auto before = snapshot(dir.path());
  const ProcessResult result = runTazmel(arguments(folder.folder(), kUnderTest));
  std::system(("chattr -i '" + locked + "'").c_str());
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err, "tazmel: cannot replace '" + locked + "': Operation not permitted\n");
  EXPECT_TRUE(snapshot(dir.path()) == before);
}

TEST(Replacement, FolderSwitchedDuringTheRunIsNotTouched) {
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  fs::create_directory(dir.path() / "a");
  fs::create_directory(dir.path() / "b");
  const SetWithCopies a(dir.path() / "a", 200, 1);
  const SetWithCopies b(dir.path() / "b", 300, 2);
  const fs::path link = dir.path() / "current";
  fs::create_directory_symlink("a", link);
  const auto untouched = snapshot(dir.path() / "b");

  for (const char* pauseAt : {"write", "linkat"}) {
    auto run = startPaused(strace, pauseAt, arguments(link.string(), kUnderTest));
    fs::create_directory_symlink("b", dir.path() / "next");
    fs::rename(dir.path() / "next", link);
    const ProcessResult result = run->finish();
    EXPECT_EQ(result.exitStatus, 0) << pauseAt << ": " << result.err;
    EXPECT_TRUE(a.copies() == a.copiesWithout(1)) << pauseAt;
    EXPECT_TRUE(snapshot(dir.path() / "b") == untouched) << pauseAt;
    fs::remove(link);
    fs::create_directory_symlink("a", link);
  }
}

TEST(Replacement, InputRewrittenDuringTheRunIsRefused) {
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  // Same size, other bytes, written in place; with the modification time put back, only the
  // change time tells.
  for (const bool timePutBack : {false, true}) {
    const std::string label = timePutBack ? "modification time put back" : "as written";
    TempDir dir;
    const SetWithCopies folder(dir.path());
    const std::string input = fileName(folder.folder(), "/mapdif", "0");
    auto run = startPaused(strace, "write", arguments(folder.folder(), kUnderTest));
    std::string bytes = readFile(input);
    for (char& byte : bytes) byte = static_cast<char>(~byte);
    const int fd = open(input.c_str(), O_WRONLY);
    struct stat opened {};
    ASSERT_EQ(fstat(fd, &opened), 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    if (timePutBack) {
      const timespec times[2] = {opened.st_atim, opened.st_mtim};
      ASSERT_EQ(futimens(fd, times), 0);
    }
    struct stat now {};
    ASSERT_EQ(fstat(fd, &now), 0);
    close(fd);
    if (timePutBack) {
      ASSERT_EQ(now.st_mtim.tv_sec, opened.st_mtim.tv_sec);
      ASSERT_EQ(now.st_mtim.tv_nsec, opened.st_mtim.tv_nsec);
    }

    const ProcessResult result = run->finish();
    EXPECT_EQ(result.exitStatus, 1) << label;
    EXPECT_EQ(result.err, "tazmel: '" + input + "' changed while it was read\n") << label;
    EXPECT_TRUE(folder.copies() == folder.copiesWithout(0)) << label;
    EXPECT_EQ(folder.strays(), std::vector<std::string>{}) << label;
  }
}

TEST(Replacement, LongestLegalNamesWorkAndLongerOnesFailBeforeCopying) {
  constexpr std::size_t kNameMax = 255;
  // "mapdifl" + map id + ".dif.wfg" is the longest name of a run.
  const std::size_t fitting = kNameMax - std::string("mapdifl.dif.wfg").size();
  for (const std::size_t length : {fitting, fitting + 1}) {
    TempDir dir;
    const std::string mapid = std::string(length - 1, '0') + "1";
    gen::GeneratorOptions options;
    options.mapId = 1;
    const gen::PatchSet set = gen::generatePatchSet(options);
    writeSet(dir.path(), mapid, gen::encode(set));
    const ProcessResult result = runTazmel({dir.str(), mapid, "0", "0", "7", "7"});
    const std::string longest = fileName(dir.str(), "/mapdifl", mapid) + ".wfg";
    if (length == fitting) {
      EXPECT_EQ(result.exitStatus, 0) << result.err;
      EXPECT_TRUE(readFile(longest) == expectedCopies(set, {0}).mapList);
    } else {
      EXPECT_EQ(result.exitStatus, 1);
      EXPECT_EQ(result.err, "tazmel: cannot create '" + longest + "': File name too long\n");
      EXPECT_EQ(listFolder(dir.path()).size(), 5u);
    }
  }
}

}  // namespace
}  // namespace tazmel::testing

namespace tazmel::testing {
namespace {

// The number of the openat call, counted from 1, that makes the first unnamed file of a run.
int firstUnnamedFileCall(const std::string& strace, const SetWithCopies& folder) {
  return firstCallWhere(
      strace, "openat", arguments(folder.folder(), kAfter),
      [](const std::string& line) { return line.find("O_TMPFILE") != std::string::npos; });
}

TEST(Replacement, WithoutUnnamedFilesTheNextRunRemovesWhatAKilledRunLeft) {
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* signal;
    int write;  // the write call that gets the signal; 0: none
    // No unnamed file at all, the journal's included, rather than none for the first copy.
    bool none = false;
  };
  // The first write is the journal's, under a temporary name until whole; later ones are the
  // copies'.
  const std::vector<Case> cases = {{"KILL", 0}, {"KILL", 1}, {"KILL", 2},       {"KILL", 3},
                                   {"TERM", 2}, {"INT", 3},  {"KILL", 0, true}, {"KILL", 1, true}};
  constexpr int kJournalWrite = 1;
  // The five copies' unnamed files, then the journal's, one call after another.
  constexpr int kUnnamedFiles = 6;
  for (const Case& c : cases) {
    const std::string label = std::string(c.signal) + " at write #" + std::to_string(c.write) +
                              (c.none ? ", no unnamed files at all" : "");
    TempDir dir;
    const SetWithCopies folder(dir.path(), 2000);
    const int unnamed = firstUnnamedFileCall(strace, folder);
    ASSERT_GT(unnamed, 0) << "no unnamed file was made";
    const std::string calls =
        std::to_string(unnamed) +
        (c.none ? ".." + std::to_string(unnamed + kUnnamedFiles - 1) : std::string());
    ProcessLimits traced =
        underStrace(strace, {"-e", "inject=openat:error=EOPNOTSUPP:when=" + calls});
    if (c.write > 0) {
      traced.wrapper.insert(traced.wrapper.end(),
                            {"-e", "inject=write:signal=" + std::string(c.signal) +
                                       ":when=" + std::to_string(c.write)});
    }
    const std::vector<std::string> earlier = folder.copiesWithout(2);  // the tracing run's
    const ProcessResult result = runTazmel(arguments(folder.folder(), kUnderTest), traced);
    const bool leftJournal = fs::exists(dir.path() / ".tazmel-journal");
    if (c.write == 0) {
      EXPECT_EQ(result.exitStatus, 0) << label << ": " << result.err;
      EXPECT_TRUE(folder.copies() == folder.copiesWithout(1)) << label;
      EXPECT_EQ(folder.strays(), std::vector<std::string>{}) << label;
      continue;
    }
    EXPECT_NE(result.signal, 0) << label;
    EXPECT_TRUE(folder.copies() == earlier) << label;
    // Killed while its journal was written, the run had named nothing yet but, without unnamed
    // files, that journal's temporary.
    EXPECT_EQ(leftJournal, c.write != kJournalWrite) << label;
    const bool journalTemporary = c.none && c.write == kJournalWrite;
    EXPECT_EQ(folder.strays().empty(), !leftJournal && !journalTemporary) << label;

    const ProcessResult next = runTazmel(arguments(folder.folder(), kEarlier));
    EXPECT_EQ(next.exitStatus, 0) << label << ": " << next.err;
    EXPECT_EQ(next.err.rfind("tazmel: warning: ", 0) == 0, leftJournal)
        << label << ": " << next.err;
    EXPECT_TRUE(folder.copies() == folder.copiesWithout(0)) << label;
    EXPECT_EQ(folder.strays(), std::vector<std::string>{}) << label;
  }
}

// A run removes a temporary name of the tool's only when a run of this user's provably made it:
// a file that another user owns, or that others may write to, could be anyone's, and stays.
TEST(Replacement, OnlyTemporaryNamesThatAnEarlierRunOfThisUserMadeAreRemoved) {
  constexpr int kNobody = 65534;
  struct Case {
    const char* name;
    std::string file;
    mode_t mode;
    int owner;  // -1: the runner
    bool removed;
  };
  const std::vector<Case> cases = {
      {"a journal's temporary that the group may write to", ".tazmel-abcdefgh.j", 0620, -1, false},
      {"a journal's temporary that anyone may write to", ".tazmel-bcdefghi.j", 0602, -1, false},
      {"another user's journal temporary", ".tazmel-cdefghij.j", 0600, kNobody, false},
      {"a picture's temporary that the group may write to", ".tazmel-defghijk.new", 0620, -1,
       false},
      {"another user's picture temporary", ".tazmel-efghijkl.new", 0600, kNobody, false},
      {"this user's own journal temporary", ".tazmel-fghijklm.j", 0600, -1, true},
      {"this user's own picture temporary", ".tazmel-ghijklmn.new", 0600, -1, true},
  };
  TempDir dir;
  const SetWithCopies folder(dir.path());
  for (const Case& c : cases) {
    const fs::path path = fs::path(folder.folder()) / c.file;
    writeFile(path, c.name);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0) << c.name;
    if (c.owner >= 0 && chown(path.c_str(), c.owner, c.owner) != 0) {
      GTEST_SKIP() << "cannot give files away";
    }
  }
  const ProcessResult result = runTazmel(arguments(folder.folder(), kUnderTest));
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(folder.copies() == folder.copiesWithout(1));
  for (const Case& c : cases) {
    const fs::path path = fs::path(folder.folder()) / c.file;
    EXPECT_EQ(!fs::exists(path), c.removed) << c.name;
    if (!c.removed && fs::exists(path)) {
      EXPECT_EQ(readFile(path), c.name) << c.name;
    }
  }
}

TEST(Replacement, SyncFlushesEveryCopyTheJournalTheFoldersAndThePicture) {
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  // Five copies, the journal, and the folder before and after the names change.
  constexpr int kSetFlushes = 8;
  // The picture, and its folder once it is named there.
  constexpr int kPictureFlushes = 2;
  struct Case {
    bool sync, picture;
  };
  for (const Case& c :
       {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    const std::string label = std::string("with --sync: ") + (c.sync ? "yes" : "no") +
                              ", picture: " + (c.picture ? "yes" : "no");
    TempDir dir;
    const fs::path maps = dir.path() / "maps", pictures = dir.path() / "pictures";
    fs::create_directory(maps);
    fs::create_directory(pictures);
    const SetWithCopies folder(maps);
    TempDir traceDir;
    const std::string trace = (traceDir.path() / "trace").string();
    ProcessLimits traced;
    // -y names the file of each descriptor flushed.
    traced.wrapper = {strace, "-f", "-y", "-o", trace, "-e", "trace=fsync,fdatasync"};
    std::vector<std::string> command = arguments(folder.folder(), kUnderTest);
    if (c.sync) command.insert(command.begin(), "--sync");
    if (c.picture) command.insert(command.begin(), {"--picture", (pictures / "map.png").string()});
    const ProcessResult result = runTazmel(command, traced);
    ASSERT_EQ(result.exitStatus, 0) << label << ": " << result.err;
    std::istringstream lines(readFile(trace));
    const std::string picturesShown = fs::canonical(pictures).string();
    int flushes = 0, pictureFlushes = 0, pictureFolderFlushes = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find("sync(") == std::string::npos || line.find("= 0") == std::string::npos) {
        continue;
      }
      ++flushes;
      if (line.find("<" + picturesShown + "/") != std::string::npos) ++pictureFlushes;
      if (line.find("<" + picturesShown + ">") != std::string::npos) ++pictureFolderFlushes;
    }
    const bool picture = c.sync && c.picture;
    EXPECT_EQ(flushes, c.sync ? kSetFlushes + (c.picture ? kPictureFlushes : 0) : 0) << label;
    EXPECT_EQ(pictureFlushes, picture ? 1 : 0) << label;
    EXPECT_EQ(pictureFolderFlushes, picture ? 1 : 0) << label;
    EXPECT_TRUE(folder.copies() == folder.copiesWithout(1)) << label;
  }
}

TEST(Replacement, KilledAtEveryCallThatWritesOrSwitchesALargerSetEachCopyIsOldOrNew) {
  // Beside the steps above, a set whose copying takes many calls, each of which gets a kill.
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  constexpr std::int64_t kEntries = 20000;
  struct Kind {
    const char* syscall;
    Left left;
  };
  // The copies are written before any name changes; the journal's write is the last write.
  const std::vector<Kind> kinds = {{"write", Left::kEarlier},
                                   {"copy_file_range", Left::kEarlier},
                                   {"renameat2", Left::kEachEarlierOrNew}};
  TempDir dir;
  const SetWithCopies folder(dir.path(), kEntries);
  const std::vector<std::string> earlier = folder.copiesWithout(2);  // the tracing runs'
  const std::vector<std::string> wanted = folder.copiesWithout(1);
  for (const Kind& kind : kinds) {
    const std::size_t calls =
        tracedCalls(strace, kind.syscall, arguments(folder.folder(), kAfter)).size();
    ASSERT_GT(calls, 1u) << kind.syscall << ": the copying takes too few calls";
    for (std::size_t when = 1; when <= calls; ++when) {
      const std::string label = std::string(kind.syscall) + " #" + std::to_string(when);
      ProcessLimits traced;
      traced.wrapper = {
          strace,
          "-f",
          "-o",
          "/dev/null",
          "-e",
          "inject=" + std::string(kind.syscall) + ":signal=KILL:when=" + std::to_string(when)};
      const ProcessResult result = runTazmel(arguments(folder.folder(), kUnderTest), traced);
      ASSERT_EQ(result.signal, SIGKILL) << label << ": " << result.err;
      const std::string state = whose(folder.copies(), earlier, wanted);
      const std::string allEarlier = whose(earlier, earlier, wanted);
      const bool leftJournal = fs::exists(dir.path() / ".tazmel-journal");
      EXPECT_EQ(state.find("neither"), std::string::npos) << label << ": " << state;
      if (kind.left == Left::kEarlier) {
        EXPECT_EQ(state, allEarlier) << label;
      }
      if (!leftJournal) {
        EXPECT_TRUE(state == allEarlier || state == whose(wanted, earlier, wanted))
            << label << ": " << state;
        EXPECT_EQ(folder.strays(), std::vector<std::string>{}) << label;
      }

      const ProcessResult next = runTazmel(arguments(folder.folder(), kAfter));
      ASSERT_EQ(next.exitStatus, 0) << label << ": " << next.err;
      ASSERT_TRUE(folder.copies() == earlier) << label;
      ASSERT_EQ(folder.strays(), std::vector<std::string>{}) << label;
      EXPECT_EQ(next.err.rfind("tazmel: warning: ", 0) == 0, leftJournal)
          << label << ": " << next.err;
    }
  }
}

// Only a whole journal that this user's own run wrote is followed. Anything else at that name
// stops the run and is left for the user to look at: names reaching outside the folder, a file
// someone else may write, a file that is no journal at all.
TEST(Replacement, AnythingButAJournalOfOursStopsTheRunAndIsLeftAlone) {
  // A journal whose names reach outside the folder, with the identity of a file there, as
  // someone might plant hoping that the next run "finishes" it.
  const auto plantedOutside = [](const fs::path& journalPath, const std::string& target) {
    const fs::path folder = journalPath.parent_path();
    Journal journal;
    journal.state = Journal::State::kSwitch;
    journal.token = "planted0";
    const std::string temp = temporaryName(journal.token, "0");
    writeFile(folder / temp, "replacement");
    struct stat status {};
    ASSERT_EQ(stat((folder / temp).c_str(), &status), 0);
    journal.entries.push_back(plantedEntry(target, temp, identityOf(status)));
    writeFile(journalPath, encodeJournal(journal));
  };
  const auto wellFormed = [] {
    Journal planted;
    planted.token = "planted0";
    planted.entries.push_back(plantedEntry("mapdif0.dif", ".tazmel-planted0.0"));
    return encodeJournal(planted);
  };
  constexpr int kNobody = 65534;
  // This user's own, but one that others may write to, as they might after it was written.
  const auto writableByOthers = [&](mode_t mode) {
    return [&, mode](const fs::path& journal) {
      writeFile(journal, wellFormed());
      ASSERT_EQ(chown(journal.c_str(), kNobody, kNobody), 0);
      ASSERT_EQ(chmod(journal.c_str(), mode), 0);
    };
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path& journal)> plant;
    int user = -1;  // who runs tazmel, and owns the folder for that run; -1: the caller
  };
  const std::vector<Case> cases = {
      {"a FIFO", [](const fs::path& journal) { ASSERT_EQ(mkfifo(journal.c_str(), 0600), 0); }},
      {"a file too large to be one",
       [](const fs::path& journal) {
         writeFile(journal, "");
         fs::resize_file(journal, std::uintmax_t{1} << 20);
       }},
      // Someone else's, who may write to the folder but must not steer this user's renames.
      {"another user's",
       [&](const fs::path& journal) {
         writeFile(journal, wellFormed());
         if (chown(journal.c_str(), 65534, 65534) != 0) fs::permissions(journal, fs::perms::all);
       }},
      {"this user's, but others may write to it",
       [&](const fs::path& journal) {
         writeFile(journal, wellFormed());
         fs::permissions(journal,
                         fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write);
       }},
      {"plain text", [](const fs::path& journal) { writeFile(journal, "my notes\n"); }},
      // Undoing removes a new file at its temporary name: that must be the run's own.
      {"a temporary name that names an input",
       [](const fs::path& journal) {
         Journal planted;
         planted.token = "planted0";
         JournalEntry entry = plantedEntry("mapdif0.dif.wfg", "mapdif0.dif");
         entry.aside = temporaryName(planted.token, "0.old");
         planted.entries.push_back(entry);
         writeFile(journal, encodeJournal(planted));
       }},
      {"a journal cut short",
       [&](const fs::path& journal) {
         const std::string whole = wellFormed();
         writeFile(journal, whole.substr(0, whole.size() / 2));
       }},
      {"names by an absolute path",
       [&](const fs::path& journal) {
         plantedOutside(journal, (journal.parent_path().parent_path() / "precious").string());
       }},
      {"names outside the folder",
       [&](const fs::path& journal) { plantedOutside(journal, "../precious"); }},
      // Before the switch no new file has an identity: one there would let undoing remove any
      // file of the folder.
      {"a file named by identity before the switch",
       [&](const fs::path& journal) {
         const fs::path notes = journal.parent_path() / "notes.txt";
         writeFile(notes, "mine");
         struct stat status {};
         ASSERT_EQ(stat(notes.c_str(), &status), 0);
         Journal planted;
         planted.token = "planted0";
         planted.entries.push_back(
             plantedEntry("notes.txt", ".tazmel-planted0.0", identityOf(status)));
         writeFile(journal, encodeJournal(planted));
       }},
      // The one entry elsewhere that a run writes is its picture, the last.
      {"two entries in another folder",
       [&](const fs::path& journal) {
         const fs::path other = journal.parent_path().parent_path();
         Journal planted;
         planted.state = Journal::State::kSwitch;
         planted.token = "planted0";
         for (const char* role : {"0", "1"}) {
           JournalEntry entry = plantedEntry("precious", temporaryName("planted0", role));
           entry.folder = other.string();
           struct stat status {};
           ASSERT_EQ(stat(other.c_str(), &status), 0);
           entry.folderIdentity = identityOf(status);
           planted.entries.push_back(entry);
         }
         writeFile(journal, encodeJournal(planted));
       }},
      // A relative folder would be found from wherever the next run starts, not where the
      // journal's run wrote.
      {"a folder named by a relative path",
       [&](const fs::path& journal) {
         const fs::path other = journal.parent_path().parent_path();
         Journal planted;
         planted.state = Journal::State::kSwitch;
         planted.token = "planted0";
         const std::string temp = temporaryName(planted.token, "0");
         writeFile(other / temp, "replacement");
         struct stat status {};
         ASSERT_EQ(stat((other / temp).c_str(), &status), 0);
         JournalEntry entry = plantedEntry("precious", temp, identityOf(status));
         entry.folder = fs::relative(other).string();
         ASSERT_NE(entry.folder.front(), '/');
         ASSERT_EQ(stat(other.c_str(), &status), 0);
         entry.folderIdentity = identityOf(status);
         planted.entries.push_back(entry);
         writeFile(journal, encodeJournal(planted));
       }},
      {"a symbolic link to a journal",
       [&](const fs::path& journal) {
         writeFile(journal.parent_path().parent_path() / "elsewhere", wellFormed());
         fs::create_symlink("../elsewhere", journal);
       }},
      {"not root's, which the group may write to", writableByOthers(0620), kNobody},
      {"not root's, which anyone may write to", writableByOthers(0602), kNobody},
  };
  for (const Case& c : cases) {
    TempDir dir;
    fs::create_directory(dir.path() / "maps");
    const SetWithCopies folder(dir.path() / "maps");
    writeFile(dir.path() / "precious", "must stay");
    const fs::path journal = dir.path() / "maps" / std::string(kJournalName);
    if (c.user >= 0) {
      fs::permissions(dir.path(), fs::perms::all);
      fs::permissions(dir.path() / "maps", fs::perms::all);
      if (chown((dir.path() / "maps").c_str(), c.user, c.user) != 0) {
        GTEST_SKIP() << "cannot give files away";
      }
    }
    c.plant(journal);
    const auto before = snapshot(dir.path() / "maps");
    struct stat planted {};
    ASSERT_EQ(lstat(journal.c_str(), &planted), 0) << c.name;
    ProcessLimits limits;
    limits.user = c.user;
    RunningTazmel run(arguments(folder.folder(), kUnderTest), limits);
    const std::optional<ProcessResult> result = run.waitAtMost(20);
    ASSERT_TRUE(result.has_value()) << c.name << ": the run hangs";
    if (result->exitStatus == 126) GTEST_SKIP() << "cannot change user here";
    if (result->exitStatus == 126) GTEST_SKIP() << "cannot change user here";
    EXPECT_EQ(result->exitStatus, 1) << c.name;
    // A file that another user owns and alone may write is named as that user's.
    const uid_t runner = c.user >= 0 ? static_cast<uid_t>(c.user) : geteuid();
    const bool othersOwn =
        S_ISREG(planted.st_mode) && planted.st_uid != runner && (planted.st_mode & 022) == 0;
    const std::string owner = "user " + std::to_string(planted.st_uid);
    EXPECT_EQ(result->err,
              othersOwn ? "tazmel: '" + journal.string() + "' belongs to " + owner +
                              ", so a run by another user does not follow it: if a run of tazmel "
                              "left it, a run by " +
                              owner +
                              " finishes or undoes that run's replacement; removing it leaves "
                              "the files it names as they are now, and the run's temporary "
                              "files for the next run to name\n"
                        : "tazmel: '" + journal.string() +
                              "' is not a journal that tazmel wrote; remove it if no run of "
                              "tazmel left it\n")
        << c.name;
    EXPECT_TRUE(snapshot(dir.path() / "maps") == before) << c.name;
    EXPECT_EQ(readFile(dir.path() / "precious"), "must stay") << c.name;
    struct stat after {};
    ASSERT_EQ(lstat(journal.c_str(), &after), 0) << c.name << ": the journal is gone";
    EXPECT_EQ(after.st_ino, planted.st_ino) << c.name;
    EXPECT_EQ(after.st_mode, planted.st_mode) << c.name;
    EXPECT_EQ(after.st_uid, planted.st_uid) << c.name;
  }
}

// The picture belongs to the run's set as the copies do, wherever it lies: beside the copies,
// in a folder of its own, or in the input folder while the copies go to another (-o). Whatever
// stops a run, the picture and the copies come from the same run; a kill that leaves a journal
// is settled by the next run in the copies' folder.
TEST(Replacement, PictureAndCopiesChangeTogetherWhateverStopsTheRun) {
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  struct Layout {
    const char* name;
    const char* copies;   // folder of the copies, under the test's folder
    const char* picture;  // path of the picture, under the test's folder
  };
  const std::vector<Layout> layouts = {
      {"picture beside the copies", "maps", "maps/map.png"},
      {"picture in a folder of its own", "maps", "pictures/map.png"},
      {"copies in an output folder, picture beside the inputs", "out", "maps/map.png"},
  };
  struct Step {
    const char* syscall;
    const char* injected;                 // a signal, or an error number for the call to fail with
    std::vector<std::string> extra = {};  // further strace options
  };
  // renameat2 refused as unsupported takes the path for file systems without exchange, where
  // the earlier file keeps a second link while the new one takes its name.
  const std::vector<std::string> noExchange = {"-e", "inject=renameat2:error=EINVAL"};
  const std::vector<Step> steps = {
      {"linkat", "signal=KILL"},   {"renameat2", "signal=KILL"},
      {"unlinkat", "signal=KILL"}, {"renameat2", "signal=TERM"},
      {"linkat", "signal=QUIT"},   {"renameat2", "error=EIO"},
      {"linkat", "error=EIO"},     {"renameat", "error=EIO", noExchange}};
  constexpr int kMostCalls = 40;

  for (const Layout& layout : layouts) {
    const auto command = [&](const fs::path& root, const std::vector<std::string>& region,
                             bool picture) {
      std::vector<std::string> all;
      if (std::string(layout.copies) != "maps") {
        all.insert(all.end(), {"-o", (root / layout.copies).string()});
      }
      if (picture) all.insert(all.end(), {"--picture", (root / layout.picture).string()});
      const std::vector<std::string> rest = arguments((root / "maps").string(), region);
      all.insert(all.end(), rest.begin(), rest.end());
      return all;
    };
    // The files that change together, read as one list: the five copies, then the picture.
    const auto members = [&](const fs::path& root) {
      std::vector<std::string> contents;
      const bool elsewhere = std::string(layout.copies) != "maps";
      for (const std::string& name : copyNames((root / layout.copies).string(), elsewhere)) {
        contents.push_back(fs::exists(name) ? readFile(name) : "(none)");
      }
      contents.push_back(readFile(root / layout.picture));
      return contents;
    };
    const auto prepare = [&](const fs::path& root) {
      for (const char* folder : {"maps", "out", "pictures"}) fs::create_directory(root / folder);
      const SetWithCopies set(root / "maps");  // copies there, made without a picture
      const ProcessResult earlier = runTazmel(command(root, kEarlier, true));
      if (earlier.exitStatus != 0) throw std::runtime_error("earlier run failed: " + earlier.err);
    };
    // Names of the tool's own left anywhere.
    const auto strays = [](const fs::path& root) {
      std::vector<std::string> names;
      for (const char* folder : {"maps", "out", "pictures"}) {
        for (const std::string& name : listFolder(root / folder)) {
          if (name.rfind(".tazmel-", 0) == 0) names.push_back(std::string(folder) + "/" + name);
        }
      }
      return names;
    };

    // Every run starts from a copy of one folder prepared once: the set's copies and the
    // earlier picture are the same whichever run made them.
    TempDir pristine;
    prepare(pristine.path());
    const auto copyOfPristine = [&](const fs::path& root) {
      fs::copy(pristine.path(), root, fs::copy_options::recursive);
    };
    TempDir reference;
    copyOfPristine(reference.path());
    const std::vector<std::string> before = members(reference.path());
    ASSERT_EQ(runTazmel(command(reference.path(), kUnderTest, true)).exitStatus, 0);
    const std::vector<std::string> wanted = members(reference.path());
    ASSERT_NE(before.back(), wanted.back()) << "the two runs draw the same picture";
    const std::string allBefore = whose(before, before, wanted);
    const std::string allWanted = whose(wanted, before, wanted);

    for (const Step& step : steps) {
      bool ranToTheEnd = false;
      for (int when = 1; when <= kMostCalls && !ranToTheEnd; ++when) {
        const std::string label = std::string(layout.name) + ", " + step.syscall + " #" +
                                  std::to_string(when) + " " + step.injected +
                                  (step.extra.empty() ? "" : " without exchange");
        TempDir dir;
        copyOfPristine(dir.path());
        ASSERT_TRUE(members(dir.path()) == before) << label;
        std::vector<std::string> options = {"-e", "inject=" + std::string(step.syscall) + ":" +
                                                      step.injected +
                                                      ":when=" + std::to_string(when)};
        options.insert(options.end(), step.extra.begin(), step.extra.end());
        const ProcessLimits traced = underStrace(strace, options);
        const ProcessResult result = runTazmel(command(dir.path(), kUnderTest, true), traced);
        // A signal that comes once the names are changing lets the run finish, and says so.
        ranToTheEnd =
            result.exitStatus == 0 && result.err.find("asked to stop") == std::string::npos;
        const bool failed = std::string(step.injected).rfind("error=", 0) == 0;
        if (result.exitStatus != 0 && !failed) {
          // Ended by the signal, or stopped by it before any name changed.
          ASSERT_TRUE(result.signal != 0 || result.err == "tazmel: interrupted\n")
              << label << ": " << result.err;
        }
        if (!ranToTheEnd && failed) {
          EXPECT_EQ(result.exitStatus, 1) << label << ": " << result.err;
        }
        const fs::path journal = dir.path() / layout.copies / std::string(kJournalName);
        const bool leftJournal = fs::exists(journal);
        const std::string state = whose(members(dir.path()), before, wanted);
        EXPECT_EQ(state.find("neither"), std::string::npos) << label << ": " << state;
        if (ranToTheEnd) {
          EXPECT_EQ(state, allWanted) << label;
        } else if (result.signal != SIGKILL) {
          // A failure puts everything back; a caught signal waits until the set is whole.
          EXPECT_TRUE(state == allBefore || (!failed && state == allWanted))
              << label << ": " << state;
          EXPECT_FALSE(leftJournal) << label;
        }
        if (!leftJournal) {
          EXPECT_TRUE(state == allBefore || state == allWanted) << label << ": " << state;
          EXPECT_EQ(strays(dir.path()), std::vector<std::string>{}) << label;
          continue;
        }
        // The next run in the copies' folder settles what the killed one left; reading a map
        // that is not there, it stops right after.
        std::vector<std::string> repair = command(dir.path(), kAfter, false);
        repair[repair.size() - 5] = "00";
        const ProcessResult next = runTazmel(repair);
        EXPECT_EQ(next.exitStatus, 1) << label << ": " << next.err;
        EXPECT_EQ(next.err.rfind("tazmel: warning: ", 0), 0u) << label << ": " << next.err;
        const std::string settled = whose(members(dir.path()), before, wanted);
        EXPECT_TRUE(settled == allBefore || settled == allWanted) << label << ": " << settled;
        EXPECT_EQ(strays(dir.path()), std::vector<std::string>{}) << label;
        EXPECT_FALSE(fs::exists(journal)) << label;
      }
      EXPECT_TRUE(ranToTheEnd) << layout.name << ", " << step.syscall << ": never ran to the end";
    }
  }
}

// What takes a name during the switch is known only once the exchange has displaced it: a
// folder at a copy's or the picture's name, or anything but a file at the picture's, gets its
// name back, and the run replaces nothing.
TEST(Replacement, WhatTakesANameDuringTheSwitchGetsItBack) {
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* name;
    bool atPicture;  // the picture's name, or a copy's
    bool folder;     // a folder with a file in it, or a FIFO
    const char* problem;
  };
  const Case cases[] = {
      {"a folder at the picture's name", true, true, "Is a directory"},
      {"a FIFO at the picture's name", true, false, "not a regular file"},
      {"a folder at a copy's name", false, true, "Is a directory"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    fs::create_directory(dir.path() / "maps");
    fs::create_directory(dir.path() / "pictures");
    const SetWithCopies folder(dir.path() / "maps");
    const fs::path picture = dir.path() / "pictures" / "map.png";
    const auto command = [&](const std::vector<std::string>& region) {
      std::vector<std::string> all = {"--picture", picture.string()};
      const std::vector<std::string> rest = arguments(folder.folder(), region);
      all.insert(all.end(), rest.begin(), rest.end());
      return all;
    };
    ASSERT_EQ(runTazmel(command(kEarlier)).exitStatus, 0) << c.name;
    const std::vector<std::string> before = folder.copies();
    const fs::path taken = c.atPicture ? picture : fs::path(folder.folder()) / "stadif0.dif.wfg";

    auto run = startPaused(strace, "renameat2", command(kUnderTest));
    fs::remove(taken);
    if (c.folder) {
      fs::create_directory(taken);
      writeFile(taken / "mine", "mine");
    } else {
      ASSERT_EQ(mkfifo(taken.c_str(), 0600), 0);
    }
    const ProcessResult result = run->finish();
    EXPECT_EQ(result.exitStatus, 1) << c.name;
    EXPECT_EQ(result.err, "tazmel: cannot replace '" + taken.string() + "': " + c.problem + "\n")
        << c.name;
    if (c.folder) {
      EXPECT_EQ(readFile(taken / "mine"), "mine") << c.name;
    } else {
      EXPECT_TRUE(fs::is_fifo(taken)) << c.name;
    }
    if (!c.atPicture) {
      EXPECT_TRUE(fs::exists(picture)) << c.name;
      const std::vector<std::string> now = folder.copies();
      for (std::size_t i = 0; i + 1 < before.size(); ++i) {
        EXPECT_TRUE(now[i] == before[i]) << c.name << ": copy " << i;
      }
    } else {
      EXPECT_TRUE(folder.copies() == before) << c.name;
    }
    EXPECT_EQ(folder.strays(), std::vector<std::string>{}) << c.name;
    for (const std::string& name : listFolder(dir.path() / "pictures")) {
      EXPECT_NE(name.rfind(".tazmel-", 0), 0u) << c.name << ": " << name;
    }
  }
}

// A failure anywhere, even once every name has changed, leaves the earlier set: a flush that
// fails after the last exchange puts the earlier files back. Where the names cannot even be
// put back, the run says so and the next run does it.
TEST(Replacement, AFailureAfterTheLastExchangeStillLeavesTheEarlierSet) {
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  constexpr int kMostCalls = 30;
  bool ranToTheEnd = false;
  for (int when = 1; when <= kMostCalls && !ranToTheEnd; ++when) {
    const std::string label = "fsync #" + std::to_string(when);
    TempDir dir;
    const SetWithCopies folder(dir.path());
    const std::vector<std::string> before = folder.copies();
    const ProcessLimits traced =
        underStrace(strace, {"-e", "inject=fsync:error=EIO:when=" + std::to_string(when)});
    std::vector<std::string> command = {"--sync"};
    const std::vector<std::string> rest = arguments(folder.folder(), kUnderTest);
    command.insert(command.end(), rest.begin(), rest.end());
    const ProcessResult result = runTazmel(command, traced);
    ranToTheEnd = result.exitStatus == 0;
    if (ranToTheEnd) {
      EXPECT_TRUE(folder.copies() == folder.copiesWithout(1)) << label;
      continue;
    }
    EXPECT_EQ(result.exitStatus, 1) << label;
    EXPECT_NE(result.err.find("Input/output error"), std::string::npos) << label << result.err;
    EXPECT_TRUE(folder.copies() == before) << label;
    EXPECT_EQ(folder.strays(), std::vector<std::string>{}) << label;
  }
  EXPECT_TRUE(ranToTheEnd) << "never ran to the end";

  // Every exchange from the second on fails, those that would put names back too. After a
  // printed summary the line still says that files are replaced, never that nothing changed.
  for (const bool summary : {false, true}) {
    SCOPED_TRACE(summary ? "with the summary" : "silent");
    TempDir dir;
    const SetWithCopies folder(dir.path());
    const ProcessLimits traced =
        underStrace(strace, {"-e", "inject=renameat2:error=EIO:when=2+"});
    std::vector<std::string> command = arguments(folder.folder(), kUnderTest);
    if (summary) command.insert(command.begin(), "-v");
    const ProcessResult stuck = runTazmel(command, traced);
    EXPECT_EQ(stuck.exitStatus, 1);
    const std::string said =
        "; some files are replaced, and the next run in '" + folder.folder() +
        "' puts the earlier ones back\n";
    ASSERT_GE(stuck.err.size(), said.size()) << stuck.err;
    EXPECT_EQ(stuck.err.substr(stuck.err.size() - said.size()), said) << stuck.err;
    EXPECT_EQ(stuck.err.find('\n'), stuck.err.size() - 1) << stuck.err;
    const ProcessResult next = runTazmel(arguments(folder.folder(), kAfter));
    EXPECT_EQ(next.exitStatus, 0) << next.err;
    EXPECT_EQ(next.err,
              "tazmel: warning: undid the unfinished replacement of an interrupted run in '" +
                  folder.folder() + "'\n");
    EXPECT_TRUE(folder.copies() == folder.copiesWithout(2));
    EXPECT_EQ(folder.strays(), std::vector<std::string>{});
  }
}

// A run whose files are all in place but whose tidying failed was not interrupted: what reads the
// folder next, and the run that tidies up, say what was left.
TEST(Replacement, AfterATidyingThatFailedNoRunSpeaksOfAnInterruptedOne) {
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  const SetWithCopies folder(dir.path());
  const ProcessLimits traced = underStrace(strace, {"-e", "inject=unlinkat:error=EIO:when=1"});
  const ProcessResult tidying = runTazmel(arguments(folder.folder(), kUnderTest), traced);
  ASSERT_EQ(tidying.exitStatus, 0) << tidying.err;
  ASSERT_NE(tidying.err.find("; the next run in '" + folder.folder() + "' tidies up\n"),
            std::string::npos)
      << tidying.err;
  ASSERT_TRUE(folder.copies() == folder.copiesWithout(1));

  const std::string left = "a run in '" + folder.folder() +
                           "' put all its files in place but left earlier files and temporary "
                           "names to tidy up";
  const ProcessResult checked = runTazmel({"--check", folder.folder(), "0"});
  EXPECT_EQ(checked.out.rfind("error: " + left + "; run tazmel on the folder to tidy up\n", 0), 0u)
      << checked.out;
  const ProcessResult looked = runTazmel({"-n", folder.folder(), "0"});
  EXPECT_EQ(looked.exitStatus, 0);
  EXPECT_EQ(looked.err, "tazmel: note: " + left + "; a run without --dry-run tidies up\n");
  const ProcessResult next = runTazmel(arguments(folder.folder(), kAfter));
  EXPECT_EQ(next.exitStatus, 0);
  EXPECT_EQ(next.err, "tazmel: warning: tidied up what an earlier replacement had left in '" +
                          folder.folder() + "'\n");
  EXPECT_TRUE(folder.copies() == folder.copiesWithout(2));
  EXPECT_EQ(folder.strays(), std::vector<std::string>{});
}

// After a kill, a file that the user put at one of the run's names, or wrote to, is the user's:
// the next run finishes the rest but leaves that file as it is, and names it.
TEST(Replacement, AFileTheUserPutAtANameAfterAKillIsLeftAndNamed) {
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* name;
    // The killed run's options, before the folder; "PICS" and "OUT" stand for other folders.
    std::vector<std::string> options;
    std::string userFile;  // where the user puts a file; "MAPS" stands for the input folder
    bool earlierThere;     // an earlier run of the same command wrote that file first
  };
  const std::vector<Case> cases = {
      {"a picture elsewhere", {"--picture", "PICS/p.png"}, "PICS/p.png", true},
      {"a picture where there was none", {"--picture", "PICS/p.png"}, "PICS/p.png", false},
      {"a picture in the input folder", {"--picture", "MAPS/p.png"}, "MAPS/p.png", true},
      {"a copy beside the inputs", {}, "MAPS/stadif0.dif.wfg", true},
      {"a copy in an output folder", {"-o", "OUT"}, "OUT/stadif0.dif", true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    for (const char* folder : {"maps", "pics", "out"}) fs::create_directory(dir.path() / folder);
    const SetWithCopies folder(dir.path() / "maps");
    const auto expand = [&](std::string text) {
      for (const auto& [stands, folderName] : {std::pair<std::string, const char*>{"MAPS", "maps"},
                                               {"PICS", "pics"},
                                               {"OUT", "out"}}) {
        if (text.rfind(stands, 0) == 0)
          text = (dir.path() / folderName).string() + text.substr(stands.size());
      }
      return text;
    };
    const auto command = [&](const std::vector<std::string>& region, const std::string& mapid) {
      std::vector<std::string> all;
      for (const std::string& option : c.options) all.push_back(expand(option));
      all.push_back(folder.folder());
      all.push_back(mapid);
      all.insert(all.end(), region.begin(), region.end());
      return all;
    };
    if (c.earlierThere) {
      ASSERT_EQ(runTazmel(command(kEarlier, "0")).exitStatus, 0) << c.name;
    }
    const ProcessResult killed =
        runTazmel(command(kUnderTest, "0"),
                  underStrace(strace, {"-e", "inject=renameat2:signal=KILL:when=1"}));
    ASSERT_EQ(killed.signal, SIGKILL) << c.name << ": " << killed.err;
    const std::string userFile = expand(c.userFile);
    writeFile(userFile, "my own file\n");

    // A run with no such map id: it settles the folder and stops.
    const ProcessResult next = runTazmel(command(kAfter, "00"));
    EXPECT_EQ(readFile(userFile), "my own file\n") << c.name;
    EXPECT_NE(next.err.find("tazmel: warning: left '" + userFile +
                            "' as it is: it was changed or put there after the interrupted run, "
                            "which had not replaced it yet; that run's new file for it was "
                            "dropped\n"),
              std::string::npos)
        << c.name << ": " << next.err;
    for (const char* each : {"maps", "pics", "out"}) {
      for (const std::string& name : listFolder(dir.path() / each)) {
        EXPECT_NE(name.rfind(".tazmel-", 0), 0u) << c.name << ": " << each << "/" << name;
      }
    }
  }
}

// A picture's folder moved away after a kill cannot be reached by the next run: the copies,
// which were named after the picture, still tell that the set was whole, and the next run
// finishes it, saying which folder it could not reach.
TEST(Replacement, APictureFolderMovedAfterAKillDoesNotHoldTheCopiesBack) {
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  fs::create_directory(dir.path() / "maps");
  fs::create_directory(dir.path() / "pictures");
  const SetWithCopies folder(dir.path() / "maps");
  const fs::path picture = dir.path() / "pictures" / "map.png";
  const ProcessLimits traced = underStrace(strace, {"-e", "inject=renameat2:signal=KILL:when=1"});
  std::vector<std::string> command = {"--picture", picture.string()};
  const std::vector<std::string> rest = arguments(folder.folder(), kUnderTest);
  command.insert(command.end(), rest.begin(), rest.end());
  const ProcessResult killed = runTazmel(command, traced);
  ASSERT_EQ(killed.signal, SIGKILL);
  const std::string canonical = fs::canonical(dir.path() / "pictures").string();
  fs::rename(dir.path() / "pictures", dir.path() / "moved");

  std::vector<std::string> repair = arguments(folder.folder(), kAfter);
  repair[1] = "00";  // no such files: the run stops once it has settled the folder
  const ProcessResult next = runTazmel(repair);
  EXPECT_EQ(next.exitStatus, 1);
  EXPECT_EQ(next.err.rfind("tazmel: warning: cannot reach '" + canonical +
                               "' to settle 'map.png' there: the folder was moved or removed "
                               "since the run\n"
                               "tazmel: warning: finished the replacement that an interrupted "
                               "run had begun in '" +
                               folder.folder() + "'\n",
                           0),
            0u)
      << next.err;
  EXPECT_TRUE(folder.copies() == folder.copiesWithout(1));
  EXPECT_EQ(folder.strays(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tazmel::testing
