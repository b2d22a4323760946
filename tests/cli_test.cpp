// The command line as a user meets it: a real process, its output and exit status.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "arguments.h"
#include "fixture.h"
#include "patch_generator.h"
#include "run_process.h"

namespace tazmel::testing {
namespace {

// Each test starts tazmel as a process of its own through runTazmel and compares its exit status,
// standard output and standard error with fixed text. A table holds the runs that must end without
// writing a file. Later tests use ProcessLimits to give a run an output that cannot be written,
// too little memory or another working directory. Tests that need maps write a generated set
// first, then compare the copies in the folder with expectedCopies of that same set. Status 2 goes
// with refused arguments, 1 with a run that fails for another reason, 0 with success.
const std::string kUsage =
    "Usage: tazmel [OPTION]... DIRECTORY MAPID STARTX STARTY ENDX ENDY [STARTX STARTY ENDX "
    "ENDY]...\n";
// The help's own, in two lines to fit 80 columns.
const std::string kHelpStart =
    "Usage: tazmel [OPTION]... DIRECTORY MAPID STARTX STARTY ENDX ENDY\n"
    "                          [STARTX STARTY ENDX ENDY]...\n";
// Ends the messages about the form of the command line, such as a wrong count of arguments or an
// unknown or repeated option. Messages about modes that conflict, or a corner off the map, stand
// without it, so each row has to say which of the two it expects.
const std::string kTryHelp = "Try 'tazmel --help' for more information.\n";

// One run and what it must give. The rows are plain data: the test loop fills in the folder and
// does the comparing, so a new case needs only a new row.
struct CliCase {
  // Printed with every failed expectation, as one loop serves all rows and the line number alone
  // would not tell which row failed.
  const char* name;
  std::vector<std::string> arguments;  // "DIR" stands for the test's folder, here and in err
  // 2 for a refusal and for the usage line without arguments, 0 where help or the version was
  // asked for.
  int exitStatus;
  // Left empty, it means that nothing at all may be printed, not that any output will do.
  std::string outStart;  // expected start of standard output
  std::string err;       // expected standard error, whole
};

// The folder holds no maps in any row, so a refusal has to come from the arguments or the regions
// file alone. Where a row breaks several rules, its message also fixes which one is reported:
// "--restore -v --format json" must name --format, not a missing file.
TEST(CommandLineProcess, RefusesOrAnswersWithoutTouchingTheFolder) {
  const std::vector<CliCase> cases = {
      {"no arguments", {}, 2, kUsage, ""},
      // A wrong count of arguments says what is missing or extra, in the words of its mode.
      {"only the folder",
       {"DIR"},
       2,
       "",
       "tazmel: missing MAPID after DIRECTORY and a rectangle (startx starty endx endy)\n" +
           kTryHelp},
      {"five arguments",
       {"DIR", "0", "0", "0", "0"},
       2,
       "",
       "tazmel: a rectangle needs four numbers (startx starty endx endy); got 3 after MAPID\n" +
           kTryHelp},
      {"seven arguments",
       {"DIR", "0", "0", "0", "0", "0", "0"},
       2,
       "",
       "tazmel: a rectangle needs four numbers (startx starty endx endy); got 1 after "
       "rectangle 1\n" +
           kTryHelp},
      {"no rectangle",
       {"DIR", "0"},
       2,
       "",
       "tazmel: missing a rectangle (startx starty endx endy) after MAPID (or --regions FILE)\n" +
           kTryHelp},
      {"a rectangle and a half",
       {"DIR", "0", "0", "0", "0", "0", "0", "0"},
       2,
       "",
       "tazmel: a rectangle needs four numbers (startx starty endx endy); got 2 after "
       "rectangle 1\n" +
           kTryHelp},
      {"an option but too few arguments",
       {"-v", "DIR", "0", "0"},
       2,
       "",
       "tazmel: a rectangle needs four numbers (startx starty endx endy); got 1 after MAPID\n" +
           kTryHelp},
      {"only options",
       {"-v"},
       2,
       "",
       "tazmel: missing DIRECTORY and MAPID and a rectangle (startx starty endx endy)\n" +
           kTryHelp},
      {"a dry run without a map id",
       {"-n", "DIR"},
       2,
       "",
       "tazmel: missing MAPID after DIRECTORY\n" + kTryHelp},
      {"a check without a map id",
       {"--check", "DIR"},
       2,
       "",
       "tazmel: --check takes DIRECTORY MAPID; got 1 argument\n" + kTryHelp},
      {"a restore with too much",
       {"--restore", "DIR", "0", ".bak", "x"},
       2,
       "",
       "tazmel: --restore takes DIRECTORY MAPID [SUFFIX]; got 4 arguments\n" + kTryHelp},
      // Every option that a mode would ignore is refused with it.
      {"check and keep-only",
       {"--check", "--keep-only", "DIR", "0"},
       2,
       "",
       "tazmel: --check cannot go together with --keep-only\n"},
      {"check and blocks",
       {"--check", "--unit", "blocks", "DIR", "0"},
       2,
       "",
       "tazmel: --check cannot go together with --unit\n"},
      {"restore and an output folder",
       {"--restore", "-o", "DIR", "DIR", "0"},
       2,
       "",
       "tazmel: --restore cannot go together with --output-dir\n"},
      {"restore and a picture",
       {"--restore", "--picture", "DIR/p.png", "DIR", "0"},
       2,
       "",
       "tazmel: --restore cannot go together with --picture\n"},
      {"restore and in place",
       {"--restore", "-i", "DIR", "0"},
       2,
       "",
       "tazmel: --restore cannot go together with --in-place\n"},
      {"restore and check",
       {"--restore", "--check", "DIR", "0"},
       2,
       "",
       "tazmel: --check cannot go together with --restore\n"},
      {"restore and json",
       {"--restore", "-v", "--format", "json", "DIR", "0"},
       2,
       "",
       "tazmel: --restore cannot go together with --format\n"},
      {"a dry run that would flush nothing",
       {"-n", "--sync", "DIR", "0"},
       2,
       "",
       "tazmel: --sync does nothing in a dry run without --picture: it writes no other file\n"},
      {"json without a summary",
       {"--format", "json", "DIR", "0", "0", "0", "0", "0"},
       2,
       "",
       "tazmel: --format needs --dry-run or --verbose: only the summary has a format\n"},
      {"a unit without a rectangle",
       {"-n", "--unit", "blocks", "DIR", "0"},
       2,
       "",
       "tazmel: --unit needs a rectangle, on the command line or in a regions file\n"},
      // An option that takes one value refuses a second one rather than let it win.
      {"two pictures",
       {"--picture", "DIR/a.png", "--picture", "DIR/b.png", "DIR", "0", "0", "0", "0", "0"},
       2,
       "",
       "tazmel: option '--picture' given twice, as 'DIR/a.png' and as 'DIR/b.png'\n" + kTryHelp},
      {"two output folders",
       {"-o", "DIR/x", "--output-dir=DIR/y", "DIR", "0", "0", "0", "0", "0"},
       2,
       "",
       "tazmel: option '--output-dir' given twice, as 'DIR/x' and as 'DIR/y'\n" + kTryHelp},
      {"two units",
       {"--unit", "blocks", "--unit", "cells", "-n", "DIR", "0", "0", "0", "0", "0"},
       2,
       "",
       "tazmel: option '--unit' given twice, as 'blocks' and as 'cells'\n" + kTryHelp},
      {"keep-only without a rectangle",
       {"-n", "--keep-only", "DIR", "0"},
       2,
       "",
       "tazmel: --keep-only needs a rectangle, on the command line or in a regions file\n"},
      {"an unknown unit",
       {"--unit", "pixels", "DIR", "0", "0", "0", "0", "0"},
       2,
       "",
       "tazmel: invalid unit 'pixels': expected 'cells' or 'blocks'\n" + kTryHelp},
      {"an unknown format",
       {"-n", "--format", "xml", "DIR", "0"},
       2,
       "",
       "tazmel: invalid format 'xml': expected 'text' or 'json'\n" + kTryHelp},
      {"a block off the map",
       {"--unit", "blocks", "DIR", "2", "0", "0", "288", "10"},
       2,
       "",
       "tazmel: end corner (288, 10) lies outside map 2, which is 288 x 200 blocks (x 0 to 287, "
       "y 0 to 199)\n"},
      {"--help among arguments", {"DIR", "0", "--help"}, 0, kHelpStart, ""},
      {"unknown long option",
       {"--verison"},
       2,
       "",
       "tazmel: unrecognized option '--verison'\n" + kTryHelp},
      {"unknown short option among arguments",
       {"DIR", "0", "0", "0", "0", "0", "-x"},
       2,
       "",
       "tazmel: invalid option -- 'x'\n" + kTryHelp},
      {"missing option argument",
       {"DIR", "0", "0", "0", "0", "0", "--regions"},
       2,
       "",
       "tazmel: option '--regions' requires an argument\n" + kTryHelp},
      {"-1 is a corner, not an option",
       {"DIR", "0", "-1", "0", "0", "0"},
       2,
       "",
       "tazmel: start corner (-1, 0) lies outside map 0, which is 6144 x 4096 cells (x 0 to "
       "6143, y 0 to 4095)\n"},
      {"-2147483649 is a number out of range, not an option",
       {"DIR", "0", "0", "0", "-2147483649", "0"},
       2,
       "",
       "tazmel: invalid endx '-2147483649': expected a decimal integer from -2147483648 to "
       "2147483647\n"},
      {"empty directory",
       {"", "0", "0", "0", "0", "0"},
       2,
       "",
       "tazmel: invalid directory '': an empty name (use '.' for this folder)\n"},
      {"regions file that does not exist",
       {"--regions", "DIR/none.txt", "DIR", "0"},
       2,
       "",
       "tazmel: cannot open 'DIR/none.txt': No such file or directory\n"},
      {"--help", {"--help"}, 0, kHelpStart, ""},
      {"-h", {"-h"}, 0, kHelpStart, ""},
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
      {"in place into another folder",
       {"-i", "-o", "DIR", "DIR", "0", "0", "0", "0", "0"},
       2,
       "",
       "tazmel: --in-place and --output-dir cannot go together: in place, the inputs are "
       "replaced\n"},
      {"check with a rectangle",
       {"--check", "DIR", "0", "0", "0", "0", "0"},
       2,
       "",
       "tazmel: --check takes DIRECTORY MAPID and no rectangle; got 6 arguments\n" + kTryHelp},
      {"check and a dry run",
       {"--check", "-n", "DIR", "0"},
       2,
       "",
       "tazmel: --check cannot go together with --dry-run\n"},
      {"check and sync",
       {"--check", "--sync", "DIR", "0"},
       2,
       "",
       "tazmel: --check cannot go together with --sync\n"},
      // The check always prints its report: -v would ask for nothing.
      {"check and verbose",
       {"--check", "-v", "DIR", "0"},
       2,
       "",
       "tazmel: --check cannot go together with --verbose\n"},
      {"empty output folder",
       {"-o", "", "DIR", "0", "0", "0", "0", "0"},
       2,
       "",
       "tazmel: option '--output-dir' needs a folder name, not ''\nTry 'tazmel --help' for more "
       "information.\n"},
  };
  for (const CliCase& c : cases) {
    // A new folder for each row, so that a file left by one run is not blamed on the next.
    TempDir dir;
    std::vector<std::string> arguments = c.arguments;
    // Takes its text by value, as it edits and returns it, while the rows are const. With the
    // folder /tmp/t, 'DIR/none.txt' becomes '/tmp/t/none.txt'. The search minds case, so the "dir"
    // in --output-dir stays as it is.
    const auto inFolder = [&](std::string text) {
      // "DIRECTORY" in a message is a word, not the folder.
      for (std::size_t at = 0; (at = text.find("DIR", at)) != std::string::npos;) {
        // Nine is the length of "DIRECTORY". Near the end of the text, compare looks only at the
        // characters that are left, so a final "DIR" counts as the folder and nothing is read past
        // the end.
        if (text.compare(at, 9, "DIRECTORY") == 0) {
          at += 9;
          continue;
        }
        text.replace(at, 3, dir.str());
        // Goes on behind the inserted path. Searching from its start again would find a "DIR"
        // inside the path itself and replace it without end.
        at += dir.str().size();
      }
      return text;
    };
    // Replaces inside an argument too, so "--output-dir=DIR/y" and "DIR/p.png" also point into
    // this row's folder.
    for (std::string& argument : arguments) argument = inFolder(argument);
    const ProcessResult result = runTazmel(arguments);
    EXPECT_EQ(result.exitStatus, c.exitStatus) << c.name;
    // A prefix is enough here, since the help text goes on after its first lines. If the output is
    // shorter than expected, substr returns what there is and the comparison fails.
    EXPECT_EQ(result.out.substr(0, c.outStart.size()), c.outStart) << c.name;
    // With an empty outStart the comparison above is true for any output, so emptiness needs a
    // check of its own.
    if (c.outStart.empty()) {
      EXPECT_EQ(result.out, "") << c.name;
    }
    // The expected text goes through the same replacement as the arguments, as messages repeat the
    // names that were typed.
    EXPECT_EQ(result.err, inFolder(c.err)) << c.name;
    // Also covers the rows that name a picture or an output folder: a refused run must not have
    // created them.
    EXPECT_TRUE(listFolder(dir.path()).empty()) << c.name;
  }
}

// Both options do nothing but print, so losing the output is the whole failure. It has to show as
// status 1 and a line on standard error, not pass as success.
TEST(CommandLineProcess, OutputThatCannotBeWrittenIsAFailure) {
  ProcessLimits full;
  full.fullStdout = true;
  for (const char* option : {"--help", "--version"}) {
    const ProcessResult result = runTazmel({option}, full);
    EXPECT_EQ(result.exitStatus, 1) << option;
    EXPECT_EQ(result.err, "tazmel: cannot write to standard output\n") << option;
  }
}

TEST(CommandLineProcess, MemoryRunningOutIsOneLineAndStatusOne) {
  if (TAZMEL_ADDRESS_SANITIZER) GTEST_SKIP() << "the address sanitizer ends the run itself";
  // The most rectangles a run takes need 16 MiB, and 24 while their list last grows: more than
  // the whole run may have here.
  constexpr long long kTooLittle = 20LL << 20;
  TempDir dir;
  std::string lines;
  // Exactly as many rectangles as a run accepts. One more could be refused for the count, and the
  // test would no longer reach the memory limit.
  for (std::size_t i = 0; i < kMaxRectangles; ++i) lines += "0 0 0 0\n";
  writeFile(dir.path() / "cuts.txt", lines);
  ProcessLimits limits;
  limits.maxMemory = kTooLittle;
  // The test makes no folder "maps". Memory has to run out on the regions file, before the folder
  // matters, or the message would be another one.
  const ProcessResult result =
      runTazmel({"--regions", dir.str() + "/cuts.txt", "maps", "0"}, limits);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err, "tazmel: out of memory\n");
}

// The table compares only the start of the output; here the usage line must be all of it.
TEST(CommandLineProcess, UsageLineIsTheWholeOutputWithoutArguments) {
  const ProcessResult result = runTazmel({});
  EXPECT_EQ(result.out, kUsage);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitStatus, 2);
}

// Checks that certain words occur, not the whole text, so the help can be reworded freely as long
// as these stay.
TEST(CommandLineProcess, HelpNamesEveryOptionTheMapSizesAndTheCornerOrder) {
  const ProcessResult result = runTazmel({"--help"});
  ASSERT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
  // The bare "--" is searched with two spaces on either side, as without them any long option
  // would match.
  for (const char* text : {"-n, --dry-run",
                           "-v, --verbose",
                           "--picture FILE",
                           "--regions FILE",
                           "--sync",
                           "-i, --in-place",
                           "-o, --output-dir DIR",
                           "--check",
                           "-h, --help",
                           "--version",
                           "  --  ",
                           "--keep-only",
                           "--unit UNIT",
                           "--restore",
                           "--format FORMAT",
                           "--restore [-n] [-v]",
                           "6144 x 4096 cells",
                           "2304 x 1600 cells",
                           "2560 x 2048 cells",
                           "either order",
                           "standard input"}) {
    EXPECT_NE(result.out.find(text), std::string::npos) << text;
  }
  std::istringstream lines(result.out);
  // getline drops the line end, so the limit is 100 bytes of text in each line.
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 100u) << line;
  }
}

// Writes a small generated set under the names of the given map and returns it, so that the caller
// can work out the expected copies from the same data that is on disk.
gen::PatchSet writeGeneratedSet(const std::filesystem::path& folder, std::int32_t mapId) {
  gen::GeneratorOptions options;
  options.mapId = mapId;
  options.mapEntries = options.staEntries = 300;
  const gen::PatchSet set = gen::generatePatchSet(options);
  writeSet(folder, std::to_string(mapId), gen::encode(set));
  return set;
}

// The five copies, in the order of kPrefixes.
std::vector<std::string> copiesIn(const std::filesystem::path& folder, const std::string& mapid) {
  std::vector<std::string> copies;
  for (const char* prefix : kPrefixes) {
    // A copy has the name of its input with ".wfg" added. The order matters, as callers compare
    // the list with asList(expectedCopies(...)) item by item.
    copies.push_back(readFile(fileName(folder.string(), prefix, mapid) + ".wfg"));
  }
  return copies;
}

// Runs the same arguments twice, without and with "--" in front. Only the second may treat "-x" as
// the folder.
TEST(CommandLineProcess, DoubleDashLetsAFolderStartWithADash) {
  TempDir dir;
  const std::filesystem::path folder = dir.path() / "-x";
  std::filesystem::create_directory(folder);
  const gen::PatchSet set = writeGeneratedSet(folder, 0);
  ProcessLimits inDir;
  // The run starts in the parent folder so that the name can be typed as a bare "-x". A full path
  // would not begin with a dash and would test nothing.
  inDir.workingDirectory = dir.path();

  const auto before = snapshot(folder);
  const ProcessResult asOption = runTazmel({"-x", "0", "0", "0", "0", "0"}, inDir);
  EXPECT_EQ(asOption.exitStatus, 2);
  EXPECT_EQ(asOption.err, "tazmel: invalid option -- 'x'\n" + kTryHelp);
  // The refused run must leave the folder as it was, or the copies compared below could come from
  // it.
  EXPECT_EQ(snapshot(folder), before);

  const ProcessResult asFolder = runTazmel({"--", "-x", "0", "0", "0", "0", "0"}, inDir);
  // Stops here on failure, as the copies read below would not have been written.
  ASSERT_EQ(asFolder.exitStatus, 0) << asFolder.err;
  EXPECT_EQ(asFolder.out, "");
  EXPECT_EQ(asFolder.err, "");
  EXPECT_EQ(copiesIn(folder, "0"), asList(expectedCopies(set, {0})));
}

TEST(CommandLineProcess, MinusZeroIsACornerNotAnOption) {
  TempDir dir;
  const gen::PatchSet set = writeGeneratedSet(dir.path(), 2);
  // The corners read as (0, 0) and (0, 7). Map 2 has 2304 x 1600 cells in 288 x 200 blocks, so a
  // block is 8 cells wide and high. Cell 7 is still in the first one, and the expected list is
  // {0}.
  const ProcessResult result = runTazmel({dir.str(), "2", "-0", "-0", "-00", "+7"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(copiesIn(dir.path(), "2"), asList(expectedCopies(set, {0})));
}

// A folder typed with slashes at its end names its files with one, in the summary as in errors.
TEST(CommandLineProcess, AFolderTypedWithSlashesAtItsEndShowsOneBeforeEachName) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "maps");
  writeGeneratedSet(dir.path() / "maps", 0);
  ProcessLimits inDir;
  inDir.workingDirectory = dir.path();
  for (const std::string typed : {"maps", "maps/", "maps//", "./maps/"}) {
    // Only the slashes at the end are evened out: "maps" and "maps//" both show as "maps/", while
    // the "./" in front stays as typed.
    const std::string shown = (typed[0] == '.' ? "./maps/" : "maps/");
    const ProcessResult summary = runTazmel({"-n", typed, "0"}, inDir);
    ASSERT_EQ(summary.exitStatus, 0) << summary.err;
    const Summary parsed = parseSummary(summary.out);
    // Has to stop the test on a wrong count, because the loop below uses the row's index to read
    // kPrefixes.
    ASSERT_EQ(parsed.rows.size(), 5u) << summary.out;
    for (std::size_t i = 0; i < parsed.rows.size(); ++i) {
      // The + 1 leaves out the first character of the prefix, since the text in front already ends
      // with the slash.
      EXPECT_EQ(parsed.rows[i].name, "'" + shown + std::string(kPrefixes[i] + 1) + "0.dif'")
          << typed;
    }
    // An input in the way of its copy is named the same way.
    std::filesystem::create_directory(dir.path() / "maps" / "stadif0.dif.wfg");
    const ProcessResult refused = runTazmel({typed, "0", "0", "0", "7", "7"}, inDir);
    // Removed before the results are checked, so that the next spelling starts with the same
    // folder and can create the directory again.
    std::filesystem::remove(dir.path() / "maps" / "stadif0.dif.wfg");
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_EQ(refused.err,
              "tazmel: cannot replace '" + shown + "stadif0.dif.wfg': Is a directory\n")
        << typed;
  }
  // The root is nothing but a slash at its end. Its names must keep exactly one, giving "/x" and
  // neither "x" nor "//x". This asks Folder directly, without running the program on the root.
  const Result<Folder> root = Folder::open("/");
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(root.value().displayName("x"), "/x");
}

}  // namespace
}  // namespace tazmel::testing
