#include "summary.h"

#include <gtest/gtest.h>

#include <string>

#include "selection.h"
#include "text.h"

namespace tazmel {
namespace {

TEST(FormatSummary, AlignsTheColumnsToTheWidestEntry) {
  Report report;
  report.mapList = {"m/mapdifl2.dif", 1000000, 999990, 4000003, 3999960};
  report.mapData = {"m/mapdif2.dif", 1000000, 999990, 196000000, 195998040};
  report.staList = {"m/stadifl2.dif", 3, 0, 12, 0};
  report.staIndex = {"m/stadifi2.dif", 3, 0, 36, 0};
  report.staData = {"m/sta\ndif2.dif", 3, 0, 5, 0};
  report.blocksSelected = 57600;
  report.blocksRemovedFrom = BlockSelection(blocks[2]);
  report.blocksRemovedFrom.insert(7);
  report.blocksRemovedFrom.insert(9);
  EXPECT_EQ(formatSummary(report),
            "file               entries in    kept  removed   bytes in  bytes out\n"
            "'m/mapdifl2.dif'      1000000  999990       10    4000003    3999960\n"
            "'m/mapdif2.dif'       1000000  999990       10  196000000  195998040\n"
            "'m/stadifl2.dif'            3       0        3         12          0\n"
            "'m/stadifi2.dif'            3       0        3         36          0\n"
            "'m/sta\\ndif2.dif'           3       0        3          5          0\n"
            "blocks selected: 57600, of which 2 held patches\n");
}

// Folders named outside ASCII, as users name them: the columns stay aligned on a terminal.
TEST(FormatSummary, PadsByTheColumnsATerminalShowsNotByBytes) {
  Report report;
  report.mapList = {"\xEC\xA7\x80\xEB\x8F\x84/mapdifl2.dif", 3, 0, 12, 0};  // two wide
  report.mapData = {"\xD0\xBA\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0/mapdif2.dif", 3, 0, 12, 0};
  report.staList = {"e\xCC\x81/stadifl2.dif", 3, 0, 12, 0};  // a combining accent
  report.staIndex = {"m/stadifi2.dif", 3, 0, 12, 0};
  report.staData = {"m/stadif2.dif", 3, 0, 12, 0};
  report.blocksSelected = 1;
  report.blocksRemovedFrom = BlockSelection(blocks[2]);
  const std::string numbers = "           3     0        3        12          0\n";
  EXPECT_EQ(formatSummary(report),
            "file                 entries in  kept  removed  bytes in  bytes out\n"
            "'\xEC\xA7\x80\xEB\x8F\x84/mapdifl2.dif'" +
                numbers + "'\xD0\xBA\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0/mapdif2.dif'" + numbers +
                "'e\xCC\x81/stadifl2.dif'   " + numbers + "'m/stadifi2.dif'   " + numbers +
                "'m/stadif2.dif'    " + numbers + "blocks selected: 1, of which 0 held patches\n");
}

TEST(DisplayWidth, CountsTheColumnsOfEachCharacter) {
  const struct {
    const char* text;
    std::size_t width;
  } cases[] = {
      {"abc", 3},
      {"\xD0\xBA\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0", 5},  // Cyrillic
      {"\xEC\xA7\x80\xEB\x8F\x84", 4},                  // Hangul
      {"\xE5\x9C\xB0\xE5\x9B\xB3", 4},                  // CJK
      {"\xEF\xBD\x86", 2},                              // a fullwidth letter
      {"\xF0\x9F\x98\x80", 2},                          // an emoji, four bytes
      {"e\xCC\x81", 1},                                 // a combining accent
      {"a\xE2\x80\x8B"
       "b",
       2},              // a zero-width space
      {"\xFF", 1},      // no UTF-8
      {"\xE5\x9C", 2},  // cut short: two bytes shown
      {"\xC0\xAF", 2},  // an overlong form
      {"a\xE0\x80\x80"
       "b",
       5},  // a longer overlong form
      {"a\xED\xA0\x80"
       "b",
       5},  // a surrogate
      {"a\xF8\x80\x80"
       "b",
       5},                       // a lead byte of no length
      {"a\xF4\x90\x80\x80", 5},  // past Unicode
      // The ends of wide ranges: U+9FFF, U+A000 and U+D7A3 are wide, U+D7A4 is not.
      {"\xE9\xBF\xBF", 2},
      {"\xEA\x80\x80", 2},
      {"\xED\x9E\xA3", 2},
      {"\xED\x9E\xA4", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(displayWidth(c.text), c.width) << c.text;
}

}  // namespace
}  // namespace tazmel
