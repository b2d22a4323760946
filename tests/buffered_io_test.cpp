// The reader, writer and copier on their own, with buffers small enough that every window and
// batch boundary is crossed.
#include "buffered_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "fixture.h"
#include "patch_generator.h"
#include "run_process.h"

namespace tazmel {
namespace {

using testing::plainOutput;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

struct Range {
  std::int64_t offset, length;
};

// Copies `ranges` of a file of `inputSize` random bytes and checks the result byte for byte.
void copyAndCheck(const std::vector<Range>& ranges, std::size_t inputSize, std::size_t gather,
                  std::size_t maxPieces, std::size_t window, const std::string& label,
                  PieceReads reads = PieceReads::kMapped) {
  TempDir dir;
  gen::Random random(inputSize + ranges.size());
  std::string bytes(inputSize, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random.next());
  writeFile(dir.path() / "in", bytes);

  std::string expected;
  {
    Result<InputFile> in = InputFile::open((dir.path() / "in").string());
    ASSERT_TRUE(in.ok());
    OutputFile out = plainOutput(dir.path() / "out");
    Reader reader(window);
    Writer writer(window);
    PieceCopier copier(gather, maxPieces, reads);
    reader.attach(in.value());
    writer.attach(out);
    copier.attach(reader, writer);
    for (const Range& range : ranges) {
      const Status added = copier.add(range.offset, range.length);
      ASSERT_TRUE(added.ok()) << label << ": " << added.error().message;
      expected += bytes.substr(static_cast<std::size_t>(range.offset),
                               static_cast<std::size_t>(range.length));
    }
    ASSERT_TRUE(copier.flush().ok()) << label;
    ASSERT_TRUE(writer.flush().ok()) << label;
  }
  // Where they part, rather than both copies in full.
  const std::string actual = readFile(dir.path() / "out");
  EXPECT_EQ(actual.size(), expected.size()) << label;
  const auto parted = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  EXPECT_TRUE(parted.first == actual.end() && parted.second == expected.end())
      << label << ": the copy differs from byte " << parted.first - actual.begin();
}

std::vector<Range> randomRanges(std::size_t count, std::size_t inputSize, std::int64_t maxLength,
                                std::uint64_t seed) {
  gen::Random random(seed);
  std::vector<Range> ranges;
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t length = random.between(0, maxLength);
    ranges.push_back({random.between(0, static_cast<std::int64_t>(inputSize) - length), length});
  }
  return ranges;
}

TEST(PieceCopier, CopiesPiecesInTheOrderGivenAcrossEveryBatchAndPageBoundary) {
  // A few pages and a part: the mapping ends inside a page.
  constexpr std::int64_t kInput = 3 * 4096 + 17;
  std::vector<Range> ascending;
  for (std::int64_t offset = 0; offset + 30 <= kInput; offset += 37)
    ascending.push_back({offset, 30});
  std::vector<Range> adjacent;  // merge into runs longer than a batch
  for (std::int64_t offset = 0; offset + 10 <= kInput; offset += 10)
    adjacent.push_back({offset, 10});
  // Batches in rising order and batches in scattered order in turn, on one copier.
  std::vector<Range> partlyShuffled;
  for (std::int64_t group = 0; group < 12; ++group) {
    for (std::int64_t i = 0; i < 8; ++i) {
      const std::int64_t step = group % 2 == 0 ? i : 7 - i;
      partlyShuffled.push_back({group * 1000 + step * 110, 16});
    }
  }

  struct Case {
    const char* name;
    std::vector<Range> ranges;
  };
  const std::vector<Case> cases = {
      {"scattered", randomRanges(400, kInput, 40, 1)},
      {"scattered, some longer than the gather buffer", randomRanges(60, kInput, 300, 2)},
      {"ascending with gaps", ascending},
      {"adjacent", adjacent},
      {"partly shuffled", partlyShuffled},
      {"the same piece again and again", std::vector<Range>(50, Range{100, 20})},
      {"overlapping", {{0, 50}, {25, 50}, {10, 5}, {kInput - 10, 10}, {0, 0}, {kInput - 1, 1}}},
      {"across pages, and the first and last bytes",
       {{kInput - 1, 1}, {4090, 12}, {0, 1}, {8191, 2}, {4096, 1}, {kInput - 20, 20}, {0, 4097}}},
      // The batch is scattered from its second piece on; the third merges into the second and
      // its bytes must still count in the batch's size.
      {"a piece merged into its neighbour in a scattered batch", {{100, 10}, {0, 10}, {10, 10}}},
  };
  // Gather of 128 bytes, at most 8 pieces in a batch, a 64-byte window.
  for (const PieceReads reads : {PieceReads::kMapped, PieceReads::kWindowed}) {
    const std::string how = reads == PieceReads::kMapped ? "mapped: " : "windowed: ";
    for (const Case& c : cases) copyAndCheck(c.ranges, kInput, 128, 8, 64, how + c.name, reads);
  }
}

TEST(PieceCopier, LongRangesAreCopiedWholeAndInOrder) {
  // Ranges long enough for the in-kernel copy.
  constexpr std::int64_t kRecord = 196;
  struct Case {
    const char* name;
    std::vector<Range> ranges;
    std::size_t inputSize;
  };
  const std::vector<Case> cases = {
      {"scattered and overlapping",
       {{1 << 20, 600000}, {0, 300000}, {2 << 20, 1 << 20}, {5, 7}, {0, 300000}},
       3 << 20},
      // Records 0-9 wait in the write buffer when records 11-2000 go in one kernel copy: they
      // must be written out first.
      {"a short range still buffered before a long one",
       {{0, 10 * kRecord}, {11 * kRecord, 1990 * kRecord}},
       2001 * kRecord},
  };
  for (const Case& c : cases) copyAndCheck(c.ranges, c.inputSize, 2 << 20, 256, 1 << 16, c.name);
}

TEST(PieceCopier, RunsInRisingOrderAreCopiedWholeAndInOrder) {
  // Runs long enough to be written straight from the mapping, alone and between ranges long
  // enough for the kernel's copy.
  constexpr std::int64_t kInput = 3 << 20;
  std::vector<Range> runs;  // of 600 bytes, beginning and ending anywhere in a page
  for (std::int64_t offset = 7; offset + 600 <= 1 << 20; offset += 1000)
    runs.push_back({offset, 600});
  std::vector<Range> betweenLong = {{0, 600},      {1000, 600},      {2000, 300000}, {400000, 600},
                                    {401000, 600}, {500000, 300000}, {900000, 600}};
  // Short pieces wait in the write buffer when the next batch is written from the mapping.
  std::vector<Range> afterBuffered;
  for (std::int64_t i = 0; i < 8; ++i) afterBuffered.push_back({i * 100, 20});
  for (std::int64_t i = 0; i < 8; ++i) afterBuffered.push_back({10000 + i * 1000, 600});
  for (std::int64_t i = 0; i < 8; ++i) afterBuffered.push_back({50000 + i * 30, 20});

  struct Case {
    const char* name;
    std::vector<Range> ranges;
    std::size_t gather, maxPieces;
  };
  const std::vector<Case> cases = {
      {"more runs in a batch than one system call takes", runs, 2 << 20, 4096},
      {"a batch for every few runs", runs, 4096, 8},
      {"runs between long ranges", betweenLong, 2 << 20, 256},
      {"the file's last bytes",
       {{100, 600}, {kInput - 1000, 400}, {kInput - 600, 600}},
       2 << 20,
       256},
      {"short pieces still buffered", afterBuffered, 8192, 8},
  };
  for (const PieceReads reads : {PieceReads::kMapped, PieceReads::kWindowed}) {
    const std::string how = reads == PieceReads::kMapped ? "mapped: " : "windowed: ";
    for (const Case& c : cases) {
      copyAndCheck(c.ranges, kInput, c.gather, c.maxPieces, 4096, how + c.name, reads);
    }
  }
}

std::atomic<int> interruptions{0};
void countInterruption(int) {
  interruptions.fetch_add(1);
}

TEST(PieceCopier, WritesCutShortAgainAndAgainResumeWhereTheyStopped) {
  // The output is a one-page pipe whose reader interrupts the writer before each page it takes:
  // a write blocked on the full pipe then returns what it wrote so far, so that a piece of many
  // pages goes out in many short writes, each resuming inside the same piece.
  constexpr std::size_t kInput = 1 << 20;
  std::vector<Range> longRuns;  // short writes stop inside each of them, and between them
  for (std::int64_t offset = 3; offset + 10000 <= 200000; offset += 11111)
    longRuns.push_back({offset, 10000});
  struct Case {
    const char* name;
    std::vector<Range> ranges;
  };
  const std::vector<Case> cases = {
      {"one piece of many pages", {{5, 100000}, {200000, 600}}},
      {"runs of a few pages", longRuns},
  };

  struct sigaction original {};
  struct sigaction mine {};
  mine.sa_handler = countInterruption;  // no SA_RESTART: a blocked write returns
  sigemptyset(&mine.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &mine, &original), 0);
  struct sigaction originalPipe {};
  struct sigaction ignored {};
  ignored.sa_handler = SIG_IGN;
  sigemptyset(&ignored.sa_mask);
  ASSERT_EQ(sigaction(SIGPIPE, &ignored, &originalPipe), 0);
  for (const PieceReads reads : {PieceReads::kMapped, PieceReads::kWindowed}) {
    for (const Case& c : cases) {
      const std::string label =
          std::string(reads == PieceReads::kMapped ? "mapped: " : "windowed: ") + c.name;
      TempDir dir;
      gen::Random random(kInput);
      std::string bytes(kInput, '\0');
      for (char& byte : bytes) byte = static_cast<char>(random.next());
      writeFile(dir.path() / "in", bytes);
      std::string expected;
      for (const Range& range : c.ranges) {
        expected += bytes.substr(static_cast<std::size_t>(range.offset),
                                 static_cast<std::size_t>(range.length));
      }

      Result<InputFile> in = InputFile::open((dir.path() / "in").string());
      ASSERT_TRUE(in.ok());
      int ends[2];
      ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
      ASSERT_GT(fcntl(ends[1], F_SETPIPE_SZ, 4096), 0) << label;
      ASSERT_EQ(fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
      interruptions = 0;
      std::string received;
      const pthread_t writerThread = pthread_self();
      // A page at a time, so that the writer is blocked again by the next interruption.
      std::thread drain([&] {
        for (;;) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          pthread_kill(writerThread, SIGUSR1);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          char page[4096];
          const ssize_t got = read(ends[0], page, sizeof page);
          if (got == 0) break;  // the writer closed its end
          if (got > 0) received.append(page, static_cast<std::size_t>(got));
          // A writer that goes round in circles gets a broken pipe rather than hang the test.
          if (received.size() > expected.size()) break;
        }
        close(ends[0]);
      });
      {
        OutputFile out("pipe", FileHandle(ends[1]));
        Reader reader(64 * 1024);
        Writer writer(64 * 1024);
        PieceCopier copier(2 << 20, 1024, reads);
        reader.attach(in.value());
        writer.attach(out);
        copier.attach(reader, writer);
        for (const Range& range : c.ranges) {
          EXPECT_TRUE(copier.add(range.offset, range.length).ok()) << label;
        }
        const Status copied = copier.flush();
        EXPECT_TRUE(copied.ok()) << label << ": " << (copied.ok() ? "" : copied.error().message);
        EXPECT_TRUE(writer.flush().ok()) << label;
      }  // the pipe's writing end closes here
      drain.join();
      // A copy that was never interrupted would show nothing.
      EXPECT_GE(interruptions.load(), 2) << label;
      EXPECT_EQ(received.size(), expected.size()) << label;
      const auto parted =
          std::mismatch(received.begin(), received.end(), expected.begin(), expected.end());
      EXPECT_TRUE(parted.first == received.end() && parted.second == expected.end())
          << label << ": the copy differs from byte " << parted.first - received.begin();
    }
  }
  sigaction(SIGUSR1, &original, nullptr);
  sigaction(SIGPIPE, &originalPipe, nullptr);
}

// The "RssFile:" figure of this process in KiB: the pages of files it has mapped.
long mappedFileKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("RssFile:", 0) == 0) return std::atol(line.c_str() + 8);
  }
  return -1;
}

TEST(PieceCopier, PagesWrittenFromTheMappingAreLetGoBatchByBatch) {
  // Runs of 50,000 bytes every 100,000 through 32 MiB, in batches of 2 MiB. Kept mapped, the
  // pages would add up to the whole file in the resident set (the gaps are short enough that
  // they are read in too); let go after each batch, about a batch stays.
  constexpr std::int64_t kInput = 32 << 20;
  constexpr long kMostGrowthKiB = 8 * 1024;
  TempDir dir;
  writeFile(dir.path() / "in", std::string(kInput, 'x'));
  Result<InputFile> in = InputFile::open((dir.path() / "in").string());
  ASSERT_TRUE(in.ok());
  OutputFile out = plainOutput(dir.path() / "out");
  Reader reader(4096);
  Writer writer(4096);
  PieceCopier copier(2 << 20, 1024);
  reader.attach(in.value());
  writer.attach(out);
  copier.attach(reader, writer);

  const long before = mappedFileKiB();
  if (before < 0) GTEST_SKIP() << "no RssFile in /proc/self/status";
  std::uintmax_t copied = 0;
  for (std::int64_t offset = 0; offset < kInput; offset += 100000) {
    const std::int64_t length = std::min<std::int64_t>(50000, kInput - offset);
    ASSERT_TRUE(copier.add(offset, length).ok());
    copied += static_cast<std::uintmax_t>(length);
  }
  ASSERT_TRUE(copier.flush().ok());
  const long after = mappedFileKiB();  // the mapping still made
  ASSERT_TRUE(writer.flush().ok());
  EXPECT_LT(after - before, kMostGrowthKiB);
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "out"), copied);
}

TEST(PieceCopier, FileThatCannotBeMappedIsReadThroughTheWindow) {
  // A kernel attribute: a regular file, on a file system without mappings.
  const std::filesystem::path name = "/sys/devices/system/cpu/possible";
  Result<InputFile> in = InputFile::open(name.string());
  if (!in.ok()) GTEST_SKIP() << "no " << name;
  ASSERT_FALSE(MappedFile::map(in.value()).has_value());
  const std::string content = readFile(name);
  ASSERT_GE(content.size(), 2u);

  TempDir dir;
  OutputFile out = plainOutput(dir.path() / "out");
  Reader reader(64);
  Writer writer(64);
  PieceCopier copier(128, 8);
  reader.attach(in.value());
  writer.attach(out);
  copier.attach(reader, writer);
  ASSERT_TRUE(copier.add(1, 1).ok());
  ASSERT_TRUE(copier.add(0, 2).ok());
  const Status copied = copier.flush();
  ASSERT_TRUE(copied.ok()) << copied.error().message;
  ASSERT_TRUE(writer.flush().ok());
  EXPECT_EQ(readFile(dir.path() / "out"), content.substr(1, 1) + content.substr(0, 2));
}

void doNothing(int) {}

TEST(PieceCopier, InputThatShrinksUnderTheMappingIsAnErrorAndTheHandlerIsPutBack) {
  // A first batch maps the file; cut short to 1000 bytes after that, the next batch meets pages
  // that are gone. The page that holds the new end still reads (as zeros past it): the piece
  // named is the first that reaches a page beyond.
  struct Case {
    const char* name;
    std::vector<Range> before, after;
    std::int64_t end;  // the byte that the error names
  };
  const std::vector<Case> cases = {
      {"gathered in scattered order",
       {{5000, 10}, {100, 10}},
       {{900, 10}, {60000, 10}, {20, 10}},
       60010},
      {"written in rising order",
       {{0, 600}, {1000, 600}},
       {{900, 600}, {2000, 600}, {5000, 4000}, {20000, 600}},
       9000},
      {"written in rising order, stopped inside a piece",
       {{0, 600}, {1000, 600}},
       {{900, 600}, {3000, 4000}, {20000, 600}},
       7000},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::filesystem::path name = dir.path() / "in";
    writeFile(name, std::string(64 * 1024, 'x'));
    Result<InputFile> in = InputFile::open(name.string());
    ASSERT_TRUE(in.ok());
    OutputFile out = plainOutput(dir.path() / "out");
    Reader reader(4096);
    Writer writer(4096);
    PieceCopier copier(8192, 8);
    reader.attach(in.value());
    writer.attach(out);
    copier.attach(reader, writer);

    struct sigaction original {};
    struct sigaction mine {};
    mine.sa_handler = doNothing;
    sigemptyset(&mine.sa_mask);
    ASSERT_EQ(sigaction(SIGBUS, &mine, &original), 0);

    for (const Range& range : c.before) ASSERT_TRUE(copier.add(range.offset, range.length).ok());
    const Status first = copier.flush();
    std::filesystem::resize_file(name, 1000);
    for (const Range& range : c.after) ASSERT_TRUE(copier.add(range.offset, range.length).ok());
    const Status failed = copier.flush();

    struct sigaction after {};
    sigaction(SIGBUS, &original, &after);
    EXPECT_EQ(after.sa_handler, doNothing) << c.name;
    EXPECT_TRUE(first.ok()) << c.name;
    ASSERT_FALSE(failed.ok()) << c.name;
    EXPECT_EQ(failed.error().status, ExitStatus::kFileFailure) << c.name;
    EXPECT_EQ(failed.error().message,
              "'" + name.string() + "' changed while it was read: it ends before byte " +
                  std::to_string(c.end) + ", but had 65536 bytes when opened")
        << c.name;
  }
}

TEST(Reader, InputThatShrinksWhileReadIsAnErrorNotAnEndOfFile) {
  // Shrunk to nothing near the request, or to part of it: a view of bytes 5000-5099 after a
  // shrink to 5050 bytes gets 50 of them, and must not pass off the window's stale rest.
  for (const std::uintmax_t shrunkSize : {1000u, 5050u}) {
    const std::string label = "shrunk to " + std::to_string(shrunkSize);
    TempDir dir;
    const std::filesystem::path name = dir.path() / "in";
    writeFile(name, std::string(1 << 20, 'x'));
    Result<InputFile> in = InputFile::open(name.string());
    ASSERT_TRUE(in.ok());
    std::filesystem::resize_file(name, shrunkSize);  // after its size was taken

    const std::string expected = "'" + name.string() +
                                 "' changed while it was read: it ends before byte 5100, but had "
                                 "1048576 bytes when opened";
    Reader reader(4096);
    reader.attach(in.value());
    const Result<const unsigned char*> viewed = reader.view(5000, 100);
    ASSERT_FALSE(viewed.ok()) << label;
    EXPECT_EQ(viewed.error().message, expected) << label;
    EXPECT_EQ(viewed.error().status, ExitStatus::kFileFailure) << label;

    unsigned char large[8192];
    const Status read = reader.read(5000, sizeof large, large);
    ASSERT_FALSE(read.ok()) << label;
    EXPECT_NE(read.error().message.find("changed while it was read"), std::string::npos) << label;

    // The kernel copy meets the same end.
    OutputFile out = plainOutput(dir.path() / "out");
    Writer writer(4096);
    writer.attach(out);
    const Status copied = writer.copyRange(reader, 0, 600000);
    ASSERT_FALSE(copied.ok()) << label;
    EXPECT_EQ(copied.error().message,
              "'" + name.string() +
                  "' changed while it was read: it ends before byte 600000, but had 1048576 "
                  "bytes when opened")
        << label;
  }
}

}  // namespace
}  // namespace tazmel
