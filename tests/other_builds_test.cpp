// The other builds against this one: the Windows build under Wine, and the WebAssembly build
// under Node. The same generated sets, sound and damaged, must give the same files, summaries,
// JSON documents, messages, statuses, PNG pixels and pages. Each runs where its build is named
// (TAZMEL_WINDOWS_BINARY: tazmel.exe; TAZMEL_WEB_SCRIPT: tazmel.js) and its runner is installed,
// and skips, saying why, elsewhere.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "journal.h"
#include "patch_generator.h"
#include "run_process.h"
#include "text.h"

namespace tazmel::testing {
namespace {

namespace fs = std::filesystem;

enum class Damage {
  kNone,
  kIndexCutShort,   // a sta index file that ends within a record, and trailing bytes
  kDataCutShort,    // a sta data file that ends before an entry's data
  kListsDisagree,   // a map block list with more entries than its data file has records
  kGroupIncomplete  // the sta data file is missing
};

// How a case's runs are made, beyond their arguments.
enum class Way {
  kPlain,
  kFullOutput,  // standard output on /dev/full, where every write fails
  kFromRoot,    // from the folder that holds DIR and OUT, which are named relative to it
  // Each run after the first by the other build, in each order: an in-place cut that one build
  // made, the other restores.
  kCrossed,
};

// The same arguments through each build; "DIR" and "OUT" stand for folders of the case's own.
struct Case {
  const char* name;
  std::vector<std::string> arguments;
  std::string mapid;
  // A damaged set, rather than a sound one.
  Damage damage = Damage::kNone;
  // Runs in turn on the same folder, each compared (in place, then the restore).
  std::vector<std::vector<std::string>> then = {};
  std::string input = {};  // standard input's text
  Way way = Way::kPlain;
  // Symbolic links made in DIR before the first run: each a name and what it points to.
  std::vector<std::pair<std::string, std::string>> links = {};
};

gen::PatchFileBytes setFor(const std::string& mapid, Damage damage) {
  gen::GeneratorOptions o;
  o.mapId = std::stoi(mapid);
  o.mapEntries = 3000;
  o.staEntries = 2500;
  o.duplicateBlockShare = 0.2;
  o.sharedDataShare = 0.1;
  o.shuffleData = true;
  o.randomBlocks = true;
  o.trailingBytes = damage == Damage::kIndexCutShort ? 3 : 0;
  o.seed = 7 + static_cast<std::uint64_t>(o.mapId);
  gen::PatchFileBytes files = gen::encode(gen::generatePatchSet(o));
  switch (damage) {
    case Damage::kNone:
    case Damage::kGroupIncomplete:
      break;
    case Damage::kIndexCutShort:
      files.staIndex.resize(files.staIndex.size() - 5);
      break;
    case Damage::kDataCutShort:
      files.staData.resize(files.staData.size() / 2);
      break;
    case Damage::kListsDisagree:
      files.mapList += files.mapList.substr(0, 8);
      break;
  }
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
              const std::vector<std::string>& arguments, const std::string& input = {},
              Way way = Way::kPlain) {
  std::vector<std::string> substituted;
  for (const std::string& argument : arguments) {
    if ((argument == "DIR" || argument == "OUT") && way == Way::kFromRoot) {
      substituted.push_back(argument);
    } else if (argument == "DIR" || argument == "OUT") {
      substituted.push_back((root / argument).string());
    } else if (argument.rfind("PIC:", 0) == 0) {
      substituted.push_back((root / argument.substr(4)).string());
    } else {
      substituted.push_back(argument);
    }
  }
  std::vector<std::string> rest(program.begin() + 1, program.end());
  rest.insert(rest.end(), substituted.begin(), substituted.end());
  ProcessLimits limits;
  limits.input = input;
  limits.fullStdout = way == Way::kFullOutput;
  if (way == Way::kFromRoot) limits.workingDirectory = root;
  const ProcessResult result = RunningProgram(program.front(), rest, limits).finish();
  Outcome outcome{
      result.exitStatus, withFolders(result.out, root), withFolders(result.err, root), {}};
  for (const auto& folder : {root / "DIR", root / "OUT"}) {
    if (!fs::exists(folder)) continue;
    for (const auto& [name, bytes] : snapshot(folder)) {
      const std::string key = folder.filename().string() + "/" + name;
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

// Cases that every build runs alike.
const std::vector<Case>& sharedCases() {
  static const std::vector<Case> cases = {
      {"copies, summary",
       {"-v", "DIR", "2", "0", "0", "799", "399", "1000", "800", "1200", "900"},
       "2"},
      {"dry run, JSON, picture",
       {"-n", "--format", "json", "--picture", "PIC:map.png", "DIR", "3", "10", "10", "500", "500"},
       "3"},
      {"keep-only into a folder",
       {"-v", "--keep-only", "-o", "OUT", "DIR", "1", "64", "64", "2000", "900"},
       "1"},
      // A folder that -o names and the run makes; the check reads the set it holds.
      {"keep-only into a folder it makes",
       {"-v", "--keep-only", "-o", "PIC:OUT/new", "DIR", "1", "64", "64", "2000", "900"},
       "1",
       Damage::kNone,
       {{"--check", "PIC:OUT/new", "1"}}},
      {"a dry run into a folder it would make",
       {"-n", "--format", "json", "-o", "PIC:OUT/new", "DIR", "2", "0", "0", "99", "99"},
       "2"},
      {"a folder to make in a folder that is not there",
       {"-o", "PIC:OUT/none/new", "DIR", "2", "0", "0", "99", "99"},
       "2"},
      {"damaged data into a folder it makes, and then takes away",
       {"-v", "-o", "PIC:OUT/new", "DIR", "0", "0", "0", "99", "99"},
       "0",
       Damage::kDataCutShort},
      {"blocks, picture with the copies",
       {"--unit", "blocks", "--picture", "PIC:DIR/map.png", "DIR", "0", "3", "3", "300", "100"},
       "0"},
      {"the map page", {"-n", "--picture", "PIC:map.html", "DIR", "2"}, "2"},
      {"check, JSON", {"--check", "--format", "json", "DIR", "3"}, "3", Damage::kIndexCutShort},
      {"check, text", {"--check", "DIR", "2"}, "2", Damage::kIndexCutShort},
      {"a corner off the map", {"DIR", "2", "0", "0", "2304", "10"}, "2"},
      {"a regions file", {"-v", "--regions", "PIC:regions.txt", "DIR", "2"}, "2"},
      {"a regions file as PowerShell writes it, in UTF-16",
       {"-v", "--regions", "PIC:regions-utf16.txt", "DIR", "2"},
       "2"},
      {"a regions file that is no text", {"--regions", "PIC:DIR/mapdif2.dif", "DIR", "2"}, "2"},
      {"a folder that is not there", {"-v", "DIR/none", "2", "0", "0", "1", "1"}, "2"},
      // The C libraries' option parsers, which differ at their edges.
      {"an argument to a flag", {"--help=x"}, "2"},
      {"help asked for as Windows asks", {"/?"}, "2"},
      {"an option too short to tell", {"--ver"}, "2"},
      {"an option missing its argument", {"DIR", "2", "--unit"}, "2"},
      {"options among the rectangle", {"DIR", "2", "0", "-v", "0", "--dry", "9", "9"}, "2"},
      {"in place, then the restore",
       {"-i", "-v", "DIR", "3", "100", "100", "900", "700"},
       "3",
       Damage::kNone,
       {{"--restore", "-v", "DIR", "3"}}},
      // Damaged sets are refused with the same words and status, and nothing is written.
      {"an index cut short", {"-v", "DIR", "1", "0", "0", "99", "99"}, "1", Damage::kIndexCutShort},
      {"data cut short", {"DIR", "0", "0", "0", "99", "99"}, "0", Damage::kDataCutShort},
      {"lists that disagree", {"-n", "DIR", "2", "0", "0", "9", "9"}, "2", Damage::kListsDisagree},
      {"a group missing a file", {"DIR", "3", "0", "0", "9", "9"}, "3", Damage::kGroupIncomplete},
  };
  return cases;
}

// Runs a case's runs in a folder of this build's and in one of the other's, and compares each
// run's outcome. In a crossed case the runs in the other's folder take turns between the
// builds, starting with the other where `otherFirst`, else with this one.
void expectRunsAlike(const std::vector<std::string>& linux, const std::vector<std::string>& other,
                     const Case& c, bool otherFirst, bool sameShells) {
  TempDir linuxRoot, otherRoot;
  for (const fs::path& root : {linuxRoot.path(), otherRoot.path()}) {
    fs::create_directory(root / "DIR");
    fs::create_directory(root / "OUT");
    writeSet(root / "DIR", c.mapid, setFor(c.mapid, c.damage));
    writeFile(root / "regions.txt", "# two rectangles\n0 0 99 99\n\n400 200 800 399\n");
    // Little endian after its mark, with CRLF and a comment outside ASCII.
    std::string utf16 = "\xFF\xFE";
    for (const char c : std::string("# r\xE9gion\r\n0 0 99 99\r\n400 200 800 399\r\n")) {
      utf16 += std::string{c, '\0'};
    }
    writeFile(root / "regions-utf16.txt", utf16);
    if (c.damage == Damage::kGroupIncomplete) {
      fs::remove(root / "DIR" / ("stadif" + c.mapid + ".dif"));
    }
    for (const auto& [name, target] : c.links) fs::create_symlink(target, root / "DIR" / name);
  }
  const auto commands = [&](const std::string& text) {
    return sameShells ? text : withoutCommandLines(text);
  };
  std::vector<std::vector<std::string>> runs = {c.arguments};
  runs.insert(runs.end(), c.then.begin(), c.then.end());
  for (std::size_t run = 0; run < runs.size(); ++run) {
    const std::vector<std::string>& arguments = runs[run];
    SCOPED_TRACE("run " + std::to_string(run + 1));
    const bool byOther = c.way != Way::kCrossed || (run % 2 == 0) == otherFirst;
    const Outcome onLinux = runIn(linux, linuxRoot.path(), arguments, c.input, c.way);
    const Outcome onOther =
        runIn(byOther ? other : linux, otherRoot.path(), arguments, c.input, c.way);
    EXPECT_EQ(onOther.status, onLinux.status) << onOther.err;
    EXPECT_EQ(commands(onOther.out), commands(onLinux.out));
    EXPECT_EQ(onOther.err, onLinux.err);
    ASSERT_EQ(onOther.files.size(), onLinux.files.size());
    for (const auto& [name, bytes] : onLinux.files) {
      const auto found = onOther.files.find(name);
      ASSERT_NE(found, onOther.files.end()) << name;
      EXPECT_TRUE(found->second == bytes) << name << " differs";
    }
  }
}

// Runs each case through this build and `other`, each in a folder of its own, and compares. A
// crossed case runs through both in turn, once starting with each, and is compared with this
// build's runs alone. Where `other` quotes for the same shells, the commands it says to paste
// are compared too.
void expectSameAsLinux(const std::vector<std::string>& other, const std::vector<Case>& cases,
                       bool sameShells = false) {
  const std::vector<std::string> linux = {TAZMEL_BINARY};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool otherFirst : {true, false}) {
      if (!otherFirst && c.way != Way::kCrossed) continue;
      SCOPED_TRACE(c.way != Way::kCrossed ? ""
                   : otherFirst           ? "the other build first"
                                          : "this build first");
      expectRunsAlike(linux, other, c, otherFirst, sameShells);
    }
  }
}
// Whether `command` can be run here.
bool installed(const std::string& command) {
  return runProgram("sh", {"-c", "command -v " + command}).exitStatus == 0;
}

// The WebAssembly build's script, where it is built and Node is installed; else empty.
std::string nodeScript() {
  const char* script = std::getenv("TAZMEL_WEB_SCRIPT");
  if (script == nullptr || !fs::exists(script) || !installed("node")) return {};
  return script;
}
const char* const kWithoutNode =
    "TAZMEL_WEB_SCRIPT does not name a built tazmel.js, or Node is not installed";

TEST(OtherBuilds, WindowsUnderWineGivesWhatLinuxGives) {
  const char* exe = std::getenv("TAZMEL_WINDOWS_BINARY");
  if (exe == nullptr || !fs::exists(exe)) {
    GTEST_SKIP() << "TAZMEL_WINDOWS_BINARY does not name a built tazmel.exe";
  }
  if (!installed("wine")) GTEST_SKIP() << "Wine is not installed";
  expectSameAsLinux({"wine", exe}, sharedCases());
}

// In a folder that cannot be written, each build's dry run says what its real run then fails
// at, naming the first copy, and neither leaves anything there.
TEST(OtherBuilds, InAFolderThatCannotBeWrittenTheDryRunSaysWhatTheRealRunSays) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a folder read-only needs root";
  std::vector<std::pair<std::string, std::vector<std::string>>> builds = {
      {"Linux", {TAZMEL_BINARY}}};
  const char* exe = std::getenv("TAZMEL_WINDOWS_BINARY");
  if (exe != nullptr && fs::exists(exe) && installed("wine")) {
    builds.push_back({"Windows", {"wine", exe}});
  }
  for (const auto& [system, program] : builds) {
    SCOPED_TRACE(system);
    TempDir root;
    const fs::path folder = root.path() / "DIR";
    fs::create_directory(folder);
    writeSet(folder, "2", setFor("2", Damage::kNone));
    ASSERT_EQ(runProgram("mount", {"--bind", folder.string(), folder.string()}).exitStatus, 0);
    const ProcessResult readOnly =
        runProgram("mount", {"-o", "remount,bind,ro", folder.string(), folder.string()});
    const auto before = snapshot(folder);
    const Outcome dry = runIn(program, root.path(), {"-n", "DIR", "2", "0", "0", "9", "9"});
    const Outcome real = runIn(program, root.path(), {"DIR", "2", "0", "0", "9", "9"});
    const Outcome inPlace = runIn(program, root.path(), {"-i", "DIR", "2", "0", "0", "9", "9"});
    const Outcome looking = runIn(program, root.path(), {"-n", "DIR", "2"});
    const auto after = snapshot(folder);
    runProgram("umount", {folder.string()});
    ASSERT_EQ(readOnly.exitStatus, 0) << readOnly.err;

    const std::string cannot = "cannot create 'ROOT/DIR/mapdifl2.dif.wfg': ";
    EXPECT_EQ(real.status, 1);
    EXPECT_EQ(real.err.rfind("tazmel: " + cannot, 0), 0u) << real.err;
    EXPECT_EQ(dry.status, 1);
    EXPECT_EQ(dry.err, real.err);
    EXPECT_EQ(inPlace.status, 1);
    EXPECT_EQ(inPlace.err.rfind("tazmel: cannot create 'ROOT/DIR/mapdifl2.dif': ", 0), 0u)
        << inPlace.err;
    EXPECT_EQ(looking.status, 0) << looking.err;
    EXPECT_EQ(looking.err, "tazmel: note: " + real.err.substr(std::string("tazmel: ").size()));
    EXPECT_TRUE(after == before);
  }
}

// The Windows build's zip, found beside the tazmel.exe that TAZMEL_WINDOWS_BINARY names; empty,
// with `why`, where there is none.
std::optional<fs::path> windowsZip(std::string& why) {
  const char* exe = std::getenv("TAZMEL_WINDOWS_BINARY");
  if (exe == nullptr || !fs::exists(exe)) {
    why = "TAZMEL_WINDOWS_BINARY does not name a built tazmel.exe";
    return std::nullopt;
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(exe).parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("tazmel-", 0) == 0 && name.size() > 4 &&
        name.compare(name.size() - 4, 4, ".zip") == 0) {
      return entry.path();
    }
  }
  why = "the Windows build has no zip beside its tazmel.exe";
  return std::nullopt;
}

// Unpacks `zip` into `into`, which must then hold one folder: its name.
std::string unpackWindowsZip(const fs::path& zip, const fs::path& into) {
  ProcessLimits limits;
  limits.workingDirectory = into;
  const ProcessResult unpacked = runProgram("cmake", {"-E", "tar", "xf", zip.string()}, limits);
  EXPECT_EQ(unpacked.exitStatus, 0) << unpacked.err;
  const std::vector<std::string> folders = listFolder(into);
  EXPECT_EQ(folders.size(), 1u);
  return folders.size() == 1 ? folders.front() : std::string();
}

// A text's words as one line, so that a phrase is found wherever the lines break it.
std::string oneLine(const std::string& text) {
  std::string line;
  for (const char c : text) {
    const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
    if (!space) {
      line += c;
    } else if (!line.empty() && line.back() != ' ') {
      line += ' ';
    }
  }
  return line;
}

// The passages of the manual that differ per system, by words that only one system's manual
// may hold. "chmod" and "/home/" guard against a Windows passage that slips back into POSIX.
struct SystemWords {
  const char* words;
  bool onLinux;
  bool onWindows;
};
const SystemWords kSystemWords[] = {
    {"SIGINT", true, false},
    {"SIGTERM", true, false},
    {"SIGKILL", true, false},
    {"permission bits", true, false},
    {"owner and group", true, false},
    {"symbolic link", true, false},
    {"/home/me/maps", true, false},
    {"/home/", true, false},
    {"chmod", false, false},
    {"D/mapdiflM.dif", true, false},
    {"'maps/mapdifl2.dif'", true, false},
    {"read-only attribute", false, true},
    {"Ctrl-C", false, true},
    {"Ctrl-Break", false, true},
    {"Closing the console window", false, true},
    {"taskkill /F", false, true},
    {"another program has it open and does not share it", false, true},
    {"260 characters", false, true},
    {"C:\\Maps", false, true},
    {"without regard to case", false, true},
    {"D\\mapdiflM.dif", false, true},
    {"'maps\\mapdifl2.dif'", false, true},
};

// The zip that Windows users download, beside the tazmel.exe it holds: the tool, the page, and
// texts that Notepad shows well and a search reads whole.
TEST(OtherBuilds, TheWindowsPackageHoldsTheToolThePageAndPlainTexts) {
  std::string why;
  const std::optional<fs::path> zip = windowsZip(why);
  if (!zip) GTEST_SKIP() << why;
  TempDir dir;
  const std::string unpacked = unpackWindowsZip(*zip, dir.path());
  ASSERT_FALSE(unpacked.empty());
  const fs::path folder = dir.path() / unpacked;
  EXPECT_EQ(listFolder(folder), (std::vector<std::string>{"LICENSE", "README.txt", "tazmel.exe",
                                                          "tazmel.html", "tazmel.txt"}));
  for (const char* name : {"LICENSE", "README.txt", "tazmel.txt"}) {
    const std::string text = readFile(folder / name);
    ASSERT_FALSE(text.empty()) << name;
    std::size_t lines = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      ASSERT_LT(byte, 0x80) << name << ": byte " << i << " is not ASCII";
      if (text[i] == '\n') {
        ++lines;
        ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << name << ": line " << lines << " ends in LF";
        // A word split at the line's end is one a search misses.
        const bool split = i > 2 && text[i - 2] == '-' && std::isalpha(text[i - 3]);
        EXPECT_FALSE(split) << name << ": line " << lines << " splits a word";
      }
    }
    EXPECT_EQ(text.back(), '\n') << name;
  }
  EXPECT_NE(readFile(folder / "LICENSE").find("Copyright (c) 2026 the tazmel authors"),
            std::string::npos);
  const std::string manual = readFile(folder / "tazmel.txt");
  for (const char* words : {"--in-place", "--restore \"D:\\maps\" \"2\" \".bak\"", "/?"}) {
    EXPECT_NE(manual.find(words), std::string::npos) << words;
  }
  // The table of map sizes as rows, a map to a line.
  EXPECT_FALSE(std::regex_search(manual, std::regex("l +r +r\\."))) << "the table's format as text";
  for (const char* row :
       {"0 +768 x 512 +6144 x 4096", "2 +288 x 200 +2304 x 1600", "3 +320 x 256 +2560 x 2048"}) {
    EXPECT_TRUE(std::regex_search(manual, std::regex(std::string("\r\n +") + row + "\r\n"))) << row;
  }
  // The manual for Windows: its passages of what differs there, none of the POSIX ones.
  const std::string words = oneLine(manual);
  for (const SystemWords& w : kSystemWords) {
    EXPECT_EQ(words.find(w.words) != std::string::npos, w.onWindows) << w.words;
  }
  // The ways past an unsigned download's warning, onto the PATH, and in with Scoop.
  const std::string readme = readFile(folder / "README.txt");
  for (const char* words : {"tick\r\n\"Unblock\"", "\"Run anyway\"", "setx PATH \"%PATH%;%CD%\"",
                            "scoop bucket add ", "scoop install tazmel\r\n"}) {
    EXPECT_NE(readme.find(words), std::string::npos) << words;
  }
}

// The manual page as man shows it on Linux keeps the passages that the Windows package leaves
// out, and holds none of Windows' own.
TEST(OtherBuilds, TheManualWithoutTheWindowsRegisterKeepsItsPosixPassages) {
  if (runProgram("sh", {"-c", "command -v groff && command -v col"}).exitStatus != 0) {
    GTEST_SKIP() << "groff and col are needed to format the manual page";
  }
  const ProcessResult formatted =
      runProgram("sh", {"-c", "groff -t -man -rHY=0 -Tascii -P-cbou \"$1\" | col -bx", "sh",
                        (fs::path(TAZMEL_SOURCE_DIR) / "man" / "tazmel.1").string()});
  ASSERT_EQ(formatted.exitStatus, 0) << formatted.err;
  const std::string words = oneLine(formatted.out);
  ASSERT_NE(words.find("ALL OR NOTHING"), std::string::npos);
  for (const SystemWords& w : kSystemWords) {
    EXPECT_EQ(words.find(w.words) != std::string::npos, w.onLinux) << w.words;
  }
  EXPECT_EQ(formatted.out.find("\nWINDOWS\n"), std::string::npos) << "the section for Windows";
}

// Scoop's manifest beside the zip installs that very zip: its digest, its version, and the
// tool inside the folder that Scoop extracts.
TEST(OtherBuilds, TheScoopManifestBesideTheWindowsZipInstallsIt) {
  std::string why;
  const std::optional<fs::path> zip = windowsZip(why);
  if (!zip) GTEST_SKIP() << why;
  const fs::path path = zip->parent_path() / "tazmel.json";
  ASSERT_TRUE(fs::exists(path)) << "no Scoop manifest beside " << *zip;
  nlohmann::json manifest;
  ASSERT_NO_THROW(manifest = nlohmann::json::parse(readFile(path))) << readFile(path);
  ASSERT_TRUE(manifest.is_object());
  std::map<std::string, std::string> field;
  for (const char* key :
       {"version", "description", "license", "url", "hash", "extract_dir", "bin"}) {
    ASSERT_TRUE(manifest.contains(key) && manifest[key].is_string()) << key;
    field[key] = manifest[key].get<std::string>();
  }
  EXPECT_EQ(field["version"], std::string(TAZMEL_VERSION));
  EXPECT_EQ(field["license"], "MIT");
  EXPECT_EQ(readFile(fs::path(TAZMEL_SOURCE_DIR) / "LICENSE").rfind("MIT License\n", 0), 0u);
  // The address of this release's zip, the version in place of the pattern's $version.
  EXPECT_NE(field["url"].find(TAZMEL_VERSION), std::string::npos) << field["url"];
  EXPECT_EQ(field["url"].find("$version"), std::string::npos) << field["url"];
  const ProcessResult digest = runProgram("sha256sum", {zip->string()});
  ASSERT_EQ(digest.exitStatus, 0) << digest.err;
  EXPECT_EQ(field["hash"], digest.out.substr(0, digest.out.find(' ')));
  // Scoop extracts the zip's one folder and puts its bin on the PATH.
  TempDir dir;
  EXPECT_EQ(field["extract_dir"], unpackWindowsZip(*zip, dir.path()));
  EXPECT_EQ(field["bin"], "tazmel.exe");
  const fs::path tool = dir.path() / field["extract_dir"] / field["bin"];
  EXPECT_TRUE(fs::is_regular_file(tool)) << tool;
}

TEST(OtherBuilds, WebAssemblyUnderNodeGivesWhatLinuxGives) {
  const std::string script = nodeScript();
  if (script.empty()) GTEST_SKIP() << kWithoutNode;
  std::vector<Case> cases = sharedCases();
  // Every map, and the sets that only the page's files may bring.
  const std::vector<Case> more = {
      {"map 0, keep-only, JSON",
       {"--keep-only", "--format", "json", "-n", "DIR", "0", "0", "0", "2000", "1000"},
       "0"},
      {"map 1, blocks", {"-v", "--unit", "blocks", "DIR", "1", "0", "0", "50", "50"}, "1"},
      {"map 3 into a folder", {"-v", "-o", "OUT", "DIR", "3", "5", "5", "600", "300"}, "3"},
      {"map 0, every block", {"-v", "DIR", "0", "0", "0", "0", "0"}, "0"},
      {"regions from standard input",
       {"-v", "--regions", "-", "DIR", "2"},
       "2",
       Damage::kNone,
       {},
       "0 0 99 99\n# and another\n400 200 800 399\n"},
      {"a picture's name as long as a name may be",
       {"-n", "--picture", "PIC:" + std::string(251, 'p') + ".png", "DIR", "2"},
       "2"},
      {"a picture's name one byte longer",
       {"-n", "--picture", "PIC:" + std::string(252, 'p') + ".png", "DIR", "2"},
       "2"},
      {"damaged data into a folder",
       {"-o", "OUT", "DIR", "1", "0", "0", "9", "9"},
       "1",
       Damage::kDataCutShort},
      // Nothing is written where the summary cannot be.
      {"standard output that cannot be written",
       {"-v", "DIR", "2", "0", "0", "99", "99"},
       "2",
       Damage::kNone,
       {},
       {},
       Way::kFullOutput},
      // The command that undoes it names the folder from the root.
      {"in place by a name relative to the working folder, then the restore",
       {"-i", "-v", "DIR", "2", "0", "0", "99", "99"},
       "2",
       Damage::kNone,
       {{"--restore", "-v", "DIR", "2"}},
       {},
       Way::kFromRoot},
      // What one build records of a cut, its times to the nanosecond and the digest of its
      // bytes, the other must find again.
      {"in place by one build, restored by the other",
       {"-i", "-v", "DIR", "2", "0", "0", "99", "99"},
       "2",
       Damage::kNone,
       {{"--restore", "-v", "DIR", "2"}},
       {},
       Way::kCrossed},
      // A file of the tool's own that is a symbolic link is not followed, even to nothing.
      {"a journal that is a symbolic link",
       {"-v", "DIR", "2", "0", "0", "99", "99"},
       "2",
       Damage::kNone,
       {},
       {},
       Way::kPlain,
       {{".tazmel-journal", "nowhere"}}},
      {"a record of cuts that is a symbolic link",
       {"-i", "DIR", "2", "0", "0", "99", "99"},
       "2",
       Damage::kNone,
       {},
       {},
       Way::kPlain,
       {{".tazmel-cuts", "nowhere"}}},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  // Node speaks as the Linux build does, down to the commands it says to paste.
  expectSameAsLinux({"node", script}, cases, true);
}

// Node gives its arguments as text: a name that is not UTF-8 must still name its own folder, not
// the one whose name is the text it decodes to.
TEST(OtherBuilds, UnderNodeAFolderNamedOutsideUtf8IsTheOneCut) {
  const std::string script = nodeScript();
  if (script.empty()) GTEST_SKIP() << kWithoutNode;
  TempDir root;
  const fs::path odd = root.path() / "\xff", decoded = root.path() / "\xef\xbf\xbd";
  for (const fs::path& folder : {odd, decoded}) {
    fs::create_directory(folder);
    writeSet(folder, "2", setFor("2", Damage::kNone));
  }
  const ProcessResult onNode =
      RunningProgram("node", {script, "-v", odd.string(), "2", "0", "0", "99", "99"}, {}).finish();
  EXPECT_EQ(onNode.exitStatus, 0) << onNode.err;
  EXPECT_TRUE(fs::exists(odd / "mapdif2.dif.wfg"));
  EXPECT_FALSE(fs::exists(decoded / "mapdif2.dif.wfg"));
  fs::remove_all(decoded);
  const ProcessResult onLinux = runTazmel({"-n", odd.string(), "2", "0", "0", "99", "99"});
  EXPECT_EQ(onNode.out, onLinux.out);
}

// The map page names its folder from the root, links resolved: that name too keeps the bytes of
// one that is not UTF-8, and the page is the Linux build's, byte for byte.
TEST(OtherBuilds, UnderNodeTheMapPageOfAFolderNamedOutsideUtf8IsTheLinuxBuilds) {
  const std::string script = nodeScript();
  if (script.empty()) GTEST_SKIP() << kWithoutNode;
  TempDir root;
  const fs::path odd = root.path() / "\xff", decoded = root.path() / "\xef\xbf\xbd";
  for (const fs::path& folder : {odd, decoded}) {
    fs::create_directory(folder);
    writeSet(folder, "2", setFor("2", Damage::kNone));
  }
  const fs::path nodePage = root.path() / "node.html", linuxPage = root.path() / "linux.html";
  const ProcessResult onNode =
      RunningProgram("node", {script, "-n", "--picture", nodePage.string(), odd.string(), "2"}, {})
          .finish();
  const ProcessResult onLinux =
      runTazmel({"-n", "--picture", linuxPage.string(), odd.string(), "2"});
  ASSERT_EQ(onLinux.exitStatus, 0) << onLinux.err;
  EXPECT_EQ(onNode.exitStatus, 0) << onNode.err;
  EXPECT_EQ(onNode.out, onLinux.out);
  EXPECT_EQ(onNode.err, onLinux.err);
  ASSERT_TRUE(fs::exists(nodePage));
  EXPECT_TRUE(readFile(nodePage) == readFile(linuxPage)) << "the pages differ";
}

// Under --sync each file that a run writes, and each folder where it names one, is flushed
// before the run ends, under Node as under Linux. Node has no unnamed files, so it flushes some
// a second time under their temporary names: files count once each, and folders by name.
TEST(OtherBuilds, UnderNodeSyncFlushesTheFilesAndFoldersThatLinuxFlushes) {
  const std::string script = nodeScript();
  if (script.empty()) GTEST_SKIP() << kWithoutNode;
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> runs;  // in turn on the same folders
  };
  const std::vector<Case> cases = {
      {"a cut without --sync", {{"DIR", "2", "0", "0", "99", "99"}}},
      {"a cut", {{"--sync", "DIR", "2", "0", "0", "99", "99"}}},
      {"into another folder, with a picture",
       {{"--sync", "-o", "OUT", "--picture", "PIC:OUT/map.png", "DIR", "2", "0", "0", "99", "99"}}},
      {"the map page", {{"--sync", "-n", "--picture", "PIC:map.html", "DIR", "2"}}},
      {"in place, then the restore",
       {{"--sync", "-i", "DIR", "2", "0", "0", "99", "99"}, {"--sync", "--restore", "DIR", "2"}}},
  };
  // What a run flushed: files by name (each counted once), and folders, from ROOT.
  struct Flushed {
    int status = -1;
    std::set<std::string> files, folders;
  };
  const auto flushedBy = [&](const std::vector<std::string>& program, const fs::path& root,
                             const std::vector<std::string>& arguments) {
    TempDir traceDir;
    const fs::path trace = traceDir.path() / "trace";
    // -y names the file of each descriptor flushed. A sanitizer build's leak checker cannot
    // run under a tracer.
    const char* earlier = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> traced = {
        "env",
        "ASAN_OPTIONS=" + std::string(earlier != nullptr ? earlier : "") + ":detect_leaks=0",
        strace,
        "-f",
        "-y",
        "-o",
        trace.string(),
        "-e",
        "trace=fsync,fdatasync"};
    traced.insert(traced.end(), program.begin(), program.end());
    Flushed flushed;
    flushed.status = runIn(traced, root, arguments).status;
    std::istringstream lines(readFile(trace));
    const std::string shownRoot = fs::canonical(root).string();
    for (std::string line; std::getline(lines, line);) {
      const std::size_t call = line.find("sync(");
      if (call == std::string::npos || line.find(") = 0") == std::string::npos) continue;
      const std::size_t from = line.find('<', call), to = line.find('>', from);
      if (from == std::string::npos || to == std::string::npos) continue;
      const std::string path = line.substr(from + 1, to - from - 1);
      std::string shown = path;
      if (shown.rfind(shownRoot, 0) == 0) shown.replace(0, shownRoot.size(), "ROOT");
      (fs::is_directory(path) ? flushed.folders : flushed.files).insert(shown);
    }
    return flushed;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir linuxRoot, nodeRoot;
    for (const fs::path& root : {linuxRoot.path(), nodeRoot.path()}) {
      fs::create_directory(root / "DIR");
      fs::create_directory(root / "OUT");
      writeSet(root / "DIR", "2", setFor("2", Damage::kNone));
    }
    for (const std::vector<std::string>& arguments : c.runs) {
      SCOPED_TRACE(arguments.front() + " " + arguments[1]);
      const Flushed onLinux = flushedBy({TAZMEL_BINARY}, linuxRoot.path(), arguments);
      const Flushed onNode = flushedBy({"node", script}, nodeRoot.path(), arguments);
      ASSERT_EQ(onLinux.status, 0);
      EXPECT_EQ(onNode.status, 0);
      EXPECT_EQ(onNode.files.size(), onLinux.files.size());
      EXPECT_EQ(onNode.folders, onLinux.folders);
    }
  }
}

// Node has no rename that refuses to replace: a run's first journal takes its name by a link, so
// one that another run put there meanwhile stays, and this run stops before changing anything.
TEST(OtherBuilds, UnderNodeAJournalPutThereMeanwhileIsNotReplaced) {
  const std::string script = nodeScript();
  if (script.empty()) GTEST_SKIP() << kWithoutNode;
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  TempDir root;
  const fs::path dir = root.path() / "DIR", journal = dir / std::string(kJournalName);
  fs::create_directory(dir);
  writeSet(dir, "2", setFor("2", Damage::kNone));
  const auto before = snapshot(dir);
  // Under --sync the journal, whole under a temporary name, is the first file flushed.
  auto run = startProgramPaused(strace, "node", "fsync",
                                {script, "--sync", dir.string(), "2", "0", "0", "99", "99"});
  std::vector<std::string> written;
  for (const std::string& name : listFolder(dir)) {
    if (name.size() > 2 && name.compare(name.size() - 2, 2, ".j") == 0) written.push_back(name);
  }
  ASSERT_EQ(written.size(), 1u) << "not held still at the journal's flush";
  ASSERT_FALSE(fs::exists(journal));
  const std::string another = "another run's journal";
  writeFile(journal, another);
  const ProcessResult result = run->finish();
  EXPECT_EQ(result.exitStatus, 1) << result.err;
  EXPECT_EQ(result.err, "tazmel: cannot create " + quote(journal.string()) + ": File exists\n");
  ASSERT_TRUE(fs::exists(journal)) << "the other run's journal was replaced";
  EXPECT_EQ(readFile(journal), another);
  auto after = snapshot(dir);
  after.erase(std::string(kJournalName));
  EXPECT_TRUE(after == before) << "the run changed the folder";
}

// Node has no file locks: a folder is locked by a file that names the process holding it.
TEST(OtherBuilds, UnderNodeARunWaitsForALiveHolderAndClearsAGoneOnesLock) {
  const std::string script = nodeScript();
  if (script.empty()) GTEST_SKIP() << kWithoutNode;
  TempDir root;
  const fs::path dir = root.path() / "DIR";
  fs::create_directory(dir);
  writeSet(dir, "2", setFor("2", Damage::kNone));
  const std::vector<std::string> cut = {script, dir.string(), "2", "0", "0", "99", "99"};
  const fs::path lock = dir / ".tazmel-lock";

  // What holds no live run is cleared, and the run goes on at once: a holder that is gone, and
  // what a run killed or stopped by a full disk as it made its lock left, or anything else.
  RunningProgram gone("true", {}, {});
  const std::string gonePid = std::to_string(gone.pid());
  gone.wait();
  ProcessResult result;
  for (const std::string& leftover :
       {gonePid + " ", gonePid + " 12345", std::string(), std::string("abc"), std::string("-1 "),
        std::string("0 "), std::string("99999999999 "), std::to_string(getpid()) + " 1"}) {
    SCOPED_TRACE("a lock that says '" + leftover + "'");
    writeFile(lock, leftover);
    RunningProgram run("node", cut, {});
    const std::optional<ProcessResult> ended = run.waitAtMost(30);
    ASSERT_TRUE(ended.has_value()) << "still waiting";
    EXPECT_EQ(ended->exitStatus, 0) << ended->err;
    EXPECT_EQ(ended->err, "");
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_TRUE(fs::exists(dir / "mapdif2.dif.wfg"));
  }

  // A holder that lives: the run waits, says so, and goes on once the lock is gone.
  fs::remove(dir / "mapdif2.dif.wfg");
  RunningProgram holder("sleep", {"60"}, {});
  writeFile(lock, std::to_string(holder.pid()) + " ");
  RunningProgram waiting("node", cut, {});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Until the line is whole, not as far as the pipe happened to bring it.
  while ((waiting.errSoFar().find("waiting for another run") == std::string::npos ||
          waiting.errSoFar().back() != '\n') &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(waiting.errSoFar(), "tazmel: waiting for another run in " + quote(dir.string()) +
                                    " to finish: process " + std::to_string(holder.pid()) +
                                    " (sleep 60) holds " + quote(lock.string()) + "\n");
  EXPECT_FALSE(fs::exists(dir / "mapdif2.dif.wfg")) << "written while another held the lock";
  fs::remove(lock);
  std::optional<ProcessResult> waited = waiting.waitAtMost(60);
  ASSERT_TRUE(waited.has_value()) << "still waiting once the lock was gone";
  result = *waited;
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_TRUE(fs::exists(dir / "mapdif2.dif.wfg"));
  EXPECT_FALSE(fs::exists(lock));

  // Two runs at once, each with rectangles of its own: both finish, and the copies are one
  // run's whole, as the Linux build's copies for the same rectangles.
  for (int round = 0; round < 3; ++round) {
    RunningProgram first("node", cut, {});
    RunningProgram second("node", {script, dir.string(), "2", "800", "400", "1599", "799"}, {});
    const std::optional<ProcessResult> firstEnded = first.waitAtMost(60);
    const std::optional<ProcessResult> secondEnded = second.waitAtMost(60);
    ASSERT_TRUE(firstEnded && secondEnded)
        << "a run still going after a minute; they said: " << first.errSoFar() << " / "
        << second.errSoFar();
    EXPECT_EQ(firstEnded->exitStatus, 0) << firstEnded->err;
    EXPECT_EQ(secondEnded->exitStatus, 0) << secondEnded->err;
    EXPECT_FALSE(fs::exists(lock));
    std::map<std::string, std::string> copies;
    for (const auto& [name, bytes] : snapshot(dir)) {
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".wfg") == 0) copies[name] = bytes;
      EXPECT_EQ(name.rfind(".tazmel", 0), std::string::npos) << name << " left behind";
    }
    bool matchesOne = false;
    for (const std::vector<std::string>& corners : std::vector<std::vector<std::string>>{
             {"0", "0", "99", "99"}, {"800", "400", "1599", "799"}}) {
      TempDir linux;
      writeSet(linux.path(), "2", setFor("2", Damage::kNone));
      std::vector<std::string> arguments = {linux.str(), "2"};
      arguments.insert(arguments.end(), corners.begin(), corners.end());
      ASSERT_EQ(runTazmel(arguments).exitStatus, 0);
      std::map<std::string, std::string> expected;
      for (const auto& [name, bytes] : snapshot(linux.path())) {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".wfg") == 0)
          expected[name] = bytes;
      }
      matchesOne = matchesOne || copies == expected;
    }
    EXPECT_TRUE(matchesOne) << "the copies are no one run's whole";
  }
}

// A run killed as it set a file aside to remove it: the next run puts the file back, under
// Node too, where a name cannot be given only if it is free and a second link must do.
TEST(OtherBuilds, UnderNodeARemovalThatAKilledRunBeganIsUndoneAsUnderLinux) {
  std::vector<std::pair<std::string, std::vector<std::string>>> builds = {
      {"Linux", {TAZMEL_BINARY}}};
  if (const std::string script = nodeScript(); !script.empty()) {
    builds.push_back({"Node", {"node", script}});
  }
  for (const auto& [name, command] : builds) {
    SCOPED_TRACE(name);
    TempDir dir;
    writeSet(dir.path(), "2", setFor("2", Damage::kNone));
    Journal killed;
    killed.token = "killed00";
    JournalEntry entry = plantedEntry("notes.dat", temporaryName(killed.token, "0"));
    entry.removal = true;
    killed.entries.push_back(entry);
    writeFile(dir.path() / entry.aside, "the user's notes");
    const fs::path journal = dir.path() / std::string(kJournalName);
    writeFile(journal, encodeJournal(killed));
    fs::permissions(journal, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    std::vector<std::string> arguments(command.begin() + 1, command.end());
    arguments.insert(arguments.end(), {dir.str(), "2", "0", "0", "99", "99"});
    const ProcessResult result = runProgram(command[0], arguments);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err,
              "tazmel: warning: undid the unfinished replacement of an interrupted "
              "run in " +
                  quote(dir.str()) + "\n");
    EXPECT_EQ(readFile(dir.path() / "notes.dat"), "the user's notes");
    EXPECT_FALSE(fs::exists(dir.path() / entry.aside));
    EXPECT_FALSE(fs::exists(journal));
  }
}

}  // namespace
}  // namespace tazmel::testing
