// Runs of every build in one folder: the Linux build, the WebAssembly build under Node
// (TAZMEL_WEB_SCRIPT) and the Windows build under Wine (TAZMEL_WINDOWS_BINARY) keep apart
// through the lock file that Node takes and the others respect, each beside the locks of its
// own system. A test of a build that is not there, or whose runner is not installed, skips.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "run_process.h"
#include "text.h"

namespace tazmel::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kRunLimitSeconds = 120;

struct Build {
  std::string name;
  std::vector<std::string> command;  // the program and what comes before the arguments
};

bool installed(const std::string& command) {
  return runProgram("sh", {"-c", "command -v " + command}).exitStatus == 0;
}

std::optional<Build> node() {
  const char* script = std::getenv("TAZMEL_WEB_SCRIPT");
  if (script == nullptr || !fs::exists(script) || !installed("node")) return std::nullopt;
  return Build{"Node", {"node", script}};
}

std::optional<Build> windows() {
  const char* exe = std::getenv("TAZMEL_WINDOWS_BINARY");
  if (exe == nullptr || !fs::exists(exe) || !installed("wine")) return std::nullopt;
  return Build{"Windows", {"wine", exe}};
}

Build linuxBuild() {
  return {"Linux", {TAZMEL_BINARY}};
}

// What `run` said on standard error once it has said `words` and ended that line, or once
// `seconds` pass: a line is read whole, never as far as a pipe happened to bring it.
std::string saidOnceWhole(const RunningProgram& run, const std::string& words, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const std::string said = run.errSoFar();
    const std::size_t at = said.find(words);
    if (at != std::string::npos && said.find('\n', at) != std::string::npos) return said;
    if (std::chrono::steady_clock::now() >= deadline) return said;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A started run of a build, given a time limit: it fails the test with what it said rather
// than hold the suite.
class BuildRun {
 public:
  BuildRun(const Build& build, std::vector<std::string> arguments)
      : program_(build.command[0], withPrefix(build, std::move(arguments)), {}) {}
  ProcessResult wait() {
    std::optional<ProcessResult> ended = program_.waitAtMost(kRunLimitSeconds);
    if (ended) return *ended;
    ADD_FAILURE() << "still running after " << kRunLimitSeconds
                  << " s; it said: " << program_.errSoFar();
    return {};
  }
  std::string errSoFar() const { return program_.errSoFar(); }
  // Waits until it has said `words` and ended that line, or `seconds` pass; what it said.
  std::string errOnceItSays(const std::string& words, int seconds) const {
    return saidOnceWhole(program_, words, seconds);
  }

 private:
  static std::vector<std::string> withPrefix(const Build& build, std::vector<std::string> rest) {
    std::vector<std::string> all(build.command.begin() + 1, build.command.end());
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  }
  RunningProgram program_;
};

ProcessResult runBuild(const Build& build, const std::vector<std::string>& arguments) {
  return BuildRun(build, arguments).wait();
}

std::map<std::string, std::string> withSuffix(const fs::path& folder, const std::string& suffix) {
  std::map<std::string, std::string> found;
  for (const std::string& name : inputNames()) {
    const fs::path path = folder / (name + suffix);
    if (fs::exists(path)) found[name] = readFile(path);
  }
  return found;
}

// A map 0 set large enough that a run in place takes a good part of a second under Node.
const fs::path& largeSet() {
  static TempDir made;
  static const bool done = [] {
    const ProcessResult result = runProgram(
        MAKE_PATCHES_BINARY,
        {"--entries=300000", "--random-blocks", "--shuffle", "--shared=0.05", made.str(), "0"});
    return result.exitStatus == 0;
  }();
  EXPECT_TRUE(done) << "make-patches failed";
  return made.path();
}

void copySet(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const std::string& name : inputNames()) fs::copy_file(from / name, to / name);
}

// The two rectangles that the runs of a pair cut in place.
const std::vector<std::string> kFirstCut = {"0", "0", "0", "3071", "4095"};
const std::vector<std::string> kSecondCut = {"0", "3072", "0", "6143", "4095"};

std::vector<std::string> inPlace(const fs::path& folder, const std::vector<std::string>& cut) {
  std::vector<std::string> arguments = {"-i", folder.string()};
  arguments.insert(arguments.end(), cut.begin(), cut.end());
  return arguments;
}

// What a folder holds after the two runs one after the other, as the Linux build leaves it:
// the inputs, and the backups of the second run (the first's cut).
struct Sequential {
  std::map<std::string, std::string> inputs, secondBackups;
};
Sequential oneAfterTheOther(const std::vector<std::string>& first,
                            const std::vector<std::string>& second) {
  TempDir scratch;
  copySet(largeSet(), scratch.path() / "set");
  const fs::path folder = scratch.path() / "set";
  EXPECT_EQ(runTazmel(inPlace(folder, first)).exitStatus, 0);
  EXPECT_EQ(runTazmel(inPlace(folder, second)).exitStatus, 0);
  return {withSuffix(folder, ""), withSuffix(folder, ".bak.1")};
}

std::string escaped(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// Only the record of the cuts, which an in-place run keeps, of the names that runs give.
void expectNoLockOrJournalLeft(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name == ".tazmel-cuts") continue;
    EXPECT_NE(name.rfind(".tazmel", 0), 0u) << name << " left behind";
  }
}

TEST(FolderLock, RunsOfEveryBuildInOneFolderTakeTurnsAndKeepEveryOriginal) {
  const std::optional<Build> onNode = node();
  if (!onNode) GTEST_SKIP() << "the WebAssembly build or Node is missing";
  // Node's runs start slowly enough that a Linux run started first is over before they look:
  // the Linux run that holds the folder first is held still below instead.
  std::vector<std::pair<Build, Build>> pairs = {{*onNode, linuxBuild()}};
  if (const std::optional<Build> onWindows = windows()) pairs.push_back({*onNode, *onWindows});

  const std::map<std::string, std::string> originals = withSuffix(largeSet(), "");
  const Sequential firstThenSecond = oneAfterTheOther(kFirstCut, kSecondCut);
  const Sequential secondThenFirst = oneAfterTheOther(kSecondCut, kFirstCut);
  const std::string waitLine = "waiting for another run in ";

  const std::string strace = stracePath();
  constexpr double kHeldStill = -1;
  for (const auto& [first, second] : pairs) {
    // The second starts while the first is held still in the middle of its run (under strace,
    // at its first rename), where it must wait; and at moments through the first's run, before
    // its lock or within it, as a busy machine has it.
    TempDir timing;
    copySet(largeSet(), timing.path());
    const auto started = std::chrono::steady_clock::now();
    runBuild(first, inPlace(timing.path(), kFirstCut));
    const auto alone = std::chrono::steady_clock::now() - started;
    for (const double share : {kHeldStill, 0.0, 0.5}) {
      if (share == kHeldStill && strace.empty()) continue;
      const std::string what =
          first.name + " then " + second.name +
          (share == kHeldStill
               ? std::string(", the first held still")
               : " at " + std::to_string(static_cast<int>(share * 100)) + "% of its run");
      SCOPED_TRACE(what);
      TempDir dir;
      copySet(largeSet(), dir.path());
      std::vector<std::string> firstArguments(first.command.begin() + 1, first.command.end());
      const std::vector<std::string> cut = inPlace(dir.path(), kFirstCut);
      firstArguments.insert(firstArguments.end(), cut.begin(), cut.end());
      std::unique_ptr<RunningProgram> firstRun =
          share == kHeldStill
              ? startProgramPaused(strace, first.command[0], "rename", firstArguments)
              : std::make_unique<RunningProgram>(first.command[0], firstArguments, ProcessLimits{});
      if (share > 0) {
        std::this_thread::sleep_for(
            std::chrono::duration_cast<std::chrono::milliseconds>(alone * share));
      }
      BuildRun secondRun(second, inPlace(dir.path(), kSecondCut));
      const ProcessResult firstResult = firstRun->finish();
      const ProcessResult secondResult = secondRun.wait();
      EXPECT_EQ(firstResult.exitStatus, 0) << firstResult.err;
      EXPECT_EQ(secondResult.exitStatus, 0) << secondResult.err;
      for (const ProcessResult* result : {&firstResult, &secondResult}) {
        EXPECT_TRUE(result->err.empty() || result->err.rfind("tazmel: " + waitLine, 0) == 0)
            << result->err;
      }
      if (share == kHeldStill) {
        EXPECT_NE(secondResult.err.find(waitLine), std::string::npos)
            << "the second did not wait for the first";
      }
      // Every original kept as the first backup set, and the folder as one order of the two
      // runs leaves it: never a cut of a cut that lost its originals.
      EXPECT_TRUE(withSuffix(dir.path(), ".bak") == originals) << "the originals are not kept";
      const Sequential now = {withSuffix(dir.path(), ""), withSuffix(dir.path(), ".bak.1")};
      const bool oneOrder = (now.inputs == firstThenSecond.inputs &&
                             now.secondBackups == firstThenSecond.secondBackups) ||
                            (now.inputs == secondThenFirst.inputs &&
                             now.secondBackups == secondThenFirst.secondBackups);
      EXPECT_TRUE(oneOrder) << "the folder is neither run's whole result after the other's";
      expectNoLockOrJournalLeft(dir.path());
    }
  }
}

TEST(FolderLock, ANodeRunWaitsWhileALinuxRunHoldsTheFolderAndSaysWhich) {
  const std::optional<Build> onNode = node();
  if (!onNode) GTEST_SKIP() << "the WebAssembly build or Node is missing";
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  const std::map<std::string, std::string> originals = withSuffix(largeSet(), "");
  const Sequential linuxThenNode = oneAfterTheOther(kFirstCut, kSecondCut);
  TempDir dir;
  copySet(largeSet(), dir.path());
  // Held still as it switches the names, the lock of its folder held.
  auto linux = startPaused(strace, "renameat2", inPlace(dir.path(), kFirstCut));
  BuildRun nodeRun(*onNode, inPlace(dir.path(), kSecondCut));
  const std::string said = nodeRun.errOnceItSays("holds the folder", 30);
  // The process that holds the system's lock, the Linux run under its wrapper, by its command.
  EXPECT_TRUE(std::regex_match(
      said, std::regex("tazmel: waiting for another run in " + escaped(quote(dir.str())) +
                       " to finish: process [0-9]+ \\(" + escaped(TAZMEL_BINARY) + " -i " +
                       escaped(dir.str()) + " 0 0 0 3071 4095\\) holds the folder\n")))
      << said;
  const ProcessResult linuxResult = linux->wait();
  const ProcessResult nodeResult = nodeRun.wait();
  EXPECT_EQ(linuxResult.exitStatus, 0) << linuxResult.err;
  EXPECT_EQ(nodeResult.exitStatus, 0) << nodeResult.err;
  EXPECT_TRUE(withSuffix(dir.path(), ".bak") == originals) << "the originals are not kept";
  EXPECT_TRUE(withSuffix(dir.path(), "") == linuxThenNode.inputs);
  EXPECT_TRUE(withSuffix(dir.path(), ".bak.1") == linuxThenNode.secondBackups);
  expectNoLockOrJournalLeft(dir.path());
}

// A holder that runs, a lock from a process that ended but was not waited for, and one that
// names a process that the system cannot tell about.
TEST(FolderLock, AWaitingRunSaysWhichProcessHoldsTheLockAndAZombieHoldsNothing) {
  std::vector<Build> builds = {linuxBuild()};
  if (const std::optional<Build> onNode = node()) builds.push_back(*onNode);
  const auto startOf = [](pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 0; i < 20; ++i) fields >> field;
    return field;
  };
  for (const Build& build : builds) {
    SCOPED_TRACE(build.name);
    TempDir dir;
    writeSet(dir.path(), "0", threeEntrySet("abcdefgh"));
    const fs::path lock = dir.path() / ".tazmel-lock";
    const std::vector<std::string> cut = {dir.str(), "0", "0", "0", "99", "99"};
    const std::string waiting =
        "tazmel: waiting for another run in " + quote(dir.str()) + " to finish: ";

    RunningProgram holder("sleep", {"60"}, {});
    const std::string pid = std::to_string(holder.pid());
    // A command line that would clear the screen, shown on one harmless line.
    RunningProgram odd("sh", {"-c", "sleep 60; :", "\x1b[2J"}, {});
    const std::string oddPid = std::to_string(odd.pid());
    struct Case {
      std::string text, holds;
    };
    for (const Case& c : std::vector<Case>{
             {pid + " " + startOf(holder.pid()) + " linux", "process " + pid + " (sleep 60)"},
             {pid + " ", "process " + pid + " (sleep 60)"},  // as Node wrote it before
             {oddPid + " " + startOf(odd.pid()) + " linux",
              "process " + oddPid + " (sh -c sleep 60; : ?[2J)"},
             {"1 1 windows", "process 1 of a run on windows"}}) {
      SCOPED_TRACE(c.text);
      writeFile(lock, c.text);
      BuildRun run(build, cut);
      const std::string line =
          waiting + c.holds + " holds " + quote((dir.path() / ".tazmel-lock").string()) + "\n";
      EXPECT_EQ(run.errOnceItSays("holds", 30), line);
      EXPECT_FALSE(fs::exists(dir.path() / "mapdif0.dif.wfg")) << "written while held";
      fs::remove(lock);
      const ProcessResult result = run.wait();
      EXPECT_EQ(result.exitStatus, 0) << result.err;
      EXPECT_EQ(result.err, line);
      EXPECT_TRUE(fs::exists(dir.path() / "mapdif0.dif.wfg"));
      fs::remove(dir.path() / "mapdif0.dif.wfg");
    }

    // Ended, not yet waited for by its parent: it holds nothing.
    const pid_t zombie = fork();
    if (zombie == 0) _exit(0);
    std::string state;
    for (int i = 0; i < 500 && state != "Z"; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::ifstream stat("/proc/" + std::to_string(zombie) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      state = text.size() > text.rfind(')') + 2 ? text.substr(text.rfind(')') + 2, 1) : "";
    }
    ASSERT_EQ(state, "Z");
    writeFile(lock, std::to_string(zombie) + " " + startOf(zombie) + " linux");
    const ProcessResult result = runBuild(build, cut);
    waitpid(zombie, nullptr, 0);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(fs::exists(dir.path() / "mapdif0.dif.wfg"));
  }
}

// Two runs that find a stale lock at once: the one that moves it aside second must not take
// away the lock that the other made meanwhile. A Node run is held still as it moves the stale
// lock aside, and meanwhile a live run's lock takes the name, as a run that cleared it first
// would leave it: made under a name of its own, or with the very number of the stale one, as a
// file system may give a new file the number of one just removed. It goes back, and the Node
// run waits for it.
TEST(FolderLock, AStaleLockClearedLateGivesBackTheLiveLockTakenMeanwhile) {
  const std::optional<Build> onNode = node();
  if (!onNode) GTEST_SKIP() << "the WebAssembly build or Node is missing";
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  RunningProgram holder("sleep", {"60"}, {});
  const std::string live = std::to_string(holder.pid()) + " " + [&] {
    std::ifstream stat("/proc/" + std::to_string(holder.pid()) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 0; i < 20; ++i) fields >> field;
    return field;
  }() + " linux";
  struct Case {
    const char* what;
    std::function<void(const fs::path& lock)> takeItsPlace;
  };
  const std::vector<Case> cases = {
      {"a new file",
       [&](const fs::path& lock) {
         writeFile(lock.parent_path() / ".tazmel-lock.1.new", live);
         fs::remove(lock);
         fs::rename(lock.parent_path() / ".tazmel-lock.1.new", lock);
       }},
      {"the same file number", [&](const fs::path& lock) { writeFile(lock, live); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeSet(dir.path(), "0", threeEntrySet("abcdefgh"));
    const fs::path lock = dir.path() / ".tazmel-lock";
    RunningProgram gone("true", {}, {});
    writeFile(lock, std::to_string(gone.pid()) + " 1 linux");
    gone.finish();
    // Node's first rename is the one that moves a stale lock aside.
    auto run = startProgramPaused(strace, onNode->command[0], "rename",
                                  {onNode->command[1], dir.str(), "0", "0", "0", "99", "99"});
    c.takeItsPlace(lock);

    EXPECT_EQ(saidOnceWhole(*run, "holds", 30),
              "tazmel: waiting for another run in " + quote(dir.str()) + " to finish: process " +
                  std::to_string(holder.pid()) + " (sleep 60) holds " + quote(lock.string()) +
                  "\n");
    ASSERT_TRUE(fs::exists(lock)) << "the live lock was taken away";
    EXPECT_EQ(readFile(lock), live);
    EXPECT_FALSE(fs::exists(dir.path() / "mapdif0.dif.wfg")) << "written while another held it";
    fs::remove(lock);
    const ProcessResult result = run->finish();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(fs::exists(dir.path() / "mapdif0.dif.wfg"));
    expectNoLockOrJournalLeft(dir.path());
  }
}

// A run that may not write the folder takes no lock file, but one that reads still waits for a
// run that holds the folder: here a Linux run held still in its switch, seen by a Node run.
TEST(FolderLock, ARunThatMayNotWriteStillWaitsForOneThatHoldsTheFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  const std::optional<Build> onNode = node();
  if (!onNode) GTEST_SKIP() << "the WebAssembly build or Node is missing";
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  writeSet(dir.path(), "0", threeEntrySet("abcdefgh"));
  auto linux = startPaused(strace, "renameat2", {"-i", dir.str(), "0", "0", "0", "99", "99"});
  ProcessLimits asNobody;
  asNobody.user = 65534;
  RunningProgram reading(onNode->command[0], {onNode->command[1], "--check", dir.str(), "0"},
                         asNobody);
  EXPECT_EQ(
      saidOnceWhole(reading, "holds the folder", 30)
          .rfind("tazmel: waiting for another run in " + quote(dir.str()) + " to finish: process ",
                 0),
      0u)
      << reading.errSoFar();
  const ProcessResult linuxResult = linux->finish();
  const ProcessResult readResult = reading.finish();
  EXPECT_EQ(linuxResult.exitStatus, 0) << linuxResult.err;
  EXPECT_EQ(readResult.exitStatus, 0) << readResult.err;
}

// Where this user may not make the lock file, a run goes on without it: it can change nothing
// there, and says so at the first file it would write, as a dry run says too.
TEST(FolderLock, InAFolderThisUserMayNotWriteARunGoesOnWithoutTheLockFile) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  std::vector<Build> builds = {linuxBuild()};
  if (const std::optional<Build> onNode = node()) builds.push_back(*onNode);
  constexpr int kNobody = 65534;
  for (const Build& build : builds) {
    SCOPED_TRACE(build.name);
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    writeSet(dir.path(), "0", threeEntrySet("abcdefgh"));
    const auto before = snapshot(dir.path());
    ProcessLimits asNobody;
    asNobody.user = kNobody;
    const auto run = [&](std::vector<std::string> arguments) {
      std::vector<std::string> all(build.command.begin() + 1, build.command.end());
      all.insert(all.end(), arguments.begin(), arguments.end());
      return runProgram(build.command[0], all, asNobody);
    };
    const ProcessResult looking = run({"-n", dir.str(), "0"});
    const ProcessResult real = run({dir.str(), "0", "0", "0", "99", "99"});
    EXPECT_EQ(looking.exitStatus, 0) << looking.err;
    EXPECT_EQ(real.exitStatus, 1);
    EXPECT_EQ(real.err, "tazmel: cannot create " +
                            quote((dir.path() / "mapdifl0.dif.wfg").string()) +
                            ": Permission denied\n");
    EXPECT_TRUE(snapshot(dir.path()) == before);
  }
}

TEST(FolderLock, AnythingButAFileAtTheLocksNameIsRefusedAndLeftAlone) {
  std::vector<Build> builds = {linuxBuild()};
  if (const std::optional<Build> onNode = node()) builds.push_back(*onNode);
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::function<bool(const fs::path&)> stillThere;
  };
  const std::vector<Case> cases = {
      {"a folder",
       [](const fs::path& lock) {
         fs::create_directory(lock);
         writeFile(lock / "notes.txt", "mine");
       },
       [](const fs::path& lock) { return readFile(lock / "notes.txt") == "mine"; }},
      {"a symbolic link",
       [](const fs::path& lock) {
         writeFile(lock.parent_path() / "target.txt", "1 1 linux");
         fs::create_symlink("target.txt", lock);
       },
       [](const fs::path& lock) {
         return fs::is_symlink(lock) && readFile(lock.parent_path() / "target.txt") == "1 1 linux";
       }},
  };
  for (const Build& build : builds) {
    for (const Case& c : cases) {
      for (const bool dryRun : {true, false}) {
        SCOPED_TRACE(build.name + ", " + c.what + (dryRun ? ", a dry run" : ""));
        TempDir dir;
        writeSet(dir.path(), "0", threeEntrySet("abcdefgh"));
        const fs::path lock = dir.path() / ".tazmel-lock";
        c.make(lock);
        std::vector<std::string> arguments = {dir.str(), "0", "0", "0", "99", "99"};
        if (dryRun) arguments.insert(arguments.begin(), "-n");
        const ProcessResult result = runBuild(build, arguments);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.err, "tazmel: cannot lock " + quote(dir.str()) + ": " +
                                  quote(lock.string()) + " is " + c.what +
                                  ", where runs keep their lock file; move it away\n");
        EXPECT_TRUE(c.stillThere(lock));
        EXPECT_FALSE(fs::exists(dir.path() / "mapdif0.dif.wfg"));
      }
    }
  }
}

}  // namespace
}  // namespace tazmel::testing
