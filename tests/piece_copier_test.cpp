// The copier on its own, with buffers small enough that every batch boundary is crossed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buffered_io.h"
#include "files.h"
#include "fixture.h"
#include "patch_generator.h"
#include "run_process.h"

namespace tazmel {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Copies lists of ranges from a file of pseudo-random bytes through a PieceCopier and compares the
// output with a string built from the same ranges by substr. copyAndCheck does the work: each
// range goes to the copier and to the expected string in the same order, so a lost, repeated or
// reordered piece shows as a difference. The tests choose the ranges and the buffer sizes, which
// decide where batches end. The output is read back only after both flushes, the close and
// replaceAll.
struct Range {
  std::int64_t offset, length;
};

// Copies `ranges` of a file of `inputSize` random bytes and checks the result byte for byte.
void copyAndCheck(const std::vector<Range>& ranges, std::size_t inputSize, std::size_t gather,
                  std::size_t maxPieces, std::size_t window, const std::string& label) {
  TempDir dir;
  // The seed comes from the arguments alone, so a failing case fails again with the same bytes.
  gen::Random random(inputSize + ranges.size());
  std::string bytes(inputSize, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random.next());
  writeFile(dir.path() / "in", bytes);

  // Declared outside the block because the comparison comes after the files, reader, writer and
  // copier are gone.
  std::string expected;
  {
    Result<InputFile> in = InputFile::open((dir.path() / "in").string());
    // A failed ASSERT leaves only this function; the caller's loop still goes on to its next case.
    ASSERT_TRUE(in.ok());
    Result<OutputFile> out = OutputFile::create((dir.path() / "out").string());
    ASSERT_TRUE(out.ok());
    Reader reader(window);
    Writer writer(window);
    PieceCopier copier(gather, maxPieces);
    reader.attach(in.value());
    writer.attach(out.value());
    copier.attach(reader, writer);
    for (const Range& range : ranges) {
      const Status added = copier.add(range.offset, range.length);
      ASSERT_TRUE(added.ok()) << label << ": " << added.error().message;
      expected += bytes.substr(static_cast<std::size_t>(range.offset),
                               static_cast<std::size_t>(range.length));
    }
    // The copier goes first, since it may still hold pieces meant for the writer; flushing the
    // writer first would miss them.
    ASSERT_TRUE(copier.flush().ok()) << label;
    ASSERT_TRUE(writer.flush().ok()) << label;
    ASSERT_TRUE(out.value().close().ok()) << label;
    std::vector<OutputFile*> all = {&out.value()};
    ASSERT_TRUE(replaceAll(all).ok()) << label;
  }
  EXPECT_EQ(readFile(dir.path() / "out"), expected) << label;
}

std::vector<Range> randomRanges(std::size_t count, std::size_t inputSize, std::int64_t maxLength,
                                std::uint64_t seed) {
  gen::Random random(seed);
  std::vector<Range> ranges;
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t length = random.between(0, maxLength);
    // Length is drawn first so that it can limit the offset: a 40-byte piece of 5000 bytes starts
    // at 4960 at the latest. maxLength must therefore not exceed inputSize. Empty pieces can
    // occur.
    ranges.push_back({random.between(0, static_cast<std::int64_t>(inputSize) - length), length});
  }
  return ranges;
}

TEST(PieceCopier, CopiesPiecesInTheOrderGivenAcrossEveryBatchBoundary) {
  constexpr std::size_t kInput = 5000;
  std::vector<Range> ascending;
  // Steps of 37 with 30 bytes copied leave gaps of 7 bytes, so neighbours cannot merge.
  for (std::int64_t offset = 0; offset + 30 <= 5000; offset += 37)
    ascending.push_back({offset, 30});
  std::vector<Range> adjacent;  // merge into runs longer than a batch
  for (std::int64_t offset = 0; offset + 10 <= 5000; offset += 10) adjacent.push_back({offset, 10});

  struct Case {
    const char* name;
    std::vector<Range> ranges;
  };
  const std::vector<Case> cases = {
      {"scattered", randomRanges(400, kInput, 40, 1)},
      {"scattered, some longer than the gather buffer", randomRanges(60, kInput, 300, 2)},
      {"ascending with gaps", ascending},
      {"adjacent", adjacent},
      {"the same piece again and again", std::vector<Range>(50, Range{100, 20})},
      {"overlapping", {{0, 50}, {25, 50}, {10, 5}, {4990, 10}, {0, 0}, {4999, 1}}},
  };
  // Gather of 128 bytes, at most 8 pieces in a batch, a 64-byte window.
  for (const Case& c : cases) copyAndCheck(c.ranges, kInput, 128, 8, 64, c.name);
}

TEST(PieceCopier, LongRangesAreCopiedWhole) {
  // Long enough for the in-kernel copy, scattered and overlapping.
  constexpr std::size_t kInput = 3 << 20;
  // The third range ends exactly at the end of the input: 2 MiB + 1 MiB = 3 MiB.
  copyAndCheck({{1 << 20, 600000}, {0, 300000}, {2 << 20, 1 << 20}, {5, 7}, {0, 300000}}, kInput,
               2 << 20, 256, 1 << 16, "long ranges");
}

}  // namespace
}  // namespace tazmel
