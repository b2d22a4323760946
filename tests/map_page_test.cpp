// The data that the map page embeds: entries per block, packed; text escaped for a script
// block; the template filled once; and the page written by a run as the picture is.
#include "map_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "colour_scale.h"
#include "fixture.h"
#include "run_process.h"
#include "selection.h"

namespace tazmel::testing {
namespace {

namespace fs = std::filesystem;

// Checks the page at three levels: the packed block counts, the JSON built around them, and the
// finished HTML. The counts are read back by an independent decoder, so packer and reader must
// agree on the format. Pages built in memory are tested for size, escaping and a single filling of
// the template. The last tests run the program on small patch folders and search the written page
// for the expected data, or check that a failed run left the earlier page alone.
constexpr std::size_t kLargestPage = 2 * 1000 * 1000;  // for map 0 with an entry in every block

// A plain reader of the packed counts, as the page's unpackCounts reads them.
std::vector<std::uint32_t> unpack(const std::string& text) {
  const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  std::uint32_t bits = 0;
  int held = 0;
  // Each character adds 6 bits, and a byte is taken off the top once 8 are held. "BQQ=" gives 1,
  // 16, 16: after two characters 12 bits are held and the upper 8 are 5, after the third the next
  // 8 are 4.
  for (const char c : text) {
    if (c == '=') break;
    const std::size_t value = digits.find(c);
    if (value == std::string::npos) throw std::runtime_error("not base64");
    bits = bits << 6 | static_cast<std::uint32_t>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      // Bits already used stay in the variable above the held ones, so the mask is needed to drop
      // them.
      bytes += static_cast<char>(bits >> held & 0xFF);
    }
  }
  std::size_t at = 0;
  // Reads one number of 7 bits per byte, lowest bits first, where a set top bit says that another
  // byte follows. 0x80 0x01 gives 0 + (1 << 7), which is 128.
  const auto next = [&] {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
      if (at >= bytes.size()) throw std::runtime_error("cut short");
      const auto byte = static_cast<unsigned char>(bytes[at++]);
      // 64 bits are needed because an item is twice its count: the largest count gives 2^33 - 2.
      value |= std::uint64_t{byte & 0x7Fu} << shift;
      if ((byte & 0x80) == 0) return value;
    }
  };
  std::vector<std::uint32_t> counts;
  while (at < bytes.size()) {
    const std::uint64_t item = next();
    // The lowest bit tells the two kinds of item apart. An even item is one count, doubled; an odd
    // one holds a run's length, and the count to repeat follows as a plain number. So 8 is a
    // single 4, and 5 then 4 is two 4s.
    if (item % 2 == 0) {
      counts.push_back(static_cast<std::uint32_t>(item / 2));
    } else {
      counts.insert(counts.end(), item / 2, static_cast<std::uint32_t>(next()));
    }
  }
  return counts;
}

TEST(MapPageData, PackedCountsReadBackAsTheCountsPerBlock) {
  constexpr std::uint32_t kMost = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    const char* name;
    std::vector<std::uint32_t> counts;
  };
  std::vector<std::uint32_t> mixed(1000);
  for (std::size_t i = 0; i < mixed.size(); ++i) {
    // Zeros among values below 300 mix counts that take one byte with counts that take two.
    mixed[i] = i % 7 == 0 ? 0 : static_cast<std::uint32_t>(i * i % 300);
  }
  // 57600 is 288 * 200 and 393216 is 768 * 512, the blocks of maps 2 and 0. The byte case
  // straddles the points where an item grows: 63 doubles to 126, which fits in one byte, and 64 to
  // 128, which needs two; 8191 and 8192 do the same for two and three.
  const std::vector<Case> cases = {
      {"none", {}},
      {"all empty", std::vector<std::uint32_t>(57600, 0)},
      {"one entry in every block", std::vector<std::uint32_t>(393216, 1)},
      {"runs of two and three", {4, 4, 0, 0, 0, 9, 9, 9, 9, 1}},
      {"counts of one to five bytes", {63, 64, 127, 128, 8191, 8192, 1u << 20, kMost, kMost}},
      {"mixed", mixed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unpack(packBlockCounts(c.counts)), c.counts) << c.name;
  }
}

MapPageData pageOf(const EntriesPerBlock& entries, std::string directory = "maps") {
  return MapPageData{std::move(directory), "0", blocks[0], entries, {{0, 0, 799, 399}}};
}

// The largest map with one map and one sta entry in every block, in counts that change from
// block to block so that no run shortens them.
TEST(MapPageData, APageOfTheLargestMapWithAnEntryInEveryBlockStaysSmall) {
  EntriesPerBlock entries;
  // The arrays must be sized first, since the loop runs over their length and writes by index.
  entries.prepare(blocks[0]);
  // Neighbours always differ, so there is no run to pack. In the format read above each count can
  // take one byte: 786432 bytes for both groups, or 1048576 characters of base64, which leaves the
  // rest of the limit for the template.
  for (std::size_t i = 0; i < entries.map.size(); ++i) {
    entries.map[i] = 1 + static_cast<std::uint32_t>(i % 2);
    entries.sta[i] = 1 + static_cast<std::uint32_t>(i % 3);
  }
  const std::string page = mapPage(pageOf(entries));
  EXPECT_LE(page.size(), kLargestPage);
  std::cout << "page for map 0 with 1 to 3 entries in every block: " << page.size() << " bytes\n";
}

TEST(MapPageData, TextCannotEndTheScriptBlock) {
  struct Case {
    const char* name;
    std::string text, json;
  };
  const std::vector<Case> cases = {
      {"plain", "maps", "\"maps\""},
      {"a script's end", "a</script><b>&", "\"a\\u003c/script\\u003e\\u003cb\\u003e\\u0026\""},
      {"a comment's start", "<!--", "\"\\u003c!--\""},
      {"quotes and backslashes", "it's \"x\"\\", "\"it's \\\"x\\\"\\\\\""},
      {"control bytes", std::string("a\nb\x01\x7f", 5), "\"a\\u000ab\\u0001\\u007f\""},
      {"UTF-8 kept", "kart\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x97\xBA",
       "\"kart\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x97\xBA\""},
      {"a byte that is not UTF-8", "a\xFFz", "\"a\\ufffdz\""},
      {"a sequence cut short", "a\xE2\x82", "\"a\\ufffd\\ufffd\""},
      {"an overlong form", "\xC0\xAF", "\"\\ufffd\\ufffd\""},
      {"a surrogate", "\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(jsonString(c.text), c.json) << c.name;
    // A replacement in the expected text means that a byte was lost, so the same case also settles
    // what isUtf8 and directoryExact must say.
    const bool exact = c.json.find("\\ufffd") == std::string::npos;
    EXPECT_EQ(isUtf8(c.text), exact) << c.name;
    // A folder named inexactly makes the page warn that its commands cannot name it.
    EXPECT_NE(mapPageJson(pageOf({}, c.text))
                  .find("\"directory\":" + c.json +
                        ",\"directoryExact\":" + (exact ? "true" : "false") + ","),
              std::string::npos)
        << c.name;
  }
}

TEST(MapPage, FillsTheTemplateWithTheDataOnceAndLoadsNothing) {
  EntriesPerBlock entries;
  entries.prepare(blocks[0]);
  entries.map[5] = 3;
  entries.sta[7] = 2;
  // A folder name that contains the closing tag would, if it were copied raw, raise the count of
  // "</script>" below from 2 to 3.
  const MapPageData data = pageOf(entries, "it's </script>");
  const std::string page = mapPage(data);
  const std::string json = mapPageJson(data);
  const std::string open = "<script type=\"application/json\" id=\"map-data\">";
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(page.find(open + json + "</script>"), std::string::npos);
  EXPECT_EQ(page.find("@MAP_DATA@"), std::string::npos);
  // The folder's name appears only escaped: one "</script>" ends the data block, one the code.
  std::size_t ends = 0;
  for (std::size_t at = page.find("</script>"); at != std::string::npos;
       at = page.find("</script>", at + 1)) {
    ++ends;
  }
  EXPECT_EQ(ends, 2u);
  EXPECT_NE(page.find("content=\"default-src 'none';"), std::string::npos);
  // The whole page is searched, so a comment or text in the template that merely mentions a web
  // address fails here too.
  for (const char* remote : {"http:", "https:", "//cdn", "src=\"", "@import", "url("}) {
    EXPECT_EQ(page.find(remote), std::string::npos) << remote;
  }
  // The step table that colours the page is the one that colours the PNG.
  for (const ColourStep& step : colourScale()) {
    // A step whose most is 0 has no upper limit and is written as null.
    EXPECT_NE(json.find("\"least\":" + std::to_string(step.least) + ",\"most\":" +
                        (step.most == 0 ? "null" : std::to_string(step.most)) + ",\"colour\":\"" +
                        hexColour(step.colour) + "\",\"hatch\":\"" + hexColour(step.hatch) + "\""),
              std::string::npos)
        << step.least;
  }
  EXPECT_NE(json.find("\"rectangles\":[[0,0,799,399]]"), std::string::npos);
  EXPECT_NE(json.find("\"columns\":768,\"rows\":512"), std::string::npos);
  EXPECT_NE(json.find("\"directory\":\"it's \\u003c/script\\u003e\",\"directoryExact\":true"),
            std::string::npos);
}

TEST(MapPage, OnlyNamesEndingInHtmlOrHtmAskForIt) {
  for (const char* name : {"map.html", "map.htm", "MAP.HTML", "a/b.Htm", ".html"}) {
    EXPECT_TRUE(isPageName(name)) << name;
  }
  // The ending must be the last one and include its dot: "map.html.png" and "maphtm" both fail.
  for (const char* name : {"map.png", "map", "map.html.png", "html", "map.xhtml2", "maphtm"}) {
    EXPECT_FALSE(isPageName(name)) << name;
  }
}

TEST(MapPage, IsWrittenAsThePictureIs) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* file;
    bool breakInput;
    int exitStatus;
  };
  const std::vector<Case> cases = {
      {"real run", {}, "map.html", false, 0},
      {"dry run", {"--dry-run"}, "map.HTM", false, 0},
      {"failed run", {}, "map.html", true, 1},
      {"failed dry run", {"-n"}, "map.htm", true, 1},
      {"keep-only run", {"--keep-only"}, "map.html", false, 0},
      {"keep-only dry run", {"--keep-only", "-n"}, "map.html", false, 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path maps = dir.path() / "maps";
    fs::create_directory(maps);
    writeSet(maps, "2", threeEntrySet("abcdefgh"));
    // Cutting the data file short makes the set invalid, so the run must fail with status 1, and
    // so must a dry run.
    if (c.breakInput) fs::resize_file(maps / "mapdif2.dif", 100);
    const fs::path page = dir.path() / c.file;
    // Known old content lets the test tell a page that was replaced from one left untouched.
    writeFile(page, "an earlier page");
    // The folder typed relative to the run's own folder, through a link.
    fs::create_directory_symlink(maps, dir.path() / "link");
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(),
                     {"--picture", page.string(), "./link/", "2", "0", "0", "8", "8"});
    ProcessLimits inDir;
    // The relative "./link/" resolves only from this folder.
    inDir.workingDirectory = dir.path();
    const ProcessResult result = runTazmel(arguments, inDir);
    EXPECT_EQ(result.exitStatus, c.exitStatus) << c.name << ": " << result.err;
    const std::string bytes = readFile(page);
    // A failed run must leave the earlier page as it was, so there is no new page to examine.
    if (c.exitStatus != 0) {
      EXPECT_EQ(bytes, "an earlier page") << c.name;
      continue;
    }
    EXPECT_EQ(bytes.rfind("<!DOCTYPE html>", 0), 0u) << c.name;
    // The commands the page offers name the folder from the root, so that they run anywhere.
    EXPECT_NE(bytes.find("\"directory\":" + jsonString(fs::canonical(maps).string()) + ","),
              std::string::npos)
        << c.name;
    EXPECT_NE(bytes.find("\"rectangles\":[[0,0,8,8]]"), std::string::npos) << c.name;
    const bool keepOnly =
        std::find(c.options.begin(), c.options.end(), "--keep-only") != c.options.end();
    EXPECT_NE(bytes.find(std::string("\"keepOnly\":") + (keepOnly ? "true" : "false")),
              std::string::npos)
        << c.name;
  }
}

// A keep-only run removes the entries whose block numbers lie off the map, which the counts per
// block leave out: the page is told how many there are, in either mode.
TEST(MapPage, CountsTheEntriesOffTheMap) {
  TempDir dir;
  const fs::path maps = dir.path() / "maps";
  fs::create_directory(maps);
  gen::PatchFileBytes files = threeEntrySet("abcdefgh");
  // Blocks count from 0, so the block count itself is the first number off the map.
  const std::int32_t pastTheEnd = blockCount(blocks[2]);
  // Here -1 and the number past the end are off the map and 5 is on it; in the sta list only the
  // first of three is off. That gives the 2 and 1 expected below.
  files.mapList = le32(5) + le32(-1) + le32(pastTheEnd);
  files.staList = le32(pastTheEnd + 1000) + le32(6) + le32(6);
  writeSet(maps, "2", files);
  for (const bool keepOnly : {false, true}) {
    const fs::path page = dir.path() / "map.html";
    // The dry run leaves the patch files as they are, so the second pass reads the same set.
    std::vector<std::string> arguments = {
        "--dry-run", "--picture", page.string(), maps.string(), "2", "0", "0", "8", "8"};
    if (keepOnly) arguments.insert(arguments.begin(), "--keep-only");
    const ProcessResult result = runTazmel(arguments);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const std::string bytes = readFile(page);
    // The match runs across both fields, so it also depends on offMap following keepOnly directly
    // in the JSON.
    EXPECT_NE(bytes.find(std::string("\"keepOnly\":") + (keepOnly ? "true" : "false") +
                         ",\"offMap\":{\"map\":2,\"sta\":1}"),
              std::string::npos)
        << keepOnly;
  }
}

}  // namespace
}  // namespace tazmel::testing
