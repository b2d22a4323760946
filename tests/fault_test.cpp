// Every failure leaves the folder exactly as it was: inputs, earlier copies, and no stray file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixture.h"
#include "patch_generator.h"
#include "run_process.h"

namespace tazmel::testing {
namespace {

using gen::PatchFileBytes;

// A valid set of map 0 with earlier copies beside it, so that "unchanged" can be checked.
PatchFileBytes writeSetWithOldCopies(const TempDir& dir, std::int64_t entries = 50,
                                     bool shuffleData = false) {
  // Both lists get the same number of entries. Tests that need a file to pass a size limit, or
  // data in scattered order, say so through the two parameters.
  gen::GeneratorOptions options;
  options.mapEntries = options.staEntries = entries;
  options.shuffleData = shuffleData;
  const PatchFileBytes in = gen::encode(gen::generatePatchSet(options));
  writeSet(dir.path(), "0", in);
  // Each old copy names its own prefix, so a snapshot also tells when two of them were exchanged.
  for (const char* prefix : kPrefixes) {
    writeFile(fileName(dir.str(), prefix, "0") + ".wfg", std::string("old copy of ") + prefix);
  }
  return in;
}

// Start and end corner are both 0,0, which takes out block 0 alone. Almost everything is kept, so
// a run has data to copy and can fail while doing it.
std::vector<std::string> region() {
  return {"0", "0", "0", "0"};
}

// Folder, map id and region, in the order of the command line. Tests with options put them in
// front of these.
std::vector<std::string> argumentsFor(const TempDir& dir) {
  std::vector<std::string> arguments = {dir.str(), "0"};
  for (const std::string& n : region()) arguments.push_back(n);
  return arguments;
}

ProcessResult runOn(const TempDir& dir, ProcessLimits limits = {}) {
  return runTazmel(argumentsFor(dir), limits);
}

TEST(Faults, MissingOrUnreadableInputStopsBeforeAnythingIsWritten) {
  for (const char* prefix : kPrefixes) {
    for (const bool asDirectory : {false, true}) {
      TempDir dir;
      writeSetWithOldCopies(dir);
      const std::string name = fileName(dir.str(), prefix, "0");
      std::filesystem::remove(name);
      // A directory in place of the input has the right name but cannot be read as a file, so the
      // expected reason differs from that of a missing one.
      if (asDirectory) std::filesystem::create_directory(name);
      // Taken after the input was spoiled: the folder must stay as the run found it, not as the
      // set was first written.
      const auto before = snapshot(dir.path());

      const ProcessResult result = runOn(dir);
      EXPECT_EQ(result.exitStatus, 1) << prefix;
      EXPECT_EQ(result.err,
                "tazmel: cannot open '" + name +
                    "': " + (asDirectory ? "Is a directory" : "No such file or directory") + "\n");
      EXPECT_EQ(snapshot(dir.path()), before) << prefix;
    }
  }
}

// Opening a FIFO for reading normally blocks until someone opens it for writing, and here no one
// does. A run that opened it like a plain file would hang instead of failing.
TEST(Faults, FifoInPlaceOfAnInputIsRefusedWithoutWaiting) {
  TempDir dir;
  writeSetWithOldCopies(dir);
  const std::string name = fileName(dir.str(), "/stadif", "0");
  std::filesystem::remove(name);
  ASSERT_EQ(mkfifo(name.c_str(), 0644), 0);
  const auto before = snapshot(dir.path());
  const ProcessResult result = runOn(dir);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err, "tazmel: cannot open '" + name + "': not a regular file\n");
  EXPECT_EQ(snapshot(dir.path()), before);
}

// A folder that cannot be looked at must not seem another folder than itself: the run would lock
// it twice and wait for its own lock.
TEST(Faults, FolderThatCannotBeLookedAtStopsTheRunWithoutWaitingForItself) {
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  struct Mode {
    const char* name;
    std::vector<std::string> options;  // "OUT" stands for another folder
  };
  const std::vector<Mode> modes = {
      {"copies", {}},
      {"in place", {"-i"}},
      {"picture", {"--picture", "PICTURE"}},
      {"output folder", {"-o", "OUT"}},
  };
  for (const Mode& mode : modes) {
    TempDir dir, out;
    writeSetWithOldCopies(dir);
    std::vector<std::string> arguments;
    for (const std::string& option : mode.options) {
      // The folders exist only from here on, so the placeholders of the table are filled in now.
      arguments.push_back(option == "OUT"       ? out.str()
                          : option == "PICTURE" ? (dir.path() / "p.png").string()
                                                : option);
    }
    for (const std::string& each : argumentsFor(dir)) arguments.push_back(each);
    // Every look at a folder as a whole, in turn.
    std::vector<int> looks;
    // A first run without any fault lists the calls. Their order gives the numbers at which later
    // runs are made to fail.
    const std::vector<std::string> calls = tracedCalls(strace, "newfstatat", arguments);
    ASSERT_FALSE(calls.empty()) << mode.name;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      // AT_EMPTY_PATH marks a question about a descriptor that is already open, and S_IFDIR in the
      // answer shows that it is a folder. Looks at plain files are passed over.
      const bool ofAnOpenFile = calls[i].find("AT_EMPTY_PATH") != std::string::npos;
      if (ofAnOpenFile && calls[i].find("S_IFDIR") != std::string::npos) {
        // strace counts the calls for `when=` from 1, the vector from 0.
        looks.push_back(static_cast<int>(i + 1));
      }
    }
    ASSERT_FALSE(looks.empty()) << mode.name;
    for (const int when : looks) {
      const std::string label = std::string(mode.name) + ", look #" + std::to_string(when);
      // The traced run has already done its work in the first folders, so each fault gets new ones
      // with the same content.
      TempDir fresh, freshOut;
      writeSetWithOldCopies(fresh);
      std::vector<std::string> run = arguments;
      for (std::string& each : run) {
        // Only the start of the text is exchanged, so that the picture's path inside the folder
        // moves along with the folder itself.
        if (each.rfind(dir.str(), 0) == 0) each = fresh.str() + each.substr(dir.str().size());
        if (each == out.str()) each = freshOut.str();
      }
      // timeout ends a run that hangs after 20 seconds with KILL, which cannot be held back.
      // strace makes the one chosen newfstatat call return EIO and leaves the others alone.
      ProcessLimits limits;
      // A run that waits for itself is ended, strace and all.
      limits.wrapper = {"timeout", "-s",
                        "KILL",    "20",
                        strace,    "-f",
                        "-o",      "/dev/null",
                        "-e",      "inject=newfstatat:error=EIO:when=" + std::to_string(when)};
      const ProcessResult result = runTazmel(run, limits);
      EXPECT_EQ(result.err.find("waiting for another run"), std::string::npos)
          << label << ": " << result.err;
      // A run may get over a later failed look or give up on it; both are accepted. Being killed
      // by the timeout is not.
      EXPECT_TRUE(result.exitStatus == 0 || result.exitStatus == 1)
          << label << ": status " << result.exitStatus << ", signal " << result.signal;
      // The first look is the one at the input folder, so its message is known word for word. For
      // later ones only the status and the absence of waiting are checked.
      if (when == looks.front()) {
        EXPECT_EQ(result.exitStatus, 1) << label;
        EXPECT_EQ(result.err,
                  "tazmel: cannot open folder '" + fresh.str() + "': Input/output error\n")
            << label;
      }
    }
  }
}

// A file cannot be renamed over a directory, so the run fails at that copy. Going through all the
// prefixes puts the failure at each place in the order, with none, some or all of the other copies
// already replaced.
TEST(Faults, DirectoryWhereACopyMustGoLeavesEveryEarlierCopy) {
  for (const char* prefix : kPrefixes) {
    TempDir dir;
    writeSetWithOldCopies(dir);
    const std::string copy = fileName(dir.str(), prefix, "0") + ".wfg";
    std::filesystem::remove(copy);
    std::filesystem::create_directory(copy);
    const auto before = snapshot(dir.path());

    const ProcessResult result = runOn(dir);
    EXPECT_EQ(result.exitStatus, 1) << prefix;
    EXPECT_EQ(result.err, "tazmel: cannot replace '" + copy + "': Is a directory\n");
    EXPECT_EQ(snapshot(dir.path()), before) << prefix;
  }
}

TEST(Faults, CopyThatCannotBeReplacedPutsBackTheOnesReplacedBeforeIt) {
  // An immutable file cannot be renamed over, even by root: the fourth replacement fails
  // after three have been made.
  TempDir dir;
  writeSetWithOldCopies(dir);
  const std::string locked = fileName(dir.str(), "/stadifi", "0") + ".wfg";
  // chattr needs both the privilege and a file system that knows the flag. If it fails, the fault
  // cannot be set up and the test is skipped.
  if (std::system(("chattr +i '" + locked + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "this file system has no immutable files";
  }
  const auto before = snapshot(dir.path());
  const ProcessResult result = runOn(dir);
  // The flag is taken off before anything is checked, because an immutable file cannot be deleted
  // and the temporary folder could not be cleared away.
  std::system(("chattr -i '" + locked + "'").c_str());
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err, "tazmel: cannot replace '" + locked + "': Operation not permitted\n");
  // The snapshot holds the old text of all five copies, so a copy that was replaced and not put
  // back would show here.
  EXPECT_EQ(snapshot(dir.path()), before);
}

// After a summary (and, in place, the undo line) a failure must not leave the user thinking the
// run was done: the line says that nothing changed, which the switch's undoing made true.
TEST(Faults, AFailureAfterTheSummarySaysThatNothingWasChanged) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    // Empty locks the input itself, which is what an in-place run replaces; ".wfg" locks the
    // earlier copy beside it.
    std::string locked;  // the file's suffix after its input's name
    std::string said;    // after the reason
  };
  const std::vector<Case> cases = {
      {"in place, with the summary",
       {"-v", "-i"},
       "",
       "; nothing was changed, so there is nothing to undo"},
      {"copies, with the summary", {"-v"}, ".wfg", "; nothing was changed"},
      {"in place, silent", {"-i"}, "", ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeSetWithOldCopies(dir);
    const std::string locked = fileName(dir.str(), "/stadifi", "0") + c.locked;
    if (std::system(("chattr +i '" + locked + "' 2>/dev/null").c_str()) != 0) {
      GTEST_SKIP() << "this file system has no immutable files";
    }
    const auto before = snapshot(dir.path());
    std::vector<std::string> arguments = c.options;
    for (const std::string& argument : argumentsFor(dir)) arguments.push_back(argument);
    const ProcessResult result = runTazmel(arguments);
    std::system(("chattr -i '" + locked + "'").c_str());
    EXPECT_EQ(result.exitStatus, 1) << c.name;
    EXPECT_EQ(result.err,
              "tazmel: cannot replace '" + locked + "': Operation not permitted" + c.said + "\n")
        << c.name;
    // The undo line on standard output and the words about undoing in the error belong together: a
    // run that printed the one must also say the other, and a run that did not must keep silent
    // about it.
    EXPECT_EQ(result.out.find("to undo: ") != std::string::npos,
              c.said.find("undo") != std::string::npos)
        << c.name << ": " << result.out;
    EXPECT_EQ(snapshot(dir.path()), before) << c.name;
  }
}

// The limit on file size makes a write stop in the middle of a file. The block list of 4 bytes an
// entry stays under it, and the 196-byte map records are the first to pass it: 200 of them are
// 39200 bytes against a limit of 10000, and 4000 are 784000 against 300000.
TEST(Faults, WriteThatFailsPartWayLeavesNoHalfCopy) {
  struct Case {
    const char* name;
    std::int64_t entries;
    long long limit;
    std::string errStart;
  };
  // A small set goes through the write buffer; a large one is copied by the kernel.
  const std::vector<Case> cases = {
      {"buffered write", 200, 10000, "tazmel: cannot write '"},
      {"kernel copy", 4000, 300000, "tazmel: cannot copy from '"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeSetWithOldCopies(dir, c.entries);
    const auto before = snapshot(dir.path());
    ProcessLimits limits;
    limits.maxFileSize = c.limit;
    const ProcessResult result = runOn(dir, limits);
    EXPECT_EQ(result.exitStatus, 1) << c.name;
    // rfind with position 0 matches only at the start of the text. The two beginnings tell which
    // way of copying met the limit, so a case that slipped over to the other way would fail here.
    EXPECT_EQ(result.err.rfind(c.errStart, 0), 0u) << c.name << ": " << result.err;
    EXPECT_NE(result.err.find("mapdif0.dif.wfg': File too large\n"), std::string::npos)
        << c.name << ": " << result.err;
    EXPECT_EQ(snapshot(dir.path()), before) << c.name;
  }
}

TEST(Faults, DataFileCutShortWhileMappedIsAChangedInputNotACrash) {
  // Scattered sta data are gathered from a mapping of their file, and kept runs of map records
  // written straight from one. The run is paused right after it maps the file, which is cut
  // short there: the copy meets pages that are gone.
  struct Case {
    const char* name;
    bool shuffled;
    const char* prefix;  // of the file cut short
    std::vector<std::string> region;
  };
  const std::vector<Case> cases = {
      {"scattered sta data", true, "/stadif", region()},
      // Block rows 0-255 of columns 0-3 go: runs of 256 records, the first at byte 50176.
      {"kept runs of map records", false, "/mapdif", {"0", "0", "31", "2047"}},
  };
  // 100 bytes leave at most the first page of the file. Touching a mapped page wholly past the new
  // end raises SIGBUS, which the run has to turn into an error message.
  constexpr std::size_t kCutTo = 100;
  for (const Case& c : cases) {
    TempDir dir;
    const PatchFileBytes in = writeSetWithOldCopies(dir, 2000, c.shuffled);
    const std::string data = fileName(dir.str(), c.prefix, "0");
    const std::string& bytes = c.shuffled ? in.staData : in.mapData;
    auto expected = snapshot(dir.path());
    // The cut is made by the test and not by the run, so it is the one difference allowed between
    // the folder before and after.
    expected[std::filesystem::path(data).filename().string()] = bytes.substr(0, kCutTo);

    ProcessLimits limits;
    limits.pauseAfterMapping = data;
    // Runs while the process is stopped, after the mapping was made with the old size and before
    // the data are read through it.
    limits.whilePaused = [&] { std::filesystem::resize_file(data, kCutTo); };
    std::vector<std::string> arguments = {dir.str(), "0"};
    arguments.insert(arguments.end(), c.region.begin(), c.region.end());
    const ProcessResult result = runTazmel(arguments, limits);
    if (result.exitStatus == 126) GTEST_SKIP() << "cannot trace a process here";
    // Without this check a run that read the file in another way would be judged as if it had met
    // the missing pages.
    ASSERT_TRUE(result.paused) << c.name << ": the run never mapped " << data << ": " << result.err;
    // No signal means that the SIGBUS was caught and answered, and did not end the process.
    EXPECT_EQ(result.signal, 0) << c.name;
    EXPECT_EQ(result.exitStatus, 1) << c.name;
    const std::string start =
        "tazmel: '" + data + "' changed while it was read: it ends before byte ";
    const std::string end = ", but had " + std::to_string(bytes.size()) + " bytes when opened\n";
    // Makes sure that something stands between the two fixed parts, and that the subtraction below
    // cannot wrap. The byte number itself is left open, as it depends on where the copying had got
    // to.
    ASSERT_GT(result.err.size(), start.size() + end.size()) << c.name << ": " << result.err;
    EXPECT_EQ(result.err.substr(0, start.size()), start) << c.name << ": " << result.err;
    EXPECT_EQ(result.err.substr(result.err.size() - end.size()), end)
        << c.name << ": " << result.err;
    EXPECT_EQ(snapshot(dir.path()), expected) << c.name;
  }
}

// The number of the rt_sigaction call, counted from 1, by which the run puts the gather's
// handler in place of the one before; -1 if there is none.
int gatherHandlerCall(const std::string& strace, const TempDir& dir) {
  // Three marks pick the call out of strace's lines: it is about SIGBUS, it sets a handler that
  // receives signal details, and it has both a new and an old action, shown by the "}, {" between
  // them. Calls that only restore a handler or leave the old one unasked do not match.
  return firstCallWhere(strace, "rt_sigaction", argumentsFor(dir), [](const std::string& line) {
    const bool forBusErrors = line.find("rt_sigaction(SIGBUS,") != std::string::npos;
    const bool installsAHandler = line.find("SA_SIGINFO") != std::string::npos;
    const bool keepsTheOneBefore = line.find("}, {") != std::string::npos;
    return forBusErrors && installsAHandler && keepsTheOneBefore;
  });
}

TEST(Faults, BusSignalSentDuringTheGatherEndsTheRunAsAtAnyOtherTime) {
  // Only pages of the mapping that are gone are the gather's to answer; a SIGBUS that someone
  // sends is not a changed input, and swallowing it would let the run go on.
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  TempDir traced;
  writeSetWithOldCopies(traced, 2000, true);
  // The number is found in one folder and used in another. That works because both sets are
  // generated with the same options, so the two runs make the same calls.
  const int call = gatherHandlerCall(strace, traced);
  ASSERT_GT(call, 0) << "no run of the gather seen";

  TempDir dir;
  writeSetWithOldCopies(dir, 2000, true);
  const auto before = snapshot(dir.path());
  ProcessLimits limits;
  // strace sends the SIGBUS at the very call that installs the handler, so the signal comes from
  // outside and not from a page that is gone.
  limits.wrapper = {strace, "-o", "/dev/null", "-e",
                    "inject=rt_sigaction:signal=BUS:when=" + std::to_string(call)};
  const ProcessResult result = runOn(dir, limits);
  EXPECT_NE(result.exitStatus, 0) << result.err;
  // The wording for a changed input would show that the handler took the signal for one of its
  // own.
  EXPECT_EQ(result.err.find("changed while it was read"), std::string::npos) << result.err;
  EXPECT_TRUE(snapshot(dir.path()) == before) << "the folder changed";
}

// With killedAtFileSize the process dies of SIGXFSZ at the limit and gets no chance to tidy up.
// The folder can only be unchanged if the unfinished copy never had a name in it.
TEST(Faults, RunKilledPartWayLeavesNoTemporaryFile) {
  TempDir dir;
  writeSetWithOldCopies(dir, 200);
  const auto before = snapshot(dir.path());
  ProcessLimits limits;
  limits.maxFileSize = 10000;
  limits.killedAtFileSize = true;
  const ProcessResult result = runOn(dir, limits);
  // Confirms that the run really was killed on the way; one that had ended normally would prove
  // nothing here.
  EXPECT_EQ(result.signal, SIGXFSZ);
  EXPECT_EQ(snapshot(dir.path()), before);
}

TEST(Faults, WorksForAnUnprivilegedUser) {
  // Without root, copies are named through /proc, and unreadable inputs are refused.
  constexpr int kNobody = 65534;
  TempDir dir;
  gen::GeneratorOptions options;
  const gen::PatchSet set = gen::generatePatchSet(options);
  writeSet(dir.path(), "0", gen::encode(set));
  // The other user must be able to create files in a folder that belongs to the one running the
  // test.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  ProcessLimits asNobody;
  asNobody.user = kNobody;
  const ProcessResult result = runOn(dir, asNobody);
  // Status 126 stands for a run that could not be started as another user, as happens when the
  // tests have no right to change users.
  if (result.exitStatus == 126) GTEST_SKIP() << "cannot change user here";
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(readFile(fileName(dir.str(), "/stadif", "0") + ".wfg"),
            expectedCopies(set, {0}).staData);

  const std::string index = fileName(dir.str(), "/stadifi", "0");
  // Only the owner may read the index now, and the run belongs to someone else.
  std::filesystem::permissions(index, std::filesystem::perms::owner_read);
  // Taken after the successful run, so the five copies it made are part of what the refused run
  // must leave alone.
  const auto before = snapshot(dir.path());
  const ProcessResult refused = runOn(dir, asNobody);
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.err, "tazmel: cannot open '" + index + "': Permission denied\n");
  EXPECT_EQ(snapshot(dir.path()), before);
}

struct InconsistentCase {
  const char* name;
  PatchFileBytes files;
  // Begins with the quote that closes the path, because the path is known only once the temporary
  // folder exists.
  std::string errorAfterPath;  // message after the named file
  const char* prefix;          // the file the message names
};

// Ten data bytes, so valid positions are 0 to 9. Entries 1 and 2 are blocks 6 and 7, outside the
// region, so the run keeps them and has to check them.
PatchFileBytes consistentBase() {
  return threeEntrySet("0123456789");
}

TEST(Faults, InconsistentInputIsRefusedNamingFileEntryAndBlock) {
  std::vector<InconsistentCase> cases;
  {
    PatchFileBytes f = consistentBase();
    // Two whole records and one that lacks its last byte: 392 + 195 = 587. Entry 2 starts at byte
    // 392.
    f.mapData.resize(2 * 196 + 195);
    cases.push_back({"map record cut short", f,
                     "': entry 2 (block 7): no whole 196-byte record at byte 392 (the file has "
                     "587 bytes)",
                     "/mapdif"});
  }
  {
    PatchFileBytes f = consistentBase();
    // The second record starts at byte 12 and has 11 of its 12 bytes.
    f.staIndex.resize(12 + 11);
    cases.push_back({"index record cut short", f,
                     "': entry 1 (block 6): no whole 12-byte record at byte 12 (the file has 23 "
                     "bytes)",
                     "/stadifi"});
  }
  {
    PatchFileBytes f = consistentBase();
    // Replaces the record of entry 1. Position -1 marks an entry without data, so -2 is the
    // nearest value that is refused.
    f.staIndex.replace(12, 12, staRecord(-2, 4, 2));
    cases.push_back({"data position below -1", f, "': entry 1 (block 6): invalid data position -2",
                     "/stadifi"});
  }
  {
    PatchFileBytes f = consistentBase();
    f.staIndex.replace(12, 12, staRecord(4, -1, 2));
    cases.push_back(
        {"negative length", f, "': entry 1 (block 6): invalid data length -1", "/stadifi"});
  }
  {
    PatchFileBytes f = consistentBase();
    // The start is inside the file but the end is not: 8 + 3 = 11, against 10 bytes.
    f.staIndex.replace(12, 12, staRecord(8, 3, 2));
    cases.push_back({"data past the end", f,
                     "': entry 1 (block 6): 3 bytes of data at byte 8 reach past the end of '",
                     "/stadifi"});
  }
  {
    PatchFileBytes f = consistentBase();
    // Position 10 is the file's size, the first one outside. This is the closest miss, and the
    // message also has to use the singular.
    f.staIndex.replace(12, 12, staRecord(10, 1, 2));
    cases.push_back({"one byte past the end", f,
                     "': entry 1 (block 6): 1 byte of data at byte 10 reaches past the end of '",
                     "/stadifi"});
  }
  for (const InconsistentCase& c : cases) {
    TempDir dir;
    writeSet(dir.path(), "0", c.files);
    for (const char* prefix : kPrefixes) {
      writeFile(fileName(dir.str(), prefix, "0") + ".wfg", "earlier copy");
    }
    const auto before = snapshot(dir.path());
    const ProcessResult result = runOn(dir);
    EXPECT_EQ(result.exitStatus, 1) << c.name;
    const std::string expected =
        "tazmel: '" + fileName(dir.str(), c.prefix, "0") + c.errorAfterPath;
    // Only the beginning is compared, since some of the messages go on with the name of the data
    // file.
    EXPECT_EQ(result.err.substr(0, expected.size()), expected) << c.name;
    EXPECT_EQ(snapshot(dir.path()), before) << c.name;
  }
}

TEST(Faults, RemovedEntriesAreNotCheckedAgainstTheirRecords) {
  // Only kept entries are copied, so only they need whole records.
  TempDir dir;
  PatchFileBytes f = consistentBase();
  // The map data below hold a single record, so the list has one entry more than there are
  // records. That is accepted because the entry without one is removed.
  f.mapList = le32(5) + le32(0);  // entry 1 (block 0) is removed and has no record
  f.mapData = mapRecord('a');
  f.staList = le32(0) + le32(6);
  // The first record would be refused for its position and its length if its block 0 were kept.
  f.staIndex = staRecord(-7, -7, 0) + staRecord(4, 4, 2);
  writeSet(dir.path(), "0", f);
  const ProcessResult result = runOn(dir);
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(readFile(fileName(dir.str(), "/mapdif", "0") + ".wfg"), mapRecord('a'));
  // The position changes from 4 to 0, because the copy's data file starts with this entry; length
  // and last field are carried over.
  EXPECT_EQ(readFile(fileName(dir.str(), "/stadifi", "0") + ".wfg"), staRecord(0, 4, 2));
  EXPECT_EQ(readFile(fileName(dir.str(), "/stadif", "0") + ".wfg"), "4567");
}

TEST(Faults, StaDataCopyBeyond32BitPositionsIsRefused) {
  // After one byte, an entry of 2^31 - 1 bytes (of a sparse data file) would not fit.
  TempDir dir;
  constexpr std::int32_t kLargest = 2147483647;
  PatchFileBytes f = consistentBase();
  f.staList = le32(5) + le32(6);
  // Both entries point at byte 0, as entries may share data. The copy writes them one after the
  // other and so needs 1 + 2147483647 bytes, one more than a signed 32-bit position can count.
  f.staIndex = staRecord(0, 1, 1) + staRecord(0, kLargest, 2);
  f.staData.clear();
  writeSet(dir.path(), "0", f);
  const std::string data = fileName(dir.str(), "/stadif", "0");
  // Extends the file without writing to it, so it takes hardly any disk space. The second entry
  // ends exactly at its end, which makes the input valid and leaves the size of the copy as the
  // only reason to refuse.
  ASSERT_EQ(truncate(data.c_str(), kLargest), 0);
  // Only the names are compared here, since a snapshot with contents would take in a file of 2
  // GiB.
  const auto before = listFolder(dir.path());

  const ProcessResult result = runOn(dir);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err, "tazmel: '" + data +
                            ".wfg' would grow past 2147483647 bytes, more than its 32-bit "
                            "positions can address\n");
  EXPECT_EQ(listFolder(dir.path()), before);
}

}  // namespace
}  // namespace tazmel::testing
