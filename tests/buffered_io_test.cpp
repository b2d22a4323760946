// The reader, writer and copier on their own, with buffers small enough that every window and
// batch boundary is crossed.
#include "buffered_io.h"

#include <gtest/gtest.h>

#include <string>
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
                  std::size_t maxPieces, std::size_t window, const std::string& label) {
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
    PieceCopier copier(gather, maxPieces);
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
  EXPECT_EQ(readFile(dir.path() / "out"), expected) << label;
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

TEST(PieceCopier, CopiesPiecesInTheOrderGivenAcrossEveryBatchBoundary) {
  constexpr std::size_t kInput = 5000;
  std::vector<Range> ascending;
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
  copyAndCheck({{1 << 20, 600000}, {0, 300000}, {2 << 20, 1 << 20}, {5, 7}, {0, 300000}}, kInput,
               2 << 20, 256, 1 << 16, "long ranges");
}

TEST(Reader, InputThatShrinksWhileReadIsAnErrorNotAnEndOfFile) {
  TempDir dir;
  const std::filesystem::path name = dir.path() / "in";
  writeFile(name, std::string(1 << 20, 'x'));
  Result<InputFile> in = InputFile::open(name.string());
  ASSERT_TRUE(in.ok());
  std::filesystem::resize_file(name, 1000);  // after its size was taken

  const std::string expected = "'" + name.string() +
                               "' changed while it was read: it ends before byte 5100, but had "
                               "1048576 bytes when opened";
  Reader reader(4096);
  reader.attach(in.value());
  const Result<const unsigned char*> viewed = reader.view(5000, 100);
  ASSERT_FALSE(viewed.ok());
  EXPECT_EQ(viewed.error().message, expected);
  EXPECT_EQ(viewed.error().status, ExitStatus::kFileFailure);

  unsigned char large[8192];
  const Status read = reader.read(5000, sizeof large, large);
  ASSERT_FALSE(read.ok());
  EXPECT_NE(read.error().message.find("changed while it was read"), std::string::npos);

  // The kernel copy meets the same end.
  OutputFile out = plainOutput(dir.path() / "out");
  Writer writer(4096);
  writer.attach(out);
  const Status copied = writer.copyRange(reader, 0, 600000);
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error().message,
            "'" + name.string() +
                "' changed while it was read: it ends before byte 600000, but had 1048576 bytes "
                "when opened");
}

}  // namespace
}  // namespace tazmel
