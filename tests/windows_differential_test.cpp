// The Windows build, run under Wine, against this build: the same generated sets must give the
// same files, summaries, JSON documents, PNG pixels and pages. Runs where TAZMEL_WINDOWS_BINARY
// names tazmel.exe and Wine is installed; skips, saying why, elsewhere.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "fixture.h"
#include "patch_generator.h"
#include "run_process.h"

namespace tazmel::testing {
namespace {

namespace fs = std::filesystem;

// The same arguments through each build; "DIR" and "OUT" stand for folders of the case's own.
struct Case {
  const char* name;
  std::vector<std::string> arguments;
  std::string mapid;
  // A set with faults for --check, rather than a sound one.
  bool faulty = false;
  // Runs in turn on the same folder, each compared (in place, then the restore).
  std::vector<std::vector<std::string>> then = {};
};

gen::PatchFileBytes setFor(const std::string& mapid, bool faulty) {
  gen::GeneratorOptions o;
  o.mapId = std::stoi(mapid);
  o.mapEntries = 3000;
  o.staEntries = 2500;
  o.duplicateBlockShare = 0.2;
  o.sharedDataShare = 0.1;
  o.shuffleData = true;
  o.randomBlocks = true;
  o.trailingBytes = faulty ? 3 : 0;
  o.seed = 7 + static_cast<std::uint64_t>(o.mapId);
  gen::PatchFileBytes files = gen::encode(gen::generatePatchSet(o));
  if (faulty) files.staIndex.resize(files.staIndex.size() - 5);  // an index cut short
  return files;
}

// What a run left: its output, its status and every file of its folders, pictures as pixels.
struct Outcome {
  int status = -1;
  std::string out, err;
  std::map<std::string, std::string> files;
};

std::string withFolders(const std::string& text, const fs::path& root) {
  std::string replaced = text;
  for (std::size_t at; (at = replaced.find(root.string())) != std::string::npos;) {
    replaced.replace(at, root.string().size(), "ROOT");
  }
  return replaced;
}

// A page names its folder from the root as its system spells it, and quotes its commands as
// that system's shells read them: those two fields are set aside, the rest compared.
std::string pageWithoutSystemFields(const std::string& page) {
  static const std::regex fields(R"("directory":"[^"]*")|("quoting":"[a-z]+")");
  return std::regex_replace(page, fields, "");
}

Outcome runIn(const std::vector<std::string>& program, const fs::path& root,
              const std::vector<std::string>& arguments) {
  std::vector<std::string> substituted;
  for (const std::string& argument : arguments) {
    if (argument == "DIR" || argument == "OUT") {
      substituted.push_back((root / argument).string());
    } else if (argument.rfind("PIC:", 0) == 0) {
      substituted.push_back((root / argument.substr(4)).string());
    } else {
      substituted.push_back(argument);
    }
  }
  std::vector<std::string> rest(program.begin() + 1, program.end());
  rest.insert(rest.end(), substituted.begin(), substituted.end());
  const ProcessResult result = runProgram(program.front(), rest);
  Outcome outcome{
      result.exitStatus, withFolders(result.out, root), withFolders(result.err, root), {}};
  for (const auto& folder : {root / "DIR", root / "OUT"}) {
    if (!fs::exists(folder)) continue;
    for (const auto& [name, bytes] : snapshot(folder)) {
      const std::string key = folder.filename().string() + "/" + name;
      if (name == ".tazmel-lock") continue;  // the Windows build's stand-in for a folder lock
      // The record of cuts holds file identities, which differ from any folder to another.
      if (name == ".tazmel-cuts") {
        outcome.files[key] = "a record of cuts";
        continue;
      }
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) {
        const Image image = decodePng(bytes);
        outcome.files[key] = std::to_string(image.width) + "x" + std::to_string(image.height) +
                             ":" + std::string(image.rgb.begin(), image.rgb.end());
      } else if (name.size() > 5 && name.compare(name.size() - 5, 5, ".html") == 0) {
        outcome.files[key] = pageWithoutSystemFields(bytes);
      } else {
        outcome.files[key] = bytes;
      }
    }
  }
  return outcome;
}

// Lines that say a command to paste: quoted for each system's shells, with its own paths.
std::string withoutCommandLines(const std::string& text) {
  static const std::regex command(R"(tazmel --restore [^\n]*)");
  return std::regex_replace(text, command, "tazmel --restore ...");
}

TEST(LinuxAndWindows, TheSameSetsGiveTheSameFilesReportsAndPictures) {
  const char* exe = std::getenv("TAZMEL_WINDOWS_BINARY");
  if (exe == nullptr || !fs::exists(exe)) {
    GTEST_SKIP() << "TAZMEL_WINDOWS_BINARY does not name a built tazmel.exe";
  }
  const ProcessResult wine = runProgram("sh", {"-c", "command -v wine"});
  if (wine.exitStatus != 0) GTEST_SKIP() << "Wine is not installed";
  const std::vector<std::string> linux = {TAZMEL_BINARY};
  const std::vector<std::string> windows = {"wine", exe};

  const std::vector<Case> cases = {
      {"copies, summary",
       {"-v", "DIR", "2", "0", "0", "799", "399", "1000", "800", "1200", "900"},
       "2"},
      {"dry run, JSON, picture",
       {"-n", "--format", "json", "--picture", "PIC:map.png", "DIR", "3", "10", "10", "500", "500"},
       "3"},
      {"keep-only into a folder",
       {"-v", "--keep-only", "-o", "OUT", "DIR", "1", "64", "64", "2000", "900"},
       "1"},
      {"blocks, picture with the copies",
       {"--unit", "blocks", "--picture", "PIC:DIR/map.png", "DIR", "0", "3", "3", "300", "100"},
       "0"},
      {"the map page", {"-n", "--picture", "PIC:map.html", "DIR", "2"}, "2"},
      {"check, JSON", {"--check", "--format", "json", "DIR", "3"}, "3", true},
      {"check, text", {"--check", "DIR", "2"}, "2", true},
      {"a corner off the map", {"DIR", "2", "0", "0", "2304", "10"}, "2"},
      {"a folder that is not there", {"-v", "DIR/none", "2", "0", "0", "1", "1"}, "2"},
      // The C libraries' option parsers, which differ at their edges.
      {"an argument to a flag", {"--help=x"}, "2"},
      {"an option too short to tell", {"--ver"}, "2"},
      {"an option missing its argument", {"DIR", "2", "--unit"}, "2"},
      {"options among the rectangle", {"DIR", "2", "0", "-v", "0", "--dry", "9", "9"}, "2"},
      {"in place, then the restore",
       {"-i", "-v", "DIR", "3", "100", "100", "900", "700"},
       "3",
       false,
       {{"--restore", "-v", "DIR", "3"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir linuxRoot, windowsRoot;
    for (const fs::path& root : {linuxRoot.path(), windowsRoot.path()}) {
      fs::create_directory(root / "DIR");
      fs::create_directory(root / "OUT");
      writeSet(root / "DIR", c.mapid, setFor(c.mapid, c.faulty));
    }
    std::vector<std::vector<std::string>> runs = {c.arguments};
    runs.insert(runs.end(), c.then.begin(), c.then.end());
    for (const std::vector<std::string>& arguments : runs) {
      const Outcome onLinux = runIn(linux, linuxRoot.path(), arguments);
      const Outcome onWindows = runIn(windows, windowsRoot.path(), arguments);
      EXPECT_EQ(onWindows.status, onLinux.status) << onWindows.err;
      EXPECT_EQ(withoutCommandLines(onWindows.out), withoutCommandLines(onLinux.out));
      EXPECT_EQ(onWindows.err, onLinux.err);
      ASSERT_EQ(onWindows.files.size(), onLinux.files.size());
      for (const auto& [name, bytes] : onLinux.files) {
        const auto other = onWindows.files.find(name);
        ASSERT_NE(other, onWindows.files.end()) << name;
        EXPECT_TRUE(other->second == bytes) << name << " differs";
      }
    }
  }
}

}  // namespace
}  // namespace tazmel::testing
