// --format json: the same run printed as JSON carries every number of its text form, and
// nothing else reaches standard output.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "patch_generator.h"
#include "run_process.h"

namespace tazmel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A final newline adds no empty line: "a\nb\n" gives two lines, and empty text gives none. Tests
// rely on this when they count lines or take the last one.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The index is that of a capture group, where 0 would be the whole match. stoll throws on a group
// without digits, so callers pass only groups that the pattern fills with \d+.
long long number(const std::smatch& match, std::size_t i) {
  return std::stoll(match[i].str());
}

// The text summary read back, with what main prints around it.
struct TextSummary {
  struct Row {
    std::string name;
    // Entries in, kept, removed, bytes in and bytes out, in the order of the text's columns;
    // expectSameSummary pairs them by position with its list of keys.
    long long numbers[5];
  };
  struct RectangleRow {
    long long numbers[13];  // number, corners in cells, in blocks, the four counts
    bool nothing = false;   // "removes nothing" or "keeps nothing"
  };
  std::vector<Row> rows;
  std::optional<std::string> absent;  // "map" or "sta"
  // Both stay -1 if no line of the text gave them, so a summary that lost that line cannot pass
  // for one that counted zero blocks.
  long long blocksSelected = -1, blocksWithPatches = -1;
  bool keepOnly = false;
  std::vector<RectangleRow> rectangles;
  long long more = 0;
  std::vector<std::pair<std::string, std::string>> wouldReplace;  // file, backup
  std::string undo;
};

// Tries each line whole against the patterns in turn, and the first match decides. Lines that fit
// none are skipped, so a changed wording shows up later as a missing row or a count left at its
// default, not as an error here. Rows and rectangles keep the order of the text, which the
// comparison by index needs.
TextSummary parseText(const std::string& text) {
  static const std::regex row(R"('(.*)'\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+))");
  // Groups 1 to 13 are the numbers in column order, and group 14 is the optional remark at the
  // end, which matches only where a rectangle has no effect.
  static const std::regex rectangle(
      R"(\s*(\d+)  \((\d+), (\d+)\) to \((\d+), (\d+)\)\s+\((\d+), (\d+)\) to \((\d+), (\d+)\))"
      R"(\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)(  (removes|keeps) nothing)?)");
  static const std::regex cut(R"(blocks selected: (\d+), of which (\d+) held patches)");
  static const std::regex kept(
      R"(blocks selected: (\d+), kept alone \(--keep-only\); (\d+) other blocks held patches)");
  static const std::regex absent(R"((map|sta) patches: absent, .*)");
  static const std::regex more(R"(\.\.\. and (\d+) more)");
  static const std::regex replace(R"(would replace '(.*)', keeping the original as '(.*)')");
  TextSummary summary;
  for (const std::string& line : linesOf(text)) {
    std::smatch m;
    if (std::regex_match(line, m, row)) {
      summary.rows.push_back({m[1].str(), {}});
      // Group 1 is the name, so the five numbers are groups 2 to 6.
      for (std::size_t i = 0; i < 5; ++i) summary.rows.back().numbers[i] = number(m, i + 2);
    } else if (std::regex_match(line, m, rectangle)) {
      TextSummary::RectangleRow r;
      for (std::size_t i = 0; i < 13; ++i) r.numbers[i] = number(m, i + 1);
      r.nothing = m[14].matched;
      summary.rectangles.push_back(r);
    } else if (std::regex_match(line, m, cut) || std::regex_match(line, m, kept)) {
      // This second match passes no result object, so the groups found by the condition above stay
      // in m. Both patterns put the selected blocks in group 1 and those with patches in group 2,
      // so the two lines below serve either mode.
      summary.keepOnly = std::regex_match(line, kept);
      summary.blocksSelected = number(m, 1);
      summary.blocksWithPatches = number(m, 2);
    } else if (std::regex_match(line, m, absent)) {
      summary.absent = m[1].str();
    } else if (std::regex_match(line, m, more)) {
      summary.more = number(m, 1);
    } else if (std::regex_match(line, m, replace)) {
      summary.wouldReplace.push_back({m[1].str(), m[2].str()});
    } else if (line.rfind("to undo: ", 0) == 0) {
      summary.undo = line.substr(std::string("to undo: ").size());
    }
  }
  return summary;
}

// Runs tazmel twice, as text and as JSON, and checks that JSON says what the text says.
struct Pair {
  ProcessResult text, asJson;
  json document;
};

// The JSON options go in front of the caller's arguments, which are otherwise the same. Both runs
// work on the same folder, one after the other, so the arguments must not make the first run
// change what the second reads; a real in-place run therefore cannot go through here. The checks
// are EXPECT and not ASSERT because ASSERT needs a function that returns void.
Pair runBoth(const std::vector<std::string>& arguments) {
  Pair pair;
  pair.text = runTazmel(arguments);
  std::vector<std::string> asJson = {"--format", "json"};
  asJson.insert(asJson.end(), arguments.begin(), arguments.end());
  pair.asJson = runTazmel(asJson);
  EXPECT_EQ(pair.asJson.exitStatus, pair.text.exitStatus) << pair.asJson.err;
  // Messages stay text on standard error, the same in both.
  EXPECT_EQ(pair.asJson.err, pair.text.err);
  // With exceptions off, parse returns a discarded value for empty output, and also for output
  // with anything but white space after the document. The check below can then show what was
  // printed.
  pair.document = json::parse(pair.asJson.out, nullptr, false);
  EXPECT_FALSE(pair.document.is_discarded())
      << "not one JSON document: " << pair.asJson.out << pair.asJson.err;
  return pair;
}

// Takes the text form as the reference and looks up each of its values under the key that should
// carry it. The lookups use at(), which throws on a missing key and so fails the test. An ASSERT
// that fails here ends only this function; the calling test goes on.
void expectSameSummary(const TextSummary& text, const json& document, const std::string& label) {
  SCOPED_TRACE(label);
  EXPECT_EQ(document.at("mode"), text.keepOnly ? "keep-only" : "cut");
  const json& files = document.at("files");
  // The sizes must agree before the loop indexes both lists. The next check keeps the loop from
  // passing because there was nothing to compare, as when parseText recognized no row.
  ASSERT_EQ(files.size(), text.rows.size());
  ASSERT_FALSE(text.rows.empty());
  const char* keys[5] = {"entriesIn", "kept", "removed", "bytesIn", "bytesOut"};
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i].at("name"), text.rows[i].name);
    for (std::size_t k = 0; k < 5; ++k) {
      EXPECT_EQ(files[i].at(keys[k]), text.rows[i].numbers[k]) << keys[k];
    }
  }
  // A group missing from the folder is named as a string; with both groups present the key is
  // still there, and null.
  EXPECT_EQ(document.at("absentGroup"), text.absent ? json(*text.absent) : json(nullptr));
  EXPECT_EQ(document.at("blocksSelected"), text.blocksSelected);
  EXPECT_EQ(document.at("blocksRemovedWithPatches"), text.blocksWithPatches);
  const json& rectangles = document.at("rectangles");
  ASSERT_EQ(rectangles.size(), text.rectangles.size());
  // The rectangle's keys depend on the mode: a cut reports mapRemoved, staRemoved and
  // removesNothing, keep-only reports mapKept, staKept and keepsNothing. Asking for the wrong set
  // throws, so the names also check the mode.
  const std::string map = text.keepOnly ? "mapKept" : "mapRemoved";
  const std::string sta = text.keepOnly ? "staKept" : "staRemoved";
  const std::string nothing = text.keepOnly ? "keepsNothing" : "removesNothing";
  for (std::size_t i = 0; i < rectangles.size(); ++i) {
    const json& r = rectangles[i];
    const long long* n = text.rectangles[i].numbers;
    EXPECT_EQ(r.at("number"), n[0]);
    const json& cells = r.at("cells");
    const json& blocks = r.at("blocks");
    // Listed in the order of the text's columns after the rectangle's number, which was compared
    // above. Hence the shift by one in the loop: blocksSelected is numbers[8] here and n[9] in the
    // text row.
    const json numbers[12] = {
        cells.at("startX"),     cells.at("startY"),        cells.at("endX"),  cells.at("endY"),
        blocks.at("startX"),    blocks.at("startY"),       blocks.at("endX"), blocks.at("endY"),
        r.at("blocksSelected"), r.at("blocksWithPatches"), r.at(map),         r.at(sta)};
    for (std::size_t k = 0; k < 12; ++k) EXPECT_EQ(numbers[k], n[k + 1]) << "column " << k + 1;
    EXPECT_EQ(r.at(nothing), text.rectangles[i].nothing);
  }
  EXPECT_EQ(document.at("rectanglesNotShown"), text.more);
  // Listed and unlisted rectangles add up to those given: the case with 23 rectangles must give 23
  // here, however many of them the text shows.
  EXPECT_EQ(document.at("rectanglesGiven"),
            static_cast<long long>(text.rectangles.size()) + text.more);
}

// Problem lines of standard error, "warning: " or "note: " and the rest, against the document's.
void expectSameMessages(const std::string& err, const json& document, const std::string& label) {
  std::vector<std::string> warnings, notes;
  for (const std::string& line : linesOf(err)) {
    // 17 is the length of "tazmel: warning: " and 14 that of "tazmel: note: ", so what remains is
    // the text as the document holds it.
    if (line.rfind("tazmel: warning: ", 0) == 0) warnings.push_back(line.substr(17));
    if (line.rfind("tazmel: note: ", 0) == 0) notes.push_back(line.substr(14));
  }
  std::vector<std::string> jsonWarnings, jsonNotes;
  for (const json& w : document.at("warnings")) jsonWarnings.push_back(w.at("text"));
  for (const json& n : document.at("notes")) jsonNotes.push_back(n.at("text"));
  EXPECT_EQ(jsonWarnings, warnings) << label;
  EXPECT_EQ(jsonNotes, notes) << label;
}

// The tests on this set expect particular problems: the summary test wants exactly two warnings,
// one for each block list, and no errors. Options that cause another warning would break it.
gen::PatchSet generated(std::uint64_t seed) {
  gen::GeneratorOptions o;
  o.mapEntries = 400;
  o.staEntries = 380;
  o.duplicateBlockShare = 0.3;
  o.sharedDataShare = 0.1;
  o.shuffleData = true;
  o.trailingBytes = 2;  // a warning for each block list
  o.seed = seed;
  return gen::generatePatchSet(o);
}

TEST(JsonReport, SummaryCarriesTheNumbersOfTheTextForm) {
  // Column 0 holds the entries, one block per row of 8 cells.
  const std::vector<std::string> rectangles = {"0",  "0",  "7",    "40", "0",    "32",
                                               "15", "95", "4000", "0",  "4100", "7"};
  std::vector<std::string> many;  // more rectangles than the summary lists
  for (int i = 0; i < 23; ++i) {
    // Rectangle i spans cells 0 to 7 across and 8i to 8i + 7 down, which is a single block: the
    // last, for i = 22, runs from (0, 176) to (7, 183).
    for (const int n : {0, 8 * i, 7, 8 * i + 7}) many.push_back(std::to_string(n));
  }
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> rectangles;
  };
  const std::vector<Case> cases = {
      {"a cut, dry", {"-n"}, rectangles},
      {"a cut, verbose", {"-v"}, rectangles},
      {"keep-only, dry", {"-n", "--keep-only"}, rectangles},
      {"more rectangles than are listed", {"-n"}, many},
      {"looking only", {"-n"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a folder of its own, because the case without -n really writes its output and
    // the next case must not find it.
    TempDir dir;
    writeSet(dir.path(), "0", gen::encode(generated(3)));
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {dir.str(), "0"});
    arguments.insert(arguments.end(), c.rectangles.begin(), c.rectangles.end());
    const Pair pair = runBoth(arguments);
    // Without a successful run there is no summary to read, so this stops the test before the
    // comparisons could bury the cause.
    ASSERT_EQ(pair.text.exitStatus, 0) << c.name << ": " << pair.text.err;
    const TextSummary text = parseText(pair.text.out);
    expectSameSummary(text, pair.document, c.name);
    expectSameMessages(pair.asJson.err, pair.document, c.name);
    EXPECT_EQ(pair.document.at("warnings").size(), 2u) << c.name;
    // The map list's warning comes first, ahead of the sta list's, so the order of the files is
    // checked here too.
    EXPECT_EQ(pair.document.at("warnings")[0].at("file"), fileName(dir.str(), "/mapdifl", "0"));
    // This reads only the first option, so a dry case has to list "-n" first.
    EXPECT_EQ(pair.document.at("dryRun"), c.options.front() == "-n") << c.name;
    EXPECT_EQ(pair.document.at("inPlace"), nullptr) << c.name;
    EXPECT_EQ(pair.document.at("errors"), json::array()) << c.name;
  }
}

TEST(JsonReport, OneGroupFoldersListTheirFilesAndTheAbsentGroup) {
  const gen::PatchFileBytes files = gen::encode(generated(5));
  // In the order of kPrefixes, by which the loop below picks the names: the first two are the map
  // group, the last three the sta group.
  const std::vector<std::string> contents = {files.mapList, files.mapData, files.staList,
                                             files.staIndex, files.staData};
  for (const bool mapOnly : {true, false}) {
    TempDir dir;
    for (std::size_t i = 0; i < 5; ++i) {
      // For the map-only folder this takes i = 0 and 1, for the other i = 2 to 4, so one group is
      // whole and the other has no file at all. A group with only some of its files is a different
      // matter and fails the run, as the last test shows.
      if ((i < 2) == mapOnly) writeFile(fileName(dir.str(), kPrefixes[i], "0"), contents[i]);
    }
    const Pair pair = runBoth({"-n", dir.str(), "0", "0", "0", "7", "63"});
    const std::string label = mapOnly ? "map only" : "sta only";
    ASSERT_EQ(pair.text.exitStatus, 0) << label << ": " << pair.text.err;
    const TextSummary text = parseText(pair.text.out);
    ASSERT_EQ(text.absent, std::optional<std::string>(mapOnly ? "sta" : "map")) << label;
    expectSameSummary(text, pair.document, label);
    EXPECT_EQ(pair.document.at("files").size(), mapOnly ? 2u : 3u) << label;
    for (const json& file : pair.document.at("files")) {
      EXPECT_EQ(file.at("group"), mapOnly ? "map" : "sta") << label;
    }
    expectSameMessages(pair.asJson.err, pair.document, label);
    EXPECT_EQ(pair.document.at("notes").size(), 1u) << label;
  }
}

// Looks first and then cuts the same folder for real with the same rectangle. The order matters:
// the dry run must see the untouched set, and its text provides the numbers that the real run is
// held to.
TEST(JsonReport, InPlaceRunsSayWhatWouldBeReplacedAndHowToUndo) {
  TempDir dir;
  const gen::PatchFileBytes files = gen::encode(generated(7));
  writeSet(dir.path(), "0", files);
  // Only this one backup name is taken, yet the suffix expected below is ".bak.1" for all five
  // files: a set shares one suffix, so that a single undo command can name it.
  writeFile(dir.path() / "mapdif0.dif.bak", "taken");
  const auto before = snapshot(dir.path());

  const Pair looked = runBoth({"-n", "-i", dir.str(), "0", "0", "0", "7", "40"});
  ASSERT_EQ(looked.text.exitStatus, 0) << looked.text.err;
  // A dry run must leave the folder exactly as it was, the occupied backup name included.
  EXPECT_TRUE(snapshot(dir.path()) == before);
  const TextSummary text = parseText(looked.text.out);
  expectSameSummary(text, looked.document, "in place, dry");
  const json& inPlace = looked.document.at("inPlace");
  EXPECT_EQ(inPlace.at("backupSuffix"), ".bak.1");
  ASSERT_EQ(text.wouldReplace.size(), 5u);
  ASSERT_EQ(inPlace.at("wouldReplace").size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(inPlace.at("wouldReplace")[i].at("file"), text.wouldReplace[i].first);
    EXPECT_EQ(inPlace.at("wouldReplace")[i].at("backup"), text.wouldReplace[i].second);
  }
  // A dry run says what it would replace and a real one how to undo it; each document carries one
  // of the two keys and not the other.
  EXPECT_FALSE(inPlace.contains("undo"));

  // A real run replaces the inputs: once as JSON, whose undo command is then run.
  const ProcessResult cut =
      runTazmel({"--format", "json", "-v", "-i", dir.str(), "0", "0", "0", "7", "40"});
  ASSERT_EQ(cut.exitStatus, 0) << cut.err;
  // Here parse throws on anything but one document, which ends the test at once.
  const json document = json::parse(cut.out);
  EXPECT_EQ(document.at("dryRun"), false);
  const json& undo = document.at("inPlace").at("undo");
  // The path is absolute although the run got the folder as the test named it, so the command
  // works from another working directory.
  EXPECT_EQ(undo.at("directory"), fs::absolute(dir.path()).string());
  EXPECT_EQ(undo.at("mapid"), "0");
  EXPECT_EQ(undo.at("suffix"), ".bak.1");
  EXPECT_EQ(undo.at("command"),
            "tazmel --restore '" + fs::absolute(dir.path()).string() + "' '0' '.bak.1'");
  EXPECT_FALSE(document.at("inPlace").contains("wouldReplace"));
  // The dry run's text said how many map entries would be kept, and the real run must report the
  // same number.
  EXPECT_EQ(document.at("files")[0].at("kept"), text.rows[0].numbers[1]);
  // Shows that the cut did change the list in place; otherwise the originals found below could be
  // mere copies of an untouched set.
  EXPECT_NE(readFile(fileName(dir.str(), "/mapdifl", "0")), files.mapList);
  // The originals are where the undo command would take them from.
  const std::string suffix = undo.at("suffix");
  const std::string originals[5] = {files.mapList, files.mapData, files.staList, files.staIndex,
                                    files.staData};
  for (std::size_t i = 0; i < 5; ++i) {
    // The suffix goes after the whole file name, so the map list is looked for as its usual name
    // followed by ".bak.1".
    EXPECT_EQ(readFile(fileName(dir.str(), kPrefixes[i], "0") + suffix), originals[i]) << i;
  }
}

// A set with errors, warnings of several kinds, shared data and a partial overlap, checked.
TEST(JsonReport, CheckCarriesEachProblemInPartsAndTheSummarysNumbers) {
  TempDir dir;
  // The three entries of this set are numbers 0 to 2 in each list. What is appended below becomes
  // entries 3 and 4 of the map list and 3 to 5 of the sta list, and the checks further down name
  // them by those numbers.
  gen::PatchFileBytes files = threeEntrySet("0123456789");
  files.mapList += le32(8) + le32(-4);                    // two entries without records: errors
  files.staList += le32(9) + le32(10) + le32(11) + "xy";  // trailing bytes: a warning
  files.staIndex += staRecord(0, 4, 0)                    // the data of entry 0: shared
                    + staRecord(1, 2, 0)                  // some of them: a partial overlap
                    + staRecord(-5, 1, 0);                // an error
  writeSet(dir.path(), "0", files);

  const Pair pair = runBoth({"--check", dir.str(), "0"});
  // Errors make a check exit with 1; the next test has warnings only and expects 0.
  EXPECT_EQ(pair.text.exitStatus, 1);
  const json& d = pair.document;
  std::vector<std::string> errorLines, warningLines;
  std::string staDataLine, countsLine;
  for (const std::string& line : linesOf(pair.text.out)) {
    if (line.rfind("error: ", 0) == 0) errorLines.push_back(line.substr(7));
    if (line.rfind("warning: ", 0) == 0) warningLines.push_back(line.substr(9));
    if (line.rfind("sta data: ", 0) == 0) staDataLine = line;
    // Overwritten by every line, so after the loop it holds the last one, which must be the
    // totals.
    countsLine = line;
  }
  auto texts = [](const json& list) {
    std::vector<std::string> lines;
    for (const json& item : list) lines.push_back(item.at("text"));
    return lines;
  };
  EXPECT_EQ(texts(d.at("errors")), errorLines);
  EXPECT_EQ(texts(d.at("warnings")), warningLines);
  // The totals line is rebuilt from the document. Its fixed plurals fit because both counts are 3
  // here.
  EXPECT_EQ(countsLine, std::to_string(d.at("errorCount").get<long long>()) + " errors, " +
                            std::to_string(d.at("warningCount").get<long long>()) + " warnings");
  // The two map entries without records and the sta entry at position -5.
  EXPECT_EQ(d.at("errorCount"), 3);
  EXPECT_EQ(d.at("warningCount"), 3);  // map block -4, trailing bytes, the overlap

  // Each line's parts: the file, the entry and its block where one entry is at fault.
  const json& overlap = d.at("warnings").back();
  EXPECT_EQ(overlap.at("kind"), "overlappingData");
  EXPECT_EQ(overlap.at("file"), fileName(dir.str(), "/stadifi", "0"));
  // Entry 4 is the second one appended to the sta list, with block 10. Its bytes 1 and 2 lie
  // inside bytes 0 to 3 of entry 0, so it overlaps that entry without sharing the same data.
  EXPECT_EQ(overlap.at("entry"), 4);
  EXPECT_EQ(overlap.at("block"), 10);
  EXPECT_EQ(overlap.at("message"),
            "data at byte 1 (2 bytes) overlap those of entry 0 (block 5) at byte 0 (4 bytes)");
  // The second of three: the warning about the map block comes before it and the overlap after it.
  const json& trailing = d.at("warnings")[1];
  EXPECT_EQ(trailing.at("kind"), "trailingBytes");
  EXPECT_EQ(trailing.at("file"), fileName(dir.str(), "/stadifl", "0"));
  // The stray bytes belong to the file and not to one entry, so these keys are left out
  // altogether, not set to null.
  EXPECT_FALSE(trailing.contains("entry"));
  EXPECT_FALSE(trailing.contains("block"));
  const json& position = d.at("errors").back();
  EXPECT_EQ(position.at("kind"), "dataPosition");
  EXPECT_EQ(position.at("entry"), 5);
  EXPECT_EQ(position.at("block"), 11);
  EXPECT_EQ(position.at("message"), "invalid data position -5");

  const json& sta = d.at("sta");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      staDataLine, m,
      std::regex(R"(sta data: (\d+) bytes in '.*', (\d+) of them pointed at by no entry; (\d+) )"
                 R"((entry shares its|entries share their) data with an earlier entry, (\d+) )"
                 R"(partial overlaps? of data between entries)")))
      << staDataLine;
  EXPECT_EQ(sta.at("data").at("bytes"), number(m, 1));
  EXPECT_EQ(sta.at("data").at("unreferencedBytes"), number(m, 2));
  EXPECT_EQ(sta.at("sharingEntries"), number(m, 3));
  // Group 4 is the choice between the singular and plural wording, so the count of overlaps is
  // group 5.
  EXPECT_EQ(sta.at("partialOverlaps"), number(m, 5));
  // Only entry 3 has exactly the data of entry 0. Entry 4 counts as a partial overlap instead, and
  // entry 5 has no valid position to compare.
  EXPECT_EQ(sta.at("sharingEntries"), 1);
  EXPECT_EQ(sta.at("partialOverlaps"), 1);
  EXPECT_EQ(sta.at("list").at("entries"), 6);
  EXPECT_EQ(sta.at("index").at("records"), 6);
  // Five entries against three records: the difference is the two errors counted above.
  EXPECT_EQ(d.at("map").at("list").at("entries"), 5);
  EXPECT_EQ(d.at("map").at("data").at("records"), 3);
  EXPECT_EQ(d.at("absentGroup"), nullptr);
}

TEST(JsonReport, CheckCountsKindsBeyondTheLinesShown) {
  TempDir dir;
  gen::PatchFileBytes files = threeEntrySet("01234567");
  for (int i = 0; i < 25; ++i) files.mapList += le32(-1 - i);  // no block: 25 warnings
  // One record of 196 bytes for each added entry. Without them the entries would be errors for
  // lack of a record, and the exit status would not be 0.
  files.mapData += std::string(25 * 196, 'r');
  writeSet(dir.path(), "0", files);
  const Pair pair = runBoth({"--check", dir.str(), "0"});
  EXPECT_EQ(pair.text.exitStatus, 0);
  EXPECT_NE(pair.text.out.find("warning: ... and 5 more\n"), std::string::npos) << pair.text.out;
  // The document stops at 20 warnings as the text does, while warningCount gives all 25; the 5
  // left over are those of the "and 5 more" line.
  EXPECT_EQ(pair.document.at("warnings").size(), 20u);
  EXPECT_EQ(pair.document.at("warningCount"), 25);
  // Kinds that did not occur are listed too, with zeros, so every other kind must show 0 in both
  // counts.
  for (const json& kind : pair.document.at("kinds")) {
    const bool outside = kind.at("kind") == "mapBlockOutsideMap";
    EXPECT_EQ(kind.at("count"), outside ? 25 : 0) << kind.dump();
    EXPECT_EQ(kind.at("shown"), outside ? 20 : 0) << kind.dump();
  }
}

// What would stop the real run on the output side: with rectangles the dry run fails as that
// run would, and the document calls it an error; only looking, it is a note.
TEST(JsonReport, ADryRunListsWhatWouldStopTheRealRun) {
  struct Case {
    const char* name;
    std::vector<std::string> rectangles;
    int exitStatus;
    std::string listedUnder;
    std::string prefix;  // of its line on standard error
  };
  const std::vector<Case> cases = {
      {"with a rectangle", {"0", "0", "7", "7"}, 1, "errors", "tazmel: "},
      {"only looking", {}, 0, "notes", "tazmel: note: "},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeSet(dir.path(), "0", gen::encode(generated(11)));
    const std::string copy = fileName(dir.str(), "/mapdif", "0") + ".wfg";
    // A folder stands where an output file's copy has to go. A file cannot be renamed over a
    // folder, whoever runs the test, so this fails even for root, which a read-only folder would
    // not ensure.
    fs::create_directory(copy);
    std::vector<std::string> arguments = {"-n", dir.str(), "0"};
    arguments.insert(arguments.end(), c.rectangles.begin(), c.rectangles.end());
    const Pair pair = runBoth(arguments);
    EXPECT_EQ(pair.asJson.exitStatus, c.exitStatus) << c.name << ": " << pair.asJson.err;
    expectSameSummary(parseText(pair.text.out), pair.document, c.name);
    const std::string problem = "cannot replace '" + copy + "': Is a directory";
    ASSERT_FALSE(pair.asJson.err.empty()) << c.name;
    // The set also causes warnings for its trailing bytes, so the problem is looked for in the
    // last line and not as the only one.
    EXPECT_EQ(linesOf(pair.asJson.err).back(), c.prefix + problem) << c.name;
    for (const std::string key : {"errors", "notes"}) {
      const json& listed = pair.document.at(key);
      // The problem must appear in one list only, so the other has to be present and empty.
      if (key != c.listedUnder) {
        EXPECT_EQ(listed, json::array()) << c.name << ": " << key;
        continue;
      }
      ASSERT_EQ(listed.size(), 1u) << c.name << ": " << key;
      EXPECT_EQ(listed[0].at("message"), problem) << c.name;
      EXPECT_EQ(listed[0].at("text"), problem) << c.name;
    }
  }
}

TEST(JsonReport, AFailedRunPrintsNothingOnStandardOutput) {
  TempDir dir;
  writeSet(dir.path(), "0", gen::encode(generated(9)));
  // The sta group is now incomplete, not absent: two of its three files remain, so the run must
  // fail instead of going on with the map group.
  fs::remove(fileName(dir.str(), "/stadifi", "0"));
  const std::vector<std::vector<std::string>> runs = {
      {"--format", "json", "-n", dir.str(), "0", "0", "0", "7", "7"},
      {"--format", "json", "--check", dir.str(), "0"},
  };
  for (const auto& arguments : runs) {
    const ProcessResult result = runTazmel(arguments);
    EXPECT_EQ(result.exitStatus, 1) << arguments[2];
    EXPECT_EQ(result.out, "") << arguments[2];
    // Just the one error line: the trailing bytes of this set, which give warnings in a successful
    // run, are not mentioned.
    EXPECT_EQ(linesOf(result.err).size(), 1u) << result.err;
    EXPECT_EQ(result.err.rfind("tazmel: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("stadifi0.dif"), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace tazmel::testing
