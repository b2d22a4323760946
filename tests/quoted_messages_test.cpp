// Every message that the README, the docs and the man page quote is one the tool prints: each
// quoted line is produced here, in a folder named "maps" as in the quotes, and compared whole.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "journal.h"
#include "patch_generator.h"
#include "run_process.h"

namespace tazmel::testing {
namespace {

namespace fs = std::filesystem;

// Keeps the quoted messages and the tool's real output in step. Two readers collect the lines that
// start with the prefix from the markdown pages and the man page, while cases() lists each message
// with the arguments, the files and the exit status that go with it. One test compares the quotes
// with the listed messages in both directions without running the tool; the other two run the
// binary for each case through expectProduced. Rewording a message therefore means changing the
// tool, its case and the pages together.
const std::string kPrefix = "tazmel: ";

// A text shorter than the start simply compares unequal, so short and empty lines need no check of
// their own.
bool startsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// Lines of fenced code blocks and inline code spans (joined across line breaks) that start
// with the tool's prefix.
std::vector<std::string> quotedInMarkdown(const std::string& text) {
  std::vector<std::string> quoted;
  std::string prose;
  bool fenced = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    // Steps over the newline. After a last line without one this lands past the end, which stops
    // the loop.
    at = end + 1;
    // The fence line itself goes neither to the quotes nor to the prose; its backticks would
    // otherwise upset the pairing below.
    if (startsWith(line, "```")) {
      fenced = !fenced;
    } else if (fenced) {
      if (startsWith(line, kPrefix)) quoted.push_back(line);
    } else {
      // The newline becomes one space, so a span broken after "cannot" and continued with "open"
      // reads "cannot open". Indentation of the second line would stay in the text and make the
      // comparison fail.
      prose += line + ' ';
    }
  }
  // Backticks are paired strictly in order: open, close, then the next open after that close. One
  // stray backtick in the prose shifts every pair after it, and a last one without a partner ends
  // the search.
  for (std::size_t open = prose.find('`'); open != std::string::npos;) {
    const std::size_t close = prose.find('`', open + 1);
    if (close == std::string::npos) break;
    const std::string span = prose.substr(open + 1, close - open - 1);
    if (startsWith(span, kPrefix)) quoted.push_back(span);
    open = prose.find('`', close + 1);
  }
  return quoted;
}

// Text lines of a man page that start with the prefix, with roff's "\-" read as "-".
std::vector<std::string> quotedInManPage(const std::string& text) {
  std::vector<std::string> quoted;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    // Erasing only the backslash leaves the dash at the same index, where the search resumes:
    // "\-\-check" becomes "--check". This comes before the prefix test and the comparison, as the
    // tool prints plain dashes.
    for (std::size_t dash = line.find("\\-"); dash != std::string::npos;
         dash = line.find("\\-", dash)) {
      line.erase(dash, 1);
    }
    // Lines are not joined here, so a message in the man page has to stand on a single source line
    // to match.
    if (startsWith(line, kPrefix)) quoted.push_back(line);
  }
  return quoted;
}

// Uses one count for map and sta entries. The cases take 50 for an ordinary set and 2000 where the
// data must be long: 1,999 kept records of 196 bytes make 391,804 bytes.
gen::PatchFileBytes generated(std::int64_t entries) {
  gen::GeneratorOptions options;
  options.mapEntries = options.staEntries = entries;
  return gen::encode(gen::generatePatchSet(options));
}

// One run of the tool and what must come of it. The test that compares quotes reads only the
// message; the tests that run the tool use every field.
struct QuotedCase {
  std::string message;                 // as quoted: the first line of standard error
  std::vector<std::string> arguments;  // run in a folder that holds the patch folder "maps"
  // Called once "maps" exists and is still empty. Files that belong beside it, such as a regions
  // file, are reached through its parent path.
  std::function<void(const fs::path&)> prepare;  // fills "maps"
  int exitStatus;
  // Compared exactly, so it carries its own final newline; empty means that the message is the
  // only line.
  std::string followedBy;   // the rest of standard error
  bool outOfSpace = false;  // needs the in-kernel copy to fail for want of space
};

// Quoted lines that need a run paused or raced against; the tests named here produce each one
// and compare it whole.
const std::set<std::string> kProducedByOtherTests = {
    // Replacement.RunWaitsWhileAFolderItWritesOrReadsIsLockedAndSaysSo
    "tazmel: waiting for another run in 'maps' to finish",
    // FolderLock.AWaitingRunSaysWhichProcessHoldsTheLockAndAZombieHoldsNothing, with a process
    // of its own
    "tazmel: waiting for another run in 'maps' to finish: process 4242 (node tazmel.js -i maps 0 "
    "0 0 99 99) holds 'maps/.tazmel-lock'",
    // Replacement.InputRewrittenDuringTheRunIsRefused
    "tazmel: 'maps/mapdif0.dif' changed while it was read",
    // ExitStatus.ASignalAtAnyStepEndsTheRunUnchangedOrLetsItFinishAsDone
    "tazmel: interrupted",
    "tazmel: warning: asked to stop once the files had changed: they stay",
    // DroppedItems.EveryMapThatCanBeDrawnIsAndEveryOtherIsNamedWithWhatItLacks
    "tazmel: map 2: stadif2.dif is missing",
};

// Builds the whole table anew on each call, but touches no files: the preparations run only when
// expectProduced calls them. The lambdas capture helpers by value because they are called after
// this function has returned.
std::vector<QuotedCase> cases() {
  const std::vector<std::string> blockZero = {"maps", "0", "0", "0", "0", "0"};  // of map 0
  const auto nothing = [](const fs::path&) {};
  const auto validSet = [](const fs::path& maps) { writeSet(maps, "0", generated(50)); };
  const auto regions = [](std::string text) {
    return [text](const fs::path& maps) { writeFile(maps.parent_path() / "cuts.txt", text); };
  };
  const std::string badNumber = ": expected a decimal integer from -2147483648 to 2147483647";
  return {
      {"tazmel: invalid startx '7abc'" + badNumber,
       {"maps", "0", "7abc", "0", "0", "0"},
       nothing,
       2,
       ""},
      {"tazmel: invalid mapid '4': no such map (maps are 0 to 3)",
       {"maps", "4", "0", "0", "0", "0"},
       nothing,
       2,
       ""},
      {"tazmel: end corner (15, 1600) lies outside map 2, which is 2304 x 1600 cells (x 0 to "
       "2303, y 0 to 1599)",
       {"maps", "2", "0", "0", "15", "1600"},
       nothing,
       2,
       ""},
      {"tazmel: rectangle 2 (arguments 7 to 10): end corner (2304, 15) lies outside map 2, which "
       "is 2304 x 1600 cells (x 0 to 2303, y 0 to 1599)",
       {"maps", "2", "0", "0", "15", "15", "0", "0", "2304", "15"},
       nothing,
       2,
       ""},
      {"tazmel: unrecognized option '--verison'",
       {"--verison", "maps", "0", "0", "0", "0", "0"},
       nothing,
       2,
       "Try 'tazmel --help' for more information.\n"},
      {"tazmel: a rectangle needs four numbers (startx starty endx endy); got 3 after MAPID",
       {"maps", "0", "0", "0", "0"},
       nothing,
       2,
       "Try 'tazmel --help' for more information.\n"},
      {"tazmel: --check takes DIRECTORY MAPID; got 1 argument",
       {"--check", "maps"},
       nothing,
       2,
       "Try 'tazmel --help' for more information.\n"},
      {"tazmel: --check cannot go together with --verbose",
       {"--check", "-v", "maps", "0"},
       nothing,
       2,
       ""},
      {"tazmel: invalid directory '': an empty name (use '.' for this folder)",
       {"", "0", "0", "0", "0", "0"},
       nothing,
       2,
       ""},
      {"tazmel: cannot open 'cuts.txt': No such file or directory",
       {"--regions", "cuts.txt", "maps", "0"},
       nothing,
       2,
       ""},
      {"tazmel: 'cuts.txt' line 4: invalid endy '7x'" + badNumber,
       {"--regions", "cuts.txt", "maps", "0"},
       regions("# the harbour\n0 0 7 7\n\n0 0 7 7x\n"),
       2,
       ""},
      {"tazmel: 'cuts.txt' line 3: expected 4 numbers (startx starty endx endy), found 3",
       {"--regions", "cuts.txt", "maps", "0"},
       regions("# the harbour\n0 0 7 7\n0 0 7\n"),
       2,
       ""},
      {"tazmel: 'r.txt' is not text: byte 9 is zero; save the regions as UTF-8, or as UTF-16 with "
       "a byte order mark (as Notepad's 'UTF-16 LE' saves it)",
       {"--regions", "r.txt", "maps", "0"},
       [](const fs::path& maps) {
         // The length is given because the literal holds zero bytes, at which a plain C string
         // would end. Eight bytes come before the first zero, so it is byte 9 counted from 1.
         writeFile(maps.parent_path() / "r.txt", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
       },
       2,
       ""},
      {"tazmel: 'cuts.txt' line 3: line longer than 4096 bytes",
       {"--regions", "cuts.txt", "maps", "0"},
       regions("# the harbour\n0 0 7 7\n0 0 7 7 # " + std::string(4096, '-') + "\n"),
       2,
       ""},
      {"tazmel: cannot open 'maps/stadif0.dif': No such file or directory", blockZero,
       [validSet](const fs::path& maps) {
         validSet(maps);
         // Only one of the three sta files goes, which is an error. With all three absent, as in a
         // later case, the tool prints a note and exits with 0.
         fs::remove(maps / "stadif0.dif");
       },
       1, ""},
      {"tazmel: cannot replace 'out/mapdifl0.dif': it is the input 'maps/mapdifl0.dif' itself",
       {"-o", "out", "maps", "0", "0", "0", "0", "0"},
       [](const fs::path& maps) {
         // The inputs are links to the files of the output folder.
         const fs::path out = maps.parent_path() / "out";
         fs::create_directory(out);
         writeSet(out, "0", generated(50));
         for (const auto& entry : fs::directory_iterator(out)) {
           // A relative link target is resolved from the folder that holds the link, here "maps",
           // hence the "..". Writing to "out" would then overwrite the very file being read.
           fs::create_symlink(fs::path("..") / "out" / entry.path().filename(),
                              maps / entry.path().filename());
         }
       },
       1,
       ""},
      {"tazmel: cannot replace 'maps/mapdif0.dif.wfg': Is a directory", blockZero,
       [validSet](const fs::path& maps) {
         validSet(maps);
         // A folder takes the name that the new file should get, so the file cannot be moved into
         // place.
         fs::create_directory(maps / "mapdif0.dif.wfg");
       },
       1, ""},
      {"tazmel: cannot copy from 'maps/mapdif0.dif' to 'maps/mapdif0.dif.wfg': No space left on "
       "device",
       blockZero,
       // 1,999 kept records in a row: one run, long enough to be copied by the kernel.
       [](const fs::path& maps) { writeSet(maps, "0", generated(2000)); }, 1, "", true},
      // In place the new file has the input's name: it is named once.
      {"tazmel: cannot write 'maps/mapdif0.dif': No space left on device",
       {"-i", "maps", "0", "0", "0", "0", "0"},
       [](const fs::path& maps) { writeSet(maps, "0", generated(2000)); },
       1,
       "",
       true},
      {"tazmel: 'maps/mapdif0.dif': entry 41 (block 200): no whole 196-byte record at byte 8036 "
       "(the file has 8000 bytes)",
       blockZero,
       [](const fs::path& maps) {
         // Entries 0 to 39 fit in the 8000 bytes; entry 40 does not, but is removed.
         gen::PatchFileBytes files;
         // Records are 196 bytes, one for each list entry. Forty of them take 7840 of the 8000
         // bytes; entry 41 would start at 41 x 196 = 8036. Blocks 1000 to 1039 lie outside the
         // rectangle, while entry 40 is block 0, which the run removes, so entry 41 is the first
         // one whose missing data matters.
         for (std::int32_t k = 0; k < 40; ++k) files.mapList += le32(1000 + k);
         files.mapList += le32(0) + le32(200);
         files.mapData = std::string(8000, 'm');
         writeSet(maps, "0", files);
       },
       1, ""},
      {"tazmel: 'maps/stadifi0.dif': entry 7 (block 3): 90 bytes of data at byte 5000 reach past "
       "the end of 'maps/stadif0.dif' (5010 bytes)",
       blockZero,
       [](const fs::path& maps) {
         gen::PatchFileBytes files;
         // Seven entries without data come first, so that the faulty one is entry 7 counted from
         // 0. The list and the index must grow together, one record for each block number.
         for (std::int32_t k = 0; k < 7; ++k) {
           files.staList += le32(10 + k);
           files.staIndex += staRecord(-1, 0, k);
         }
         files.staList += le32(3);
         // 5000 + 90 = 5090, which is 80 bytes past the end of the 5010 bytes of data.
         files.staIndex += staRecord(5000, 90, 7);
         files.staData = std::string(5010, 's');
         writeSet(maps, "0", files);
       },
       1, ""},
      {"tazmel: cannot restore 'maps/mapdifl2.dif': it is not the cut that an in-place run left "
       "there (it was changed or put there since), so nothing was restored; move it elsewhere to "
       "keep it, then run the restore again",
       {"--restore", "maps", "2"},
       [](const fs::path& maps) {
         writeSet(maps, "2", generated(50));
         // A real in-place run has to come first, or there would be no cut to restore from. A
         // failed ASSERT here ends only this lambda; expectProduced still runs the tool and
         // reports the mismatch.
         ASSERT_EQ(runTazmel({"-i", maps.string(), "2", "0", "0", "0", "0"}).exitStatus, 0);
         // The temporary stream closes at the end of the statement, so the added bytes are in the
         // file before the tool looks at it.
         std::ofstream(maps / "mapdifl2.dif", std::ios::binary | std::ios::app) << "edit";
       },
       1,
       ""},
      // The originals put back with a later set present: every one of them is in the way.
      {"tazmel: cannot restore: 5 files are in the way, so nothing was restored: "
       "'maps/mapdifl2.dif', 'maps/mapdif2.dif', 'maps/stadifl2.dif', 'maps/stadifi2.dif' and "
       "'maps/stadif2.dif' are not the cuts that an in-place run left there (they were changed "
       "or put there since); move them elsewhere to keep them, then run the restore again",
       {"--restore", "maps", "2"},
       [](const fs::path& maps) {
         writeSet(maps, "2", generated(50));
         // Two runs are needed: after ".bak" is restored by name, the set of the second run is
         // still there. The plain restore then finds the originals where it expects that run's
         // cuts.
         for (const char* x : {"0", "8"}) {
           ASSERT_EQ(runTazmel({"-i", maps.string(), "2", x, "0", x, "0"}).exitStatus, 0);
         }
         ASSERT_EQ(runTazmel({"--restore", maps.string(), "2", ".bak"}).exitStatus, 0);
       },
       1,
       ""},
      {"tazmel: warning: 'maps/mapdifl0.dif': ignored 2 trailing bytes after the last whole "
       "4-byte entry",
       blockZero,
       [](const fs::path& maps) {
         gen::PatchFileBytes files = generated(50);
         // 50 entries of 4 bytes make 200 bytes, and these two make 202, half an entry too many.
         // Neither byte is zero, because appending a C string stops at the first zero.
         files.mapList += "\x01\x02";
         writeSet(maps, "0", files);
       },
       0, ""},
      {"tazmel: note: an interrupted run left an unfinished replacement in 'maps'; a run "
       "without --dry-run finishes or undoes it",
       {"-n", "maps", "0"},
       [validSet](const fs::path& maps) {
         validSet(maps);
         // A journal without entries is enough for the note, since the dry run only reports what
         // it finds.
         Journal journal;
         journal.token = "killed00";
         writeFile(maps / std::string(kJournalName), encodeJournal(journal));
       },
       0,
       ""},
      {"tazmel: note: no sta patches in 'maps' (stadifl0.dif, stadifi0.dif and stadif0.dif are "
       "absent); only the map patches were filtered",
       blockZero,
       [](const fs::path& maps) {
         gen::PatchFileBytes files = generated(50);
         writeSet(maps, "0", files);
         // The data and index files go together with the list, so the set counts as having no sta
         // patches instead of an incomplete one.
         for (const char* prefix : {"/stadifl", "/stadifi", "/stadif"}) {
           fs::remove(fileName(maps.string(), prefix, "0"));
         }
       },
       0, ""},
      {"tazmel: no patch files of map '0' in 'maps'", blockZero, nothing, 1, ""},
      {"tazmel: no patch files of map '0' in 'maps'; found 'MAPDIF0.DIF' and 4 more that differ "
       "only in case: rename them to lower case",
       blockZero,
       [](const fs::path& maps) {
         writeSet(maps, "0", generated(50));
         for (const std::string& name : inputNames()) {
           std::string upper = name;
           // The cast to unsigned char is required: toupper is undefined for negative values other
           // than EOF, and a plain char may be negative.
           for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
           fs::rename(maps / name, maps / upper);
         }
       },
       1, ""},
      {"tazmel: warning: undid the unfinished replacement of an interrupted run in 'maps'",
       blockZero,
       [validSet](const fs::path& maps) {
         // What a run killed while writing its copies under temporary names leaves.
         validSet(maps);
         Journal journal;
         journal.token = "killed00";
         // The entry ties the name the file was to get to the temporary copy written below, whose
         // name carries the journal's token. The run clears this up first and then does its own
         // work, hence a warning and exit status 0.
         journal.entries.push_back(plantedEntry("mapdifl0.dif.wfg", ".tazmel-killed00.0"));
         writeFile(maps / ".tazmel-killed00.0", "half a copy");
         writeFile(maps / std::string(kJournalName), encodeJournal(journal));
       },
       0, ""},
  };
}

// Out of space is the one case not met on an ordinary machine: strace makes the kernel copy
// fail with ENOSPC. A real full file system gives the same line.
std::vector<std::string> outOfSpaceRunner() {
  // Tries strace on a trivial program, as it may be absent or not allowed to trace. An empty
  // result tells the caller to skip. Otherwise the result is a command prefix for the tool; "-qq"
  // and the output to /dev/null keep strace's own text out of standard error, which is compared
  // whole.
  if (runProgram("strace", {"-qq", "-o", "/dev/null", "true"}).exitStatus != 0) return {};
  // The leak checker of a sanitizer build cannot run under a tracer.
  return {"strace",
          "-f",
          "-qq",
          "-o",
          "/dev/null",
          "-e",
          "trace=copy_file_range",
          "-e",
          "inject=copy_file_range:error=ENOSPC",
          "-E",
          "ASAN_OPTIONS=detect_leaks=0"};
}

// Gives each case a new folder, so nothing left by one case can change the outcome of another.
// Standard output is not checked.
void expectProduced(const QuotedCase& c, const std::vector<std::string>& wrapper = {}) {
  TempDir dir;
  const fs::path maps = dir.path() / "maps";
  fs::create_directory(maps);
  c.prepare(maps);
  ProcessLimits limits;
  limits.wrapper = wrapper;
  // Running in the parent of "maps" lets the arguments and the messages use the short relative
  // names seen in the quotes.
  limits.workingDirectory = dir.path();
  const ProcessResult result = runProgram(TAZMEL_BINARY, c.arguments, limits);
  EXPECT_EQ(result.exitStatus, c.exitStatus) << c.message;
  EXPECT_EQ(result.err, c.message + "\n" + c.followedBy);
}

TEST(QuotedMessages, EveryQuoteHasACaseAndEveryCaseIsQuoted) {
  std::vector<std::string> quoted;
  for (const fs::path& page : markdownPages(TAZMEL_SOURCE_DIR)) {
    for (const std::string& line : quotedInMarkdown(readFile(page))) quoted.push_back(line);
  }
  for (const std::string& line :
       quotedInManPage(readFile(fs::path(TAZMEL_SOURCE_DIR) / "man" / "tazmel.1"))) {
    quoted.push_back(line);
  }
  // A set, because one message may be quoted on several pages, and several cases could share one;
  // count() then gives 0 or 1.
  std::set<std::string> produced;
  for (const QuotedCase& c : cases()) produced.insert(c.message);
  produced.insert(kProducedByOtherTests.begin(), kProducedByOtherTests.end());
  for (const std::string& line : quoted) {
    EXPECT_EQ(produced.count(line), 1u) << "quoted, but no case here produces it: " << line;
  }
  // The other way round too, so that the quotes cannot silently go unread.
  const std::set<std::string> quotedSet(quoted.begin(), quoted.end());
  // Also covers the messages left to other tests, so a line there that is no longer quoted fails
  // here.
  for (const std::string& message : produced) {
    EXPECT_EQ(quotedSet.count(message), 1u) << "no longer quoted: " << message;
  }
}

TEST(QuotedMessages, TheToolPrintsEachQuotedMessage) {
  for (const QuotedCase& c : cases()) {
    // Without the wrapper these copies would meet no error, and the expected message would not
    // appear.
    if (!c.outOfSpace) expectProduced(c);
  }
}

TEST(QuotedMessages, TheToolPrintsTheQuotedOutOfSpaceMessage) {
  const std::vector<std::string> wrapper = outOfSpaceRunner();
  // Skipping shows in the test report, whereas a plain return would count as a pass although
  // nothing was run.
  if (wrapper.empty()) GTEST_SKIP() << "strace cannot run here to make a copy run out of space";
  for (const QuotedCase& c : cases()) {
    if (c.outOfSpace) expectProduced(c, wrapper);
  }
}

}  // namespace
}  // namespace tazmel::testing
