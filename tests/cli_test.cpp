// The command line as a user meets it: a real process, its output and exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_process.h"

namespace tazmel::testing {
namespace {

const std::string kUsage = "Usage: tazmel directory mapid startx starty endx endy\n";

struct CliCase {
  const char* name;
  std::vector<std::string> arguments;  // "DIR" stands for the test's folder
  int exitStatus;
  std::string outStart;  // expected start of standard output
  std::string err;       // expected standard error, whole
};

TEST(CommandLineProcess, RefusesOrAnswersWithoutTouchingTheFolder) {
  const std::vector<CliCase> cases = {
      {"no arguments", {}, 2, kUsage, ""},
      {"five arguments", {"DIR", "0", "0", "0", "0"}, 2, kUsage, ""},
      {"seven arguments", {"DIR", "0", "0", "0", "0", "0", "0"}, 2, kUsage, ""},
      {"--help", {"--help"}, 0, kUsage, ""},
      {"-h", {"-h"}, 0, kUsage, ""},
      {"--version", {"--version"}, 0, "tazmel " TAZMEL_VERSION "\n", ""},
      {"bad number",
       {"DIR", "0", "0", "7abc", "0", "0"},
       2,
       "",
       "tazmel: invalid starty '7abc': expected a decimal integer from -2147483648 to "
       "2147483647\n"},
      {"bad map id",
       {"DIR", "7", "0", "0", "0", "0"},
       2,
       "",
       "tazmel: invalid mapid '7': no such map (maps are 0 to 3)\n"},
      {"corner outside the map",
       {"DIR", "2", "0", "0", "100", "1600"},
       2,
       "",
       "tazmel: end corner (100, 1600) lies outside map 2, which is 2304 x 1600 cells (x 0 to "
       "2303, y 0 to 1599)\n"},
  };
  for (const CliCase& c : cases) {
    TempDir dir;
    std::vector<std::string> arguments = c.arguments;
    for (std::string& argument : arguments) {
      if (argument == "DIR") argument = dir.str();
    }
    const ProcessResult result = runTazmel(arguments);
    EXPECT_EQ(result.exitStatus, c.exitStatus) << c.name;
    EXPECT_EQ(result.out.substr(0, c.outStart.size()), c.outStart) << c.name;
    if (c.outStart.empty()) {
      EXPECT_EQ(result.out, "") << c.name;
    }
    EXPECT_EQ(result.err, c.err) << c.name;
    EXPECT_TRUE(listFolder(dir.path()).empty()) << c.name;
  }
}

TEST(CommandLineProcess, OutputThatCannotBeWrittenIsAFailure) {
  ProcessLimits full;
  full.fullStdout = true;
  for (const char* option : {"--help", "--version"}) {
    const ProcessResult result = runTazmel({option}, full);
    EXPECT_EQ(result.exitStatus, 1) << option;
    EXPECT_EQ(result.err, "tazmel: cannot write to standard output\n") << option;
  }
}

TEST(CommandLineProcess, UsageLineIsTheWholeOutputOnAWrongCount) {
  const ProcessResult result = runTazmel({"only-one"});
  EXPECT_EQ(result.out, kUsage);
  EXPECT_EQ(result.exitStatus, 2);
}

}  // namespace
}  // namespace tazmel::testing
