#include "arguments.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tazmel {
namespace {

struct NumberCase {
  std::string text;
  std::optional<std::int32_t> expected;  // nullopt: refused
};

TEST(ParseInt32, AcceptsOnlyWholeDecimalIntegersInRange) {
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

Result<CommandLine> parse(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "tazmel");
  return parseCommandLine(static_cast<int>(arguments.size()), arguments.data());
}

TEST(ParseCommandLine, KeepsTextsAsTypedAndConvertsTheNumbers) {
  const Result<CommandLine> parsed = parse({"maps/", "01", "+7", " 4095 ", "6143", "-0"});
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  const Request& request = parsed.value().request;
  EXPECT_EQ(parsed.value().action, Action::kRun);
  EXPECT_EQ(request.directory, "maps/");
  EXPECT_EQ(request.mapid, "01");
  EXPECT_EQ(request.MapID, 1);
  EXPECT_EQ(request.StartX, 7);
  EXPECT_EQ(request.StartY, 4095);
  EXPECT_EQ(request.EndX, 6143);
  EXPECT_EQ(request.EndY, 0);
}

TEST(ParseCommandLine, ArgumentCountDecidesBetweenUsageHelpAndVersion) {
  EXPECT_EQ(parse({}).value().action, Action::kUsage);
  EXPECT_EQ(parse({"d", "0", "0", "0", "0"}).value().action, Action::kUsage);
  EXPECT_EQ(parse({"d", "0", "0", "0", "0", "0", "0"}).value().action, Action::kUsage);
  EXPECT_EQ(parse({"--help"}).value().action, Action::kHelp);
  EXPECT_EQ(parse({"-h"}).value().action, Action::kHelp);
  EXPECT_EQ(parse({"--version"}).value().action, Action::kVersion);
  EXPECT_EQ(parse({"--help", "x"}).value().action, Action::kUsage);
}

struct RefusalCase {
  std::vector<const char*> arguments;
  std::string message;
};

TEST(ParseCommandLine, RefusesBadArgumentsNamingThem) {
  const std::vector<RefusalCase> cases = {
      {{"d", "x", "0", "0", "0", "0"}, "invalid mapid 'x'"},
      {{"d", "1 2", "40", "0", "0", "0"}, "invalid mapid '1 2'"},
      {{"d", "0", "7abc", "0", "0", "0"}, "invalid startx '7abc'"},
      {{"d", "0", "0", "0x10", "0", "0"}, "invalid starty '0x10'"},
      {{"d", "0", "0", "0", "", "0"}, "invalid endx ''"},
      {{"d", "0", "0", "0", "0", "2147483648"}, "invalid endy '2147483648'"},
      {{"d", "0", "0", "0", "0", "1\n2"}, "invalid endy '1\\n2'"},
      {{"d", "4", "0", "0", "0", "0"}, "invalid mapid '4': no such map (maps are 0 to 3)"},
      {{"d", "-1", "0", "0", "0", "0"}, "invalid mapid '-1'"},
      {{"d", "0", "6144", "0", "0", "0"},
       "start corner (6144, 0) lies outside map 0, which is 6144 x 4096 cells (x 0 to 6143, y 0 "
       "to 4095)"},
      {{"d", "0", "0", "-1", "0", "0"}, "start corner (0, -1) lies outside map 0"},
      {{"d", "2", "0", "0", "2303", "1600"},
       "end corner (2303, 1600) lies outside map 2, which is 2304 x 1600 cells"},
      {{"d", "3", "0", "0", "-8", "0"}, "end corner (-8, 0) lies outside map 3"},
      {{"d", "3", "2560", "0", "0", "0"}, "start corner (2560, 0) lies outside map 3"},
  };
  for (const RefusalCase& c : cases) {
    const Result<CommandLine> parsed = parse(c.arguments);
    ASSERT_FALSE(parsed.ok()) << c.message;
    EXPECT_EQ(parsed.error().status, ExitStatus::kBadCommandLine);
    EXPECT_EQ(parsed.error().message.rfind(c.message, 0), 0u)
        << "got: " << parsed.error().message << "\nwanted a start of: " << c.message;
  }
}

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

}  // namespace
}  // namespace tazmel
