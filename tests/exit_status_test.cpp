// What the exit status promises in every mode: 0 when the run did its work, anything else when it
// changed nothing, so that a script may retry a failed run without cutting twice.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "patch_generator.h"
#include "run_process.h"

namespace tazmel::testing {
namespace {

namespace fs = std::filesystem;

void writeGenerated(const fs::path& folder) {
  gen::GeneratorOptions options;
  options.mapEntries = options.staEntries = 300;
  options.shuffleData = true;
  options.seed = 11;
  writeSet(folder, "0", gen::encode(gen::generatePatchSet(options)));
}

struct Mode {
  const char* name;
  std::function<void(const fs::path&)> prepare;  // before the run, on the generated set
  std::function<std::vector<std::string>(const std::string&)> arguments;  // given the folder
};

std::vector<std::string> with(std::vector<std::string> options, const std::string& dir) {
  options.insert(options.end(), {dir, "0", "0", "8", "7", "15"});
  return options;
}

void cutInPlace(const fs::path& dir) {
  ASSERT_EQ(runTazmel(with({"-i"}, dir.string())).exitStatus, 0);
}

const std::vector<Mode>& modesThatChangeFiles() {
  static const std::vector<Mode> modes = {
      {"copies, text summary", {}, [](const std::string& d) { return with({"-v"}, d); }},
      {"copies, JSON summary",
       {},
       [](const std::string& d) {
         return with({"-v", "--format", "json"}, d);
       }},
      {"in place, text summary",
       {},
       [](const std::string& d) {
         return with({"-i", "-v"}, d);
       }},
      {"in place, JSON summary",
       {},
       [](const std::string& d) {
         return with({"-i", "-v", "--format", "json"}, d);
       }},
      {"a dry run that draws a picture",
       {},
       [](const std::string& d) {
         return with({"-n", "--picture", d + "/look.png"}, d);
       }},
      {"a restore", cutInPlace,
       [](const std::string& d) {
         return std::vector<std::string>{"--restore", "-v", d, "0"};
       }},
  };
  return modes;
}

TEST(ExitStatus, OutputThatCannotBeWrittenStopsTheRunWithNothingChanged) {
  for (const Mode& mode : modesThatChangeFiles()) {
    for (const bool pipe : {false, true}) {
      const std::string label =
          std::string(mode.name) + (pipe ? ", to a pipe no one reads" : ", to a full disk");
      TempDir dir;
      writeGenerated(dir.path());
      if (mode.prepare) mode.prepare(dir.path());
      const auto before = snapshot(dir.path());
      ProcessLimits limits;
      (pipe ? limits.closedStdout : limits.fullStdout) = true;
      const ProcessResult result = runTazmel(mode.arguments(dir.str()), limits);
      if (pipe) {
        // Ended by the signal, as tools writing to a closed pipe are; or a failure all the same.
        EXPECT_TRUE(result.signal == SIGPIPE || result.exitStatus == 1)
            << label << ": " << result.err;
      } else {
        EXPECT_EQ(result.exitStatus, 1) << label;
        EXPECT_EQ(result.err, "tazmel: cannot write to standard output\n") << label;
      }
      EXPECT_TRUE(snapshot(dir.path()) == before) << label << ": the run changed files";

      // The same run with somewhere to print does change them.
      const ProcessResult done = runTazmel(mode.arguments(dir.str()));
      EXPECT_EQ(done.exitStatus, 0) << label << ": " << done.err;
      EXPECT_FALSE(snapshot(dir.path()) == before) << label << ": the mode changes nothing";
    }
  }
}

// Ctrl-C or a kill while the names change is held back until they are consistent; the run then
// has done its work and says so. Before the switch, such a signal ends the run with nothing done.
TEST(ExitStatus, ASignalAtAnyStepEndsTheRunUnchangedOrLetsItFinishAsDone) {
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  // The last calls of a run, closing its files and unlocking its folder, come after its work.
  const std::vector<const char*> syscalls = {"linkat", "renameat2", "unlinkat", "close", "flock"};
  std::vector<int> calls;
  {
    TempDir dir;
    writeGenerated(dir.path());
    for (const char* syscall : syscalls) {
      calls.push_back(
          static_cast<int>(tracedCalls(strace, syscall, with({"-i", "-v"}, dir.str())).size()));
      ASSERT_EQ(runTazmel({"--restore", dir.str(), "0"}).exitStatus, 0);
    }
  }
  for (const char* signal : {"INT", "TERM"}) {
    for (std::size_t s = 0; s < syscalls.size(); ++s) {
      const char* syscall = syscalls[s];
      ASSERT_GT(calls[s], 0) << syscall;
      for (int when = 1; when <= calls[s]; ++when) {
        const std::string label =
            std::string(signal) + " at " + syscall + " #" + std::to_string(when);
        TempDir dir;
        writeGenerated(dir.path());
        const auto before = snapshot(dir.path());
        const std::string injection = "inject=" + std::string(syscall) + ":signal=" + signal +
                                      ":when=" + std::to_string(when);
        const ProcessResult result =
            runTazmel(with({"-i", "-v"}, dir.str()), underStrace(strace, {"-e", injection}));
        const bool changed = !(snapshot(dir.path()) == before);
        EXPECT_EQ(result.exitStatus == 0, changed)
            << label << ": status " << result.exitStatus << ", signal " << result.signal << ", "
            << result.err;
        // After the summary and the undo line, the failure says what the snapshot shows.
        if (result.exitStatus == 1) {
          EXPECT_EQ(result.err,
                    "tazmel: interrupted; nothing was changed, so there is nothing to undo\n")
              << label;
        }
        if (result.exitStatus == 0 && !result.err.empty()) {
          EXPECT_EQ(result.err,
                    "tazmel: warning: asked to stop once the files had changed: they stay\n")
              << label;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tazmel::testing
