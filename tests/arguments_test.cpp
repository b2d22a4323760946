/*
 * Checks the command line parser from single numbers up to whole command lines and regions files,
 * mostly by running a table of cases through one loop. Failures come in two forms that the tests
 * keep apart: a bad value is a Result that is not ok, with a status and a message, while an
 * unknown option or a wrong count is an ok Result whose action is kBadOption and whose text is in
 * `problem`. Regions text goes through parseRegions when it is whole and through addRegions when a
 * reader hands it out, the latter appending to the caller's list. The closing tests hold the help
 * text against the option table.
 */
#include "arguments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "help.h"
#include "options.h"
#include "run_process.h"

namespace tazmel {

// Lets a failed comparison show the rectangles.
void PrintTo(const Rectangle& r, std::ostream* out) {
  *out << "(" << r.StartX << ", " << r.StartY << ", " << r.EndX << ", " << r.EndY << ")";
}

namespace {

using testing::inPieces;
using testing::TempDir;

// An optional keeps a refusal apart from the value 0, which several texts give.
struct NumberCase {
  std::string text;
  std::optional<std::int32_t> expected;  // nullopt: refused
};

// White space may stand around the number but not inside it or behind its sign. Leading zeros
// neither switch to octal nor count toward the range: "010" is 10, and a 22-digit text is 42. Each
// bound is tried from both sides, with 2147483647 accepted and 2147483648 refused.
TEST(ParseInt32, AcceptsOnlyWholeDecimalIntegersInRange) {
  // The lowest value is written as -2147483647 - 1 because the literal 2147483648 does not fit a
  // 32-bit int before the minus applies. The text with a zero byte is built with its length, 2, as
  // a plain literal would end at that byte.
  const std::vector<NumberCase> cases = {
      {"0", 0},
      {"+007", 7},
      {"-0", 0},
      {" 12", 12},
      {"12 ", 12},
      {"\t\n\v\f\r12\r\n", 12},
      {"-15", -15},
      {"010", 10},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"0000000000000000000042", 42},
      {"7abc", std::nullopt},
      {"0x10", std::nullopt},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"1 2", std::nullopt},
      {"1,000", std::nullopt},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"--5", std::nullopt},
      {"+-5", std::nullopt},
      {"- 5", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"1e3", std::nullopt},
      {"3.0", std::nullopt},
      {std::string("1\0", 2), std::nullopt},
      {"\xd9\xa3", std::nullopt},  // a non-ASCII digit is not a digit
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(parseInt32(c.text), c.expected) << "text: '" << c.text << "'";
  }
}

// Puts the program name at index 0, as main gets it, so the argument numbers in messages count
// from the folder as argument 1. The array has no null pointer at its end, so the count alone
// marks where it stops. It also ends with this call: the result must not point into it.
Result<CommandLine> parse(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "tazmel");
  return parseCommandLine(static_cast<int>(arguments.size()), arguments.data());
}

// The map id is kept twice, as the text "01" and as the number 1, while the coordinates are kept
// as numbers only: "+7" becomes 7, " 4095 " becomes 4095 and "-0" becomes 0.
TEST(ParseCommandLine, KeepsTextsAsTypedAndConvertsTheNumbers) {
  const Result<CommandLine> parsed = parse({"maps/", "01", "+7", " 4095 ", "6143", "-0"});
  // The text behind << is evaluated only when the assertion fails, so error() is not asked of a
  // good result. The other tests rely on this too.
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  const Request& request = parsed.value().request;
  EXPECT_EQ(parsed.value().action, Action::kRun);
  EXPECT_EQ(request.directory, "maps/");
  EXPECT_EQ(request.mapid, "01");
  EXPECT_EQ(request.MapID, 1);
  // The end corner may lie before the start corner: y goes from 4095 to 0 here, and the parser
  // leaves the corners as typed.
  EXPECT_EQ(request.rectangles, (std::vector<Rectangle>{{7, 4095, 6143, 0}}));
  EXPECT_FALSE(request.dryRun);
  EXPECT_FALSE(request.verbose);
  EXPECT_FALSE(request.sync);
  EXPECT_FALSE(request.picture.has_value());
}

// Help or version wins over a wrong count wherever it stands among the arguments, even bundled as
// in -vh or shortened as in --he. Behind "--" it loses that meaning, and "--help" is then the
// folder's name.
TEST(ParseCommandLine, PositionalCountDecidesUsageAndHelpOrVersionWin) {
  struct ActionCase {
    std::vector<const char*> arguments;
    Action action;
  };
  // A real run takes a folder, a map and four numbers for each rectangle, so 6 positional
  // arguments run while 2, 5, 7 and 9 do not. With -n, --check or --restore the folder and the map
  // are enough, and --restore accepts a backup suffix as a third.
  const std::vector<ActionCase> cases = {
      {{}, Action::kUsage},
      // A wrong count says what is wrong and points to --help.
      {{"d"}, Action::kBadOption},
      {{"d", "0"}, Action::kBadOption},  // a real run needs a rectangle
      {{"d", "0", "0", "0", "0"}, Action::kBadOption},
      {{"d", "0", "0", "0", "0", "0", "0"}, Action::kBadOption},
      {{"d", "0", "0", "0", "0", "0", "0", "0", "0"}, Action::kBadOption},
      {{"-v", "d", "0"}, Action::kBadOption},
      {{"--picture", "p.png", "d", "0"}, Action::kBadOption},
      {{"--check", "d"}, Action::kBadOption},
      {{"--restore", "d"}, Action::kBadOption},
      {{"-n", "d", "0"}, Action::kRun},
      {{"--check", "d", "0"}, Action::kRun},
      {{"--restore", "d", "0"}, Action::kRun},
      {{"--restore", "d", "0", ".bak.2"}, Action::kRun},
      {{"--help"}, Action::kHelp},
      {{"-h"}, Action::kHelp},
      {{"--version"}, Action::kVersion},
      {{"--help", "x"}, Action::kHelp},
      {{"d", "0", "0", "0", "0", "0", "--help"}, Action::kHelp},
      {{"-vh"}, Action::kHelp},
      {{"--he"}, Action::kHelp},
      {{"--version", "--help"}, Action::kVersion},
      {{"--", "--help", "0", "0", "0", "0", "0"}, Action::kRun},
      // Windows' way of asking for help, alone; among other arguments it is a folder's name.
      {{"/?"}, Action::kHelp},
      {{"/?", "0"}, Action::kBadOption},
      {{"/?", "0", "0", "0", "0", "0"}, Action::kRun},
      // Windows' other ways are help there only (its own suite says so): here they are folders.
      {{"/h"}, Action::kBadOption},
      {{"/help"}, Action::kBadOption},
  };
  for (const ActionCase& c : cases) {
    std::string line;
    for (const char* argument : c.arguments) line += std::string(" ") + argument;
    const Result<CommandLine> parsed = parse(c.arguments);
    ASSERT_TRUE(parsed.ok()) << line << ": " << parsed.error().message;
    EXPECT_EQ(parsed.value().action, c.action) << line;
  }
}

// The expectation is a change to a request, not a whole one, so a case states just what its
// options alter. The loop still compares the other fields listed there, and an option that touches
// one of them by mistake fails.
struct OptionCase {
  std::vector<const char*> arguments;
  std::function<void(Request&)> expect;  // changes a default request into the expected one
};

TEST(ParseCommandLine, OptionsMayStandBeforeOrAmongThePositionalArguments) {
  // An option's argument is taken as it stands even when it begins with a dash, as "-5" and
  // "-x.png" do. A dash before a digit makes a number, so "-0" and "-00" are coordinates and
  // options may still follow them. A long name may be cut short while it stays unique, as in
  // --dry.
  const std::vector<OptionCase> cases = {
      {{"-v", "d", "0", "1", "2", "3", "4"}, [](Request& r) { r.verbose = true; }},
      {{"d", "0", "1", "--verbose", "2", "3", "4"}, [](Request& r) { r.verbose = true; }},
      {{"d", "0", "1", "2", "3", "4", "-n"}, [](Request& r) { r.dryRun = true; }},
      {{"d", "0", "1", "2", "3", "4", "--dry"}, [](Request& r) { r.dryRun = true; }},
      {{"-nv", "d", "0", "1", "2", "3", "4"}, [](Request& r) { r.dryRun = r.verbose = true; }},
      {{"d", "--sync", "0", "1", "2", "3", "4"}, [](Request& r) { r.sync = true; }},
      {{"--picture", "map.png", "d", "0", "1", "2", "3", "4"},
       [](Request& r) { r.picture = "map.png"; }},
      {{"d", "0", "--picture=-x.png", "1", "2", "3", "4"},
       [](Request& r) { r.picture = "-x.png"; }},
      {{"--picture", "-5", "d", "0", "1", "2", "3", "4"}, [](Request& r) { r.picture = "-5"; }},
      {{"--dry-run", "--picture", "map.png", "d", "0"},
       [](Request& r) {
         r.dryRun = true;
         r.picture = "map.png";
         // The expected request starts with the rectangle 1 2 3 4, which has to go where the case
         // types a folder and a map alone.
         r.rectangles.clear();
       }},
      {{"-n", "d", "0"},
       [](Request& r) {
         r.dryRun = true;
         r.rectangles.clear();
       }},
      {{"--", "-x", "0", "1", "2", "3", "4"}, [](Request& r) { r.directory = "-x"; }},
      {{"-v", "--", "-x", "0", "1", "2", "3", "4"},
       [](Request& r) {
         r.directory = "-x";
         r.verbose = true;
       }},
      {{"d", "0", "1", "2", "3", "4", "--", "1", "2", "3", "4"},
       [](Request& r) {
         // The numbers behind "--" go on from those before it and make a second rectangle. It
         // equals the first, and both are kept.
         r.rectangles.push_back({1, 2, 3, 4});
       }},
      {{"d", "0", "1", "2", "3", "4", "5", "6", "7", "8"},
       [](Request& r) {
         r.rectangles.push_back({5, 6, 7, 8});
       }},
      {{"d", "0", "-0", "-00", "+1", "-0", "-v"},
       [](Request& r) {
         r.rectangles = {{0, 0, 1, 0}};
         r.verbose = true;
       }},
      // Saying the same thing twice is no conflict.
      {{"-n", "d", "0", "1", "2", "3", "4", "--dry-run"}, [](Request& r) { r.dryRun = true; }},
      {{"--unit", "blocks", "d", "0", "1", "2", "3", "4", "--unit=blocks"},
       [](Request& r) {
         r.unit = Unit::kBlocks;
         // A block is 8 cells wide and high. The start corner becomes the first cell of its block
         // (1 * 8 = 8, 2 * 8 = 16) and the end corner the last cell of its block (3 * 8 + 7 = 31,
         // 4 * 8 + 7 = 39).
         r.rectangles = {{8, 16, 31, 39}};
       }},
      {{"-n", "--format", "json", "d", "0", "1", "2", "3", "4", "--format", "json"},
       [](Request& r) {
         r.dryRun = true;
         r.format = Format::kJson;
       }},
      {{"--picture", "map.png", "d", "0", "1", "2", "3", "4", "--picture", "map.png"},
       [](Request& r) { r.picture = "map.png"; }},
      // A dry run writes its picture, which --sync flushes.
      {{"-n", "--sync", "--picture", "map.png", "d", "0"},
       [](Request& r) {
         r.dryRun = r.sync = true;
         r.picture = "map.png";
         r.rectangles.clear();
       }},
  };
  for (const OptionCase& c : cases) {
    std::string line;
    for (const char* argument : c.arguments) line += std::string(" ") + argument;
    const Result<CommandLine> parsed = parse(c.arguments);
    ASSERT_TRUE(parsed.ok()) << line << ": " << parsed.error().message;
    // An ok result may still be a kBadOption, whose request would say nothing useful, so the
    // action is settled before any field is compared.
    ASSERT_EQ(parsed.value().action, Action::kRun) << line << ": " << parsed.value().problem;
    Request expected;
    expected.directory = "d";
    expected.mapid = "0";
    expected.rectangles = {{1, 2, 3, 4}};
    c.expect(expected);
    const Request& got = parsed.value().request;
    EXPECT_EQ(got.directory, expected.directory) << line;
    EXPECT_EQ(got.mapid, expected.mapid) << line;
    // Every case above names map 0, so the number is compared with a constant while the text goes
    // through `expected`.
    EXPECT_EQ(got.MapID, 0) << line;
    EXPECT_EQ(got.rectangles, expected.rectangles) << line;
    EXPECT_EQ(got.dryRun, expected.dryRun) << line;
    EXPECT_EQ(got.verbose, expected.verbose) << line;
    EXPECT_EQ(got.sync, expected.sync) << line;
    EXPECT_EQ(got.picture, expected.picture) << line;
    EXPECT_EQ(got.unit, expected.unit) << line;
    EXPECT_EQ(got.format, expected.format) << line;
  }
}

// An unknown option is reported even where the positional count is wrong too, as in "--verison"
// alone.
TEST(ParseCommandLine, BadOptionsAreNamedInTheWordsOfGetopt) {
  struct BadOptionCase {
    std::vector<const char*> arguments;
    std::string problem;
  };
  // A long option is quoted with its "=2" as typed, but of the bundle -vx only the letter x is
  // named. "- 5" is no number, since a space follows the dash, and so it reads as an option called
  // ' '. --ver fits both --verbose and --version and is refused rather than guessed. An empty name
  // and "-" are refused as picture files.
  const std::vector<BadOptionCase> cases = {
      {{"--verison"}, "unrecognized option '--verison'"},
      {{"d", "0", "0", "0", "0", "0", "--verison=2"}, "unrecognized option '--verison=2'"},
      {{"-x", "d", "0", "0", "0", "0", "0"}, "invalid option -- 'x'"},
      {{"-vx"}, "invalid option -- 'x'"},
      {{"- 5", "d", "0", "0", "0", "0", "0"}, "invalid option -- ' '"},
      {{"d", "0", "0", "0", "0", "0", "--picture"}, "option '--picture' requires an argument"},
      {{"--regions"}, "option '--regions' requires an argument"},
      {{"--verbose=yes"}, "option '--verbose' doesn't allow an argument"},
      {{"--ver", "d", "0", "0", "0", "0", "0"},
       "option '--ver' is ambiguous; possibilities: '--verbose' '--version'"},
      {{"--picture", "", "d", "0", "0", "0", "0", "0"},
       "option '--picture' needs a file name, not ''"},
      {{"--picture", "-", "d", "0", "0", "0", "0", "0"},
       "option '--picture' needs a file name, not '-'"},
  };
  for (const BadOptionCase& c : cases) {
    const Result<CommandLine> parsed = parse(c.arguments);
    ASSERT_TRUE(parsed.ok()) << c.problem << ": " << parsed.error().message;
    EXPECT_EQ(parsed.value().action, Action::kBadOption) << c.problem;
    EXPECT_EQ(parsed.value().problem, c.problem);
  }
}

// The message is just the start of the one expected, so a case can stop before a tail that another
// case spells out.
struct RefusalCase {
  std::vector<const char*> arguments;
  std::string message;
};

TEST(ParseCommandLine, RefusesBadArgumentsNamingThem) {
  // Corners count from 0, so on map 2, with 2304 x 1600 cells, y = 1600 is the first row outside.
  // Argument numbers count options as well: with -v as argument 7, the second rectangle is
  // arguments 8 to 11. A map id that is no number or overflows gets the same answer as an unknown
  // map, while a coordinate is told the range. A line break inside an argument is shown as \n,
  // which keeps the message on one line.
  const std::vector<RefusalCase> cases = {
      {{"d", "x", "0", "0", "0", "0"}, "invalid mapid 'x': no such map (maps are 0 to 3)"},
      {{"d", "1 2", "40", "0", "0", "0"}, "invalid mapid '1 2': no such map (maps are 0 to 3)"},
      {{"d", "2147483648", "0", "0", "0", "0"},
       "invalid mapid '2147483648': no such map (maps are 0 to 3)"},
      {{"d", "0", "7abc", "0", "0", "0"}, "invalid startx '7abc'"},
      {{"d", "0", "0", "0x10", "0", "0"}, "invalid starty '0x10'"},
      {{"d", "0", "0", "0", "", "0"}, "invalid endx ''"},
      {{"d", "0", "0", "0", "0", "2147483648"}, "invalid endy '2147483648'"},
      {{"d", "0", "-2147483649", "0", "0", "0"},
       "invalid startx '-2147483649': expected a decimal integer from -2147483648 to 2147483647"},
      {{"d", "0", "-5x", "0", "0", "0"}, "invalid startx '-5x'"},
      {{"d", "0", "0", "0", "0", "1\n2"}, "invalid endy '1\\n2'"},
      {{"d", "4", "0", "0", "0", "0"}, "invalid mapid '4': no such map (maps are 0 to 3)"},
      {{"d", "-1", "0", "0", "0", "0"}, "invalid mapid '-1': no such map (maps are 0 to 3)"},
      {{"d", "0", "6144", "0", "0", "0"},
       "start corner (6144, 0) lies outside map 0, which is 6144 x 4096 cells (x 0 to 6143, y 0 "
       "to 4095)"},
      {{"d", "0", "0", "-1", "0", "0"}, "start corner (0, -1) lies outside map 0"},
      {{"d", "2", "0", "0", "2303", "1600"},
       "end corner (2303, 1600) lies outside map 2, which is 2304 x 1600 cells"},
      {{"d", "3", "0", "0", "-8", "0"}, "end corner (-8, 0) lies outside map 3"},
      {{"d", "3", "2560", "0", "0", "0"}, "start corner (2560, 0) lies outside map 3"},
      {{"", "0", "0", "0", "0", "0"}, "invalid directory '': an empty name"},
      {{"--", "", "0", "0", "0", "0", "0"}, "invalid directory ''"},
      // Several rectangles: the message says which.
      {{"d", "2", "0", "0", "7", "7", "8", "8", "x", "15"},
       "invalid endx 'x' (argument 9): expected a decimal integer"},
      {{"d", "2", "0", "0", "7", "7", "-v", "8", "8", "2304", "15"},
       "rectangle 2 (arguments 8 to 11): end corner (2304, 15) lies outside map 2, which is 2304 "
       "x 1600 cells"},
      {{"d", "2", "0", "-1", "7", "7", "8", "8", "9", "9"},
       "rectangle 1 (arguments 3 to 6): start corner (0, -1) lies outside map 2"},
  };
  for (const RefusalCase& c : cases) {
    const Result<CommandLine> parsed = parse(c.arguments);
    ASSERT_FALSE(parsed.ok()) << c.message;
    EXPECT_EQ(parsed.error().status, ExitStatus::kBadCommandLine);
    // rfind with position 0 can match at the very start only, so the result is 0 for a message
    // that begins with the wanted text and npos for any other.
    EXPECT_EQ(parsed.error().message.rfind(c.message, 0), 0u)
        << "got: " << parsed.error().message << "\nwanted a start of: " << c.message;
  }
}

// Two ways of typing a command line that other programs or habits suggest: corners separated
// by commas, and a folder with spaces in its name without quotes. The message says what to type;
// words that name no folder, or corners without commas, get the plain count.
TEST(ParseCommandLine, CornersWithCommasAndAFolderNameInPiecesAreToldHowToType) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "Map Files");
  std::filesystem::create_directory(dir.path() / "My Map Files");
  // Each is the first piece of a folder name: ".../Map" joined to "Files" by a space gives a
  // folder created above. The cases hold bare pointers into these strings, so the strings must
  // outlive the table.
  const std::string map = dir.str() + "/Map", my = dir.str() + "/My";
  const std::string count = "a rectangle needs four numbers (startx starty endx endy); got ";
  const std::string commas = "; separate the numbers with spaces, not commas";
  const std::string quoteIt = " is a folder, but its name came as ";
  struct Case {
    std::vector<const char*> arguments;
    std::string message;  // the whole problem
  };
  // The number after "got" is what is left over after whole rectangles. In ".../Map Files 2 0 0
  // 799 399" the word "Files" stands where the map should, and the five numbers behind it make one
  // rectangle and 1 over. That count is reported for "Rooms", which completes no folder name, but
  // gives way to the advice on quotes for "Files". With "0,0 799,399 1 1" the count is right, so
  // the first number is refused and the hint about commas follows.
  const std::vector<Case> cases = {
      {{"d", "2", "0,0,799,399"}, count + "1 after MAPID" + commas},
      {{"d", "2", "0,", "0,", "799,"}, count + "3 after MAPID" + commas},
      {{"d", "2", "0", "0", "7", "7", "8,8,9,9"}, count + "1 after rectangle 1" + commas},
      {{"d", "2", "0", "0", "799"}, count + "3 after MAPID"},
      {{"d", "2", "0,0", "799,399", "1", "1"},
       "invalid startx '0,0': expected a decimal integer from -2147483648 to 2147483647" + commas},
      {{map.c_str(), "Files", "2", "0", "0", "799", "399"},
       "'" + dir.str() + "/Map Files'" + quoteIt +
           "2 arguments: put a name with spaces in quotes (\"" + dir.str() + "/Map Files\")"},
      {{my.c_str(), "Map", "Files", "2", "0", "0", "799", "399"},
       "'" + dir.str() + "/My Map Files'" + quoteIt + "3 arguments: put a name with spaces in " +
           "quotes (\"" + dir.str() + "/My Map Files\")"},
      // The count is right, but the second word is no map.
      {{map.c_str(), "Files", "2", "0", "0", "799"},
       "'" + dir.str() + "/Map Files'" + quoteIt +
           "2 arguments: put a name with spaces in quotes (\"" + dir.str() + "/Map Files\")"},
      {{"--check", map.c_str(), "Files", "2"},
       "'" + dir.str() + "/Map Files'" + quoteIt +
           "2 arguments: put a name with spaces in quotes (\"" + dir.str() + "/Map Files\")"},
      {{map.c_str(), "Rooms", "2", "0", "0", "799", "399"}, count + "1 after rectangle 1"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const char* argument : c.arguments) line += std::string(" ") + argument;
    const Result<CommandLine> parsed = parse(c.arguments);
    // The text may be in either place: a wrong count is an ok result with a problem, while a bad
    // number or map is an error.
    const std::string problem = parsed.ok() ? parsed.value().problem : parsed.error().message;
    // An ok result must be a kBadOption; without this check a case that was accepted as a run
    // would fail only by its empty or odd text.
    EXPECT_TRUE(!parsed.ok() || parsed.value().action == Action::kBadOption) << line;
    EXPECT_EQ(problem, c.message) << line;
  }

  // A regions file's line is read the same way.
  const Result<std::vector<Rectangle>> regions =
      parseRegions("0 0 7 7\n0,0,799,399\n", "'r.txt'", 2, Unit::kCells);
  ASSERT_FALSE(regions.ok());
  EXPECT_EQ(regions.error().message,
            "'r.txt' line 2: expected 4 numbers (startx starty endx endy), found 1" + commas);
}

// The last cell is one less than the size in each direction: 6143, 4095 on a map of 6144 x 4096
// cells. The cases put it in the start corner, in the end corner and, for map 2, in both, as each
// corner has a check to pass.
TEST(ParseCommandLine, AcceptsTheLastCellOfEveryMap) {
  const std::vector<std::vector<const char*>> lastCells = {
      {"d", "0", "6143", "4095", "0", "0"},
      {"d", "1", "0", "0", "6143", "4095"},
      {"d", "2", "2303", "1599", "2303", "1599"},
      {"d", "3", "2559", "2047", "0", "0"},
  };
  for (const auto& arguments : lastCells) {
    const Result<CommandLine> parsed = parse(arguments);
    EXPECT_TRUE(parsed.ok()) << arguments[1] << ": " << parsed.error().message;
  }
}

TEST(ParseRegions, ReadsFourNumbersALineWithCommentsAndBlankLines) {
  const std::string text =
      "# harbour and the old town\n"
      "0 0 15 15\n"
      "\n"
      "   \t\n"
      "  2303\t1599   2296 1592   # last block\r\n"
      "+8 -0 8 0#no space before the comment\n"
      "#";
  const Result<std::vector<Rectangle>> parsed = parseRegions(text, "'r.txt'", 2);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  EXPECT_EQ(parsed.value(),
            (std::vector<Rectangle>{{0, 0, 15, 15}, {2303, 1599, 2296, 1592}, {8, 0, 8, 0}}));

  // Text without a rectangle is a good result at this level. Whether a run may go ahead with none
  // is decided for the whole command line, as the test of regions files shows.
  for (const char* empty : {"", "\n\n", "# nothing\n"}) {
    const Result<std::vector<Rectangle>> none = parseRegions(empty, "'r.txt'", 0);
    ASSERT_TRUE(none.ok()) << none.error().message;
    EXPECT_TRUE(none.value().empty());
  }
}

TEST(ParseRegions, RefusesABadLineNamingTheFileAndLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0 0 7\n", "'r.txt' line 1: expected 4 numbers (startx starty endx endy), found 3"},
      {"# a\n\n0 0 7 7 7\n",
       "'r.txt' line 3: expected 4 numbers (startx starty endx endy), found 5"},
      {"0 0 7 7\n0,0 0 7 7\n", "'r.txt' line 2: invalid startx '0,0': expected a decimal integer"},
      {"0 0 7 0x7\n", "'r.txt' line 1: invalid endy '0x7'"},
      {"0 0 7 7\n\n\n0 1600 7 7\n",
       "'r.txt' line 4: start corner (0, 1600) lies outside map 2, which is 2304 x 1600 cells"},
      {"0 0 2304 7", "'r.txt' line 1: end corner (2304, 7) lies outside map 2"},
      {"0 0 -1 7", "'r.txt' line 1: end corner (-1, 7) lies outside map 2"},
      {"0 0 7 7\n# a comment, then one too long\n" + std::string(kMaxRegionsLineBytes + 1, '#') +
           "\n0 0 7 7\n",
       "'r.txt' line 3: line longer than 4096 bytes"},
      {"\n\n0 0 7 7 #" + std::string(kMaxRegionsLineBytes - 8, ' '),  // the last, no newline
       "'r.txt' line 3: line longer than 4096 bytes"},
      {std::string(kMaxRegionsLineBytes + 1, ' ') + "\n", "'r.txt' line 1: line longer"},
  };
  for (const auto& [text, message] : cases) {
    const Result<std::vector<Rectangle>> parsed = parseRegions(text, "'r.txt'", 2);
    ASSERT_FALSE(parsed.ok()) << message;
    EXPECT_EQ(parsed.error().status, ExitStatus::kBadCommandLine);
    EXPECT_EQ(parsed.error().message.rfind(message, 0), 0u)
        << "got: " << parsed.error().message << "\nwanted a start of: " << message;
  }
}

TEST(ParseRegions, LinesComeOutWholeWhateverTheReadsAndTheBufferBoundaries) {
  // Lines of many lengths, up to the longest allowed, so that they straddle every boundary of
  // the read buffer; some end in CRLF and the last has no newline.
  const std::vector<std::size_t> lengths = {
      kMaxRegionsLineBytes, 30, kMaxRegionsLineBytes - 1, 1000, 4000, 25, 3333};
  std::string text;
  std::vector<Rectangle> expected;
  // Each rectangle differs from the others, so a line lost, doubled or out of order shows in the
  // comparison. At i = 399 the corners are (399, 199) and (1904, 1200), still on map 2.
  for (std::int32_t i = 0; i < 400; ++i) {
    const Rectangle r{i, i / 2, 2303 - i, 1599 - i};
    std::string line = std::to_string(r.StartX) + " " + std::to_string(r.StartY) + " " +
                       std::to_string(r.EndX) + " " + std::to_string(r.EndY) + " #";
    line.resize(lengths[i % lengths.size()] - (i % 3 == 0 ? 1 : 0), '-');
    if (i % 3 == 0) line += '\r';
    // Every fifth line has a blank line behind it, so empty lines meet the boundaries of the reads
    // too.
    text += line + (i % 5 == 0 ? "\n\n" : "\n");
    expected.push_back(r);
  }
  text.pop_back();
  // Guards the test itself: a short text would cross too few boundaries to prove anything. It
  // comes to 949578 bytes, well over the 524288 asked for.
  ASSERT_GT(text.size(), 8 * 64 * 1024u);

  // Reads of 1 and 7 bytes split numbers and CRLF pairs, 4097 is one more than the longest line,
  // and 1048576 is more than the whole text.
  for (const std::size_t piece :
       {std::size_t{1}, std::size_t{7}, kMaxRegionsLineBytes + 1, std::size_t{1} << 20}) {
    // A new list for each size, as addRegions appends to what it is given.
    std::vector<Rectangle> rectangles;
    const Status added = addRegions(inPieces(text, piece), "'r.txt'", 2, Unit::kCells, rectangles);
    ASSERT_TRUE(added.ok()) << piece << ": " << added.error().message;
    EXPECT_EQ(rectangles, expected) << "reads of " << piece << " bytes";
  }
}

TEST(ParseRegions, StopsReadingAtALineTooLong) {
  // Endless text without a newline; this reader stops a reader that does not stop by itself.
  constexpr std::size_t kFarTooMuch = std::size_t{64} << 20;
  std::size_t handedOut = 0;
  // Fills all the room it is offered and reports no end of input. Past 64 MiB it returns an error
  // with another message, so a parser that reads on fails the last comparison instead of running
  // until memory is gone.
  const ReadSome sevens = [&handedOut](char* into, std::size_t room) -> Result<std::size_t> {
    if (handedOut > kFarTooMuch) return commandLineError("read far past the first line");
    std::fill(into, into + room, '7');
    handedOut += room;
    return room;
  };
  std::vector<Rectangle> rectangles;
  const Status added = addRegions(sevens, "'sevens'", 0, Unit::kCells, rectangles);
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error().status, ExitStatus::kBadCommandLine);
  EXPECT_EQ(added.error().message, "'sevens' line 1: line longer than 4096 bytes");
}

TEST(ParseRegions, RefusesTheRectangleThatCrossesTheLimitCountingThoseBefore) {
  const std::string tooMany =
      "too many rectangles: at most 1048576, counting the command line and every regions file";
  // Those of the command line and of earlier files are already in the list.
  std::vector<Rectangle> rectangles(kMaxRectangles - 1, Rectangle{0, 0, 0, 0});
  // One place is left in the list. The comment line takes none, so the rectangle behind it brings
  // the list to exactly 1048576, which is still allowed.
  ASSERT_TRUE(addRegions(inPieces("# the last that fits\n8 8 8 8\n", 64), "'a.txt'", 0,
                         Unit::kCells, rectangles)
                  .ok());
  ASSERT_EQ(rectangles.size(), kMaxRectangles);
  EXPECT_EQ(rectangles.back(), (Rectangle{8, 8, 8, 8}));

  const Status added = addRegions(inPieces("\n# one more\n16 16 16 16\n", 64), "'b.txt'", 0,
                                  Unit::kCells, rectangles);
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error().status, ExitStatus::kBadCommandLine);
  EXPECT_EQ(added.error().message, "'b.txt' line 3: " + tooMany);
  // The refused rectangle was not appended, so the list never exceeds the limit.
  EXPECT_EQ(rectangles.size(), kMaxRectangles);

  // On the command line alone, the first rectangle past the limit is named.
  std::vector<const char*> arguments = {"d", "0"};
  // Four numbers for each of 1048577 rectangles, one past the limit. The first begins at argument
  // 3, so the last begins at 3 + 4 * 1048576 = 4194307 and ends at 4194310.
  arguments.insert(arguments.end(), (kMaxRectangles + 1) * 4, "0");
  const Result<CommandLine> parsed = parse(arguments);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().status, ExitStatus::kBadCommandLine);
  EXPECT_EQ(parsed.error().message, "rectangle 1048577 (arguments 4194307 to 4194310): " + tooMany);
}

TEST(ParseCommandLine, RegionsFilesAddTheirRectanglesAfterTheCommandLines) {
  testing::TempDir dir;
  // The paths are kept in named strings because the argument lists below hold pointers into them.
  const std::string first = (dir.path() / "first.txt").string();
  const std::string second = (dir.path() / "second.txt").string();
  const std::string empty = (dir.path() / "empty.txt").string();
  testing::writeFile(first, "16 16 23 23\n# comment\n0 0 0 0\n");
  testing::writeFile(second, "8 8 8 8\n");
  testing::writeFile(empty, "# nothing here\n");

  const Result<CommandLine> parsed = parse({"--regions", first.c_str(), "d", "2", "100", "100",
                                            "100", "100", "--regions", second.c_str()});
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  // The rectangle typed on the command line comes first although --regions stands before it. The
  // files follow in the order they were named, each with its own lines in order.
  EXPECT_EQ(
      parsed.value().request.rectangles,
      (std::vector<Rectangle>{{100, 100, 100, 100}, {16, 16, 23, 23}, {0, 0, 0, 0}, {8, 8, 8, 8}}));

  // A regions file supplies the rectangles, so a real run is accepted with just a folder and a
  // map.
  const Result<CommandLine> onlyFile = parse({"--regions", second.c_str(), "d", "2"});
  ASSERT_TRUE(onlyFile.ok()) << onlyFile.error().message;
  EXPECT_EQ(onlyFile.value().request.rectangles, (std::vector<Rectangle>{{8, 8, 8, 8}}));

  // The map id decides which corners lie on the map.
  const std::string wide = (dir.path() / "wide.txt").string();
  testing::writeFile(wide, "6143 4095 0 0\n");
  // The same file is good for map 0, whose last cell it names, and refused for map 2, which ends
  // at (2303, 1599). The id stands behind the option here, so the corners can be judged only once
  // it is known.
  EXPECT_TRUE(parse({"--regions", wide.c_str(), "d", "0"}).ok());
  const Result<CommandLine> offMap2 = parse({"--regions", wide.c_str(), "d", "2"});
  ASSERT_FALSE(offMap2.ok());
  EXPECT_EQ(offMap2.error().message.rfind("'" + wide + "' line 1: start corner (6143, 4095)", 0),
            0u)
      << offMap2.error().message;

  const Result<CommandLine> none = parse({"--regions", empty.c_str(), "d", "2"});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().status, ExitStatus::kBadCommandLine);
  EXPECT_EQ(none.error().message, "no rectangle to remove: the regions file holds none");
  // A dry run needs no rectangle, so the file that stops a real run is accepted here.
  EXPECT_TRUE(parse({"-n", "--regions", empty.c_str(), "d", "2"}).ok());
}

// A folder can be opened like a file and fails only when it is read, hence "cannot read" for it
// and "cannot open" for the missing name. Both keep the status of a bad command line, although the
// cause lies in the file system.
TEST(ParseCommandLine, ARegionsFileThatCannotBeReadIsACommandLineError) {
  testing::TempDir dir;
  const std::string missing = (dir.path() / "missing.txt").string();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {missing, "cannot open '" + missing + "': No such file or directory"},
      {dir.str(), "cannot read '" + dir.str() + "': Is a directory"},
  };
  for (const auto& [name, message] : cases) {
    const Result<CommandLine> parsed = parse({"--regions", name.c_str(), "d", "0"});
    ASSERT_FALSE(parsed.ok()) << name;
    EXPECT_EQ(parsed.error().status, ExitStatus::kBadCommandLine);
    EXPECT_EQ(parsed.error().message, message);
  }
}

}  // namespace
}  // namespace tazmel

namespace tazmel {
namespace {

// The help and the parser come from one table: each option there is both listed and known.
TEST(OptionTable, EveryOptionIsListedInTheHelpAndKnownToTheParser) {
  const std::string help = helpText();
  for (const OptionEntry& entry : optionTable()) {
    // Rebuilds the heading of the option's entry: the short name first if there is one, then the
    // long name, then the argument if it takes one, as in "-n, --dry-run". A null argument and a
    // '\0' short name mean that the option has none.
    std::string form = std::string("--") + entry.longName;
    if (entry.argument != nullptr) form += std::string(" ") + entry.argument;
    if (entry.shortName != '\0') form = std::string("-") + entry.shortName + ", " + form;
    // The two spaces are the indent of an entry, so a mention of the option inside running text
    // with one space before it does not count.
    const std::size_t at = help.find("  " + form);
    ASSERT_NE(at, std::string::npos) << form;
    // Without this look at the next character a name would pass as the beginning of a longer one,
    // "--ver" in "--version" for example. The 2 skips the indent, and at the very end of the text
    // the index still yields '\0', which fails the check.
    const char after = help[at + 2 + form.size()];
    EXPECT_TRUE(after == ' ' || after == '\n') << form;

    std::vector<std::string> spellings = {std::string("--") + entry.longName};
    if (entry.shortName != '\0') spellings.push_back(std::string("-") + entry.shortName);
    for (const std::string& spelling : spellings) {
      std::vector<const char*> arguments = {"tazmel", spelling.c_str()};
      // An option that takes an argument needs some word behind it, or the parser would complain
      // of that first. The option may well refuse "x" as a value, which is no matter here.
      if (entry.argument != nullptr) arguments.push_back("x");
      const Result<CommandLine> parsed =
          parseCommandLine(static_cast<int>(arguments.size()), arguments.data());
      // The command line has no folder and no map, so a complaint is expected for many options.
      // Only the messages that would mean the parser does not know the option, or disagrees with
      // the table about its argument, count as failures.
      const std::string problem = parsed.ok() ? parsed.value().problem : parsed.error().message;
      EXPECT_EQ(problem.find("unrecognized"), std::string::npos) << spelling << ": " << problem;
      EXPECT_EQ(problem.find("invalid option"), std::string::npos) << spelling << ": " << problem;
      EXPECT_EQ(problem.find("requires an argument"), std::string::npos) << spelling;
    }
  }
}

// An 80-column console breaks a longer line mid-word; the wrapping of each option's help must
// keep all of its words, in order.
TEST(OptionTable, TheHelpAndTheGuideFitIn80ColumnsWithEveryWordOfEachOption) {
  for (const auto& [name, text] :
       {std::pair("--help", helpText()), std::pair("the guide", firstStepsGuide())}) {
    std::istringstream lines(text);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
      // Characters, not bytes: a UTF-8 continuation byte begins none.
      const auto characters = std::count_if(line.begin(), line.end(), [](char c) {
        // Continuation bytes have the form 10xxxxxx, so their top two bits give 0x80. For a letter
        // stored as C3 A9, C3 gives 0xC0 and is counted while A9 gives 0x80 and is not: one
        // character.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      });
      EXPECT_LE(characters, 80) << name << ": " << line;
    }
    // An empty text would pass the width check without a single line, so the number of lines is
    // checked as well.
    EXPECT_GT(count, 10) << name;
  }
  std::string words;
  std::istringstream help(helpText());
  // Reading word by word drops the line breaks and indents of the wrapping, and a single space
  // goes back behind each word. A description can then be found as one run of text wherever its
  // lines were broken.
  for (std::string word; help >> word;) words += word + ' ';
  for (const OptionEntry& entry : optionTable()) {
    // The added space makes the last word match whole: "file" would otherwise be found in "files".
    EXPECT_NE(words.find(helpOf(entry) + ' '), std::string::npos) << entry.longName;
  }
}

}  // namespace
}  // namespace tazmel
