// Regions files as Windows editors save them: Notepad's UTF-8 with a byte order mark,
// PowerShell's UTF-16 of either byte order, and bytes that are no text at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "arguments.h"
#include "fixture.h"

namespace tazmel::testing {
namespace {

// `text` (ASCII and UTF-8) as UTF-16 with its byte order mark.
std::string utf16(const std::u16string& text, bool little) {
  // The mark is U+FEFF in the byte order of the text, so it tells a reader which half of each unit
  // comes first.
  std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
  for (const char16_t unit : text) {
    // Units are split one by one without a look at pairs, so half a pair passes through unchanged.
    // The cases with a lone half rely on this.
    const char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
    bytes += little ? std::string{low, high} : std::string{high, low};
  }
  return bytes;
}

TEST(RegionsText, WhatWindowsEditorsWriteIsReadAsItsTextAndBytesThatAreNoTextAreNamed) {
  const std::vector<Rectangle> two = {{0, 0, 799, 399}, {8, 16, 15, 23}};
  // The last character of the comment lies beyond U+FFFF and takes two units, D83D and DE00, so
  // the good UTF-16 cases also cover a valid pair.
  const std::u16string lines = u"# région ✂ 😀\r\n0 0 799 399\r\n8 16 15 23 # ok\r\n";
  const std::string notText = "tazmel: 'r.txt' is not text: ";
  const std::string advice =
      "; save the regions as UTF-8, or as UTF-16 with a byte order mark (as Notepad's 'UTF-16 LE' "
      "saves it)";
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Rectangle> rectangles;  // when it is read
    std::string error;                  // else
  };
  // Byte numbers in the errors count from 1 and include the mark. In the case of a second half
  // alone, the mark takes 2 bytes and the 9 characters before the bad unit 18, so that unit starts
  // at byte 21. The zero character follows 2 + 16 bytes, hence byte 19.
  const std::vector<Case> cases = {
      {"UTF-8 with its mark",
       "\xEF\xBB\xBF"
       "0 0 799 399\n8 16 15 23\n",
       two, ""},
      {"UTF-8 with its mark before a comment", "\xEF\xBB\xBF# first\n0 0 799 399\n8 16 15 23", two,
       ""},
      {"UTF-8 without a mark, with CRLF", "0 0 799 399\r\n8 16 15 23\r\n", two, ""},
      {"8-bit text of a code page in a comment", "0 0 799 399 # caf\xE9\n8 16 15 23\n", two, ""},
      {"UTF-16, little endian", utf16(lines, true), two, ""},
      {"UTF-16, big endian", utf16(lines, false), two, ""},
      {"nothing but a mark", "\xEF\xBB\xBF", {}, ""},
      {"UTF-16's mark alone", "\xFF\xFE", {}, ""},
      {"an empty file", "", {}, ""},
      {"UTF-16 without its mark",
       std::string("0\0 \0"
                   "0\0",
                   6),
       {},
       notText + "byte 2 is zero" + advice},
      {"a picture",
       std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
       {},
       notText + "byte 9 is zero" + advice},
      {"UTF-16 cut in half a unit",
       utf16(u"0 0 1 1", true) + "\x31",
       {},
       notText + "it ends in half a UTF-16 unit" + advice},
      {"UTF-16 that ends in half a pair",
       utf16(u"0 0 1 1 #\xD83D", true),
       {},
       notText + "it ends in half a UTF-16 pair" + advice},
      {"a pair's second half alone",
       utf16(u"0 0 1 1 #\xDE00", true),
       {},
       notText + "the UTF-16 unit at byte 21 ends a pair that it does not begin" + advice},
      {"a pair's first half before a unit past the second halves",
       std::string("\xFF\xFE\x3D\xD8\x10\xFF", 6),
       {},
       notText + "the UTF-16 unit at byte 5 does not end a pair" + advice},
      {"a pair's first half before a character",
       utf16(u"#\xD83Dx", false),
       {},
       notText + "the UTF-16 unit at byte 7 does not end a pair" + advice},
      {"a zero character in UTF-16",
       utf16(std::u16string(u"0 0 1 1\n") + u'\0', true),
       {},
       notText + "the UTF-16 unit at byte 19 is zero" + advice},
  };
  for (const Case& c : cases) {
    // Reads of 1 and 3 bytes cut through the mark, the units and the pairs, while the largest
    // piece holds any of these texts whole. The result and the byte named in an error must not
    // depend on where a read ends.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 20}) {
      std::vector<Rectangle> rectangles;
      const Status added =
          addRegions(inPieces(c.bytes, piece), "'r.txt'", 2, Unit::kCells, rectangles);
      if (c.error.empty()) {
        ASSERT_TRUE(added.ok()) << c.name << ": " << added.error().message;
        EXPECT_EQ(rectangles, c.rectangles) << c.name << ", reads of " << piece;
      } else {
        ASSERT_FALSE(added.ok()) << c.name;
        // The message from addRegions lacks the program's name, which is put in front here to
        // match the expected line.
        EXPECT_EQ("tazmel: " + added.error().message, c.error) << c.name << ", reads of " << piece;
      }
    }
  }
}

// A line's number and its length limit count the text, not the bytes of its encoding.
TEST(RegionsText, ABadLineOfAUtf16FileIsNamedByItsNumber) {
  const std::string bytes = utf16(u"# one\r\n0 0 799 399\r\n0 0 7\r\n", true);
  std::vector<Rectangle> rectangles;
  // Pieces of 5 bytes are odd in length, so reads end in the middle of a two-byte unit.
  const Status added = addRegions(inPieces(bytes, 5), "'r.txt'", 2, Unit::kCells, rectangles);
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error().message,
            "'r.txt' line 3: expected 4 numbers (startx starty endx endy), found 3");
}

}  // namespace
}  // namespace tazmel::testing
