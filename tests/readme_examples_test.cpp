// The examples of runs on the demo set in the README and the docs, run as written: the whole
// output must be what the page shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"
#include "patch_generator.h"
#include "run_process.h"

namespace tazmel::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPrompt = "$ tazmel ";
// Where the examples pretend to run, for outputs that name absolute paths.
constexpr const char* kShownHome = "/home/me";

struct Command {
  std::vector<std::string> arguments;
  std::string output;  // standard output, then standard error, as the page shows them
};

// A fenced block whose first line runs tazmel: the commands in it run one after another in the
// same folder.
struct Example {
  std::string where;  // the page and line of the first command, for messages
  std::vector<Command> commands;
};

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> all;
  for (std::string word; in >> word;) all.push_back(word);
  return all;
}

std::vector<Example> examplesIn(const fs::path& page) {
  std::vector<Example> examples;
  std::istringstream lines(readFile(page));
  bool fenced = false, running = false;
  std::size_t number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    if (line.rfind("```", 0) == 0) {
      fenced = !fenced;
      running = false;
      continue;
    }
    if (!fenced) continue;
    if (line.rfind(kPrompt, 0) == 0) {
      if (!running) {
        examples.push_back({page.filename().string() + " line " + std::to_string(number), {}});
      }
      running = true;
      examples.back().commands.push_back({words(line.substr(std::string(kPrompt).size())), ""});
    } else if (running) {
      examples.back().commands.back().output += line + "\n";
    }
  }
  return examples;
}

// The set that scripts/demo makes.
gen::PatchSet demoSet() {
  gen::GeneratorOptions options;
  options.mapId = 2;
  options.mapEntries = options.staEntries = 6000;
  options.randomBlocks = true;
  options.duplicateBlockShare = 0.6;
  options.shuffleData = true;
  options.sharedDataShare = 0.05;
  options.noDataShare = 0.1;
  return gen::generatePatchSet(options);
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(ReadmeExamples, PrintWhatTheReadmeShows) {
  std::vector<Example> examples;
  for (const fs::path& page : markdownPages(TAZMEL_SOURCE_DIR)) {
    for (Example& example : examplesIn(page)) examples.push_back(std::move(example));
  }
  ASSERT_FALSE(examples.empty()) << "no example found: the reader is wrong";
  const gen::PatchFileBytes demo = gen::encode(demoSet());
  for (const Example& example : examples) {
    TempDir dir;
    for (const char* folder : {"maps", "out"}) fs::create_directory(dir.path() / folder);
    writeSet(dir.path() / "maps", "2", demo);
    ProcessLimits limits;
    limits.workingDirectory = dir.path();
    for (const Command& command : example.commands) {
      const ProcessResult result = runProgram(TAZMEL_BINARY, command.arguments, limits);
      const std::string shown = replaceAll(result.out + result.err, dir.str(), kShownHome);
      EXPECT_EQ(shown, command.output) << example.where;
    }
  }
}

// The docs' examples run on demoSet(); the demo and the docs' pictures on what scripts/demo-set
// makes. Were its options to change alone, the pictures would show another set than the
// examples print.
TEST(ReadmeExamples, TheDemoScriptsMakeTheSameSet) {
  TempDir dir;
  const fs::path made = dir.path() / "made";
  const ProcessResult result =
      runProgram("bash", {std::string(TAZMEL_SOURCE_DIR) + "/scripts/demo-set",
                          MAKE_PATCHES_BINARY, made.string()});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  const fs::path expected = dir.path() / "expected";
  fs::create_directory(expected);
  writeSet(expected, "2", gen::encode(demoSet()));
  for (const char* prefix : kPrefixes) {
    EXPECT_TRUE(readFile(fileName(made.string(), prefix, "2")) ==
                readFile(fileName(expected.string(), prefix, "2")))
        << prefix + 1 << "2.dif differs from the examples' set";
  }
}

}  // namespace
}  // namespace tazmel::testing
