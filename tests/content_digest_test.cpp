// The digest that tells an edited cut from the cut: every byte of a file counts, however large
// the file, as an edit may lie anywhere in it.
#include "content_digest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fixture.h"
#include "run_process.h"

namespace tazmel::testing {
namespace {

TEST(ContentDigest, AChangeOfAnyByteOrOfTheLengthChangesIt) {
  TempDir dir;
  const Result<Folder> folder = Folder::open(dir.str());
  ASSERT_TRUE(folder.ok());
  const auto digestOf = [&](const std::string& bytes) {
    writeFile(dir.path() / "cut", bytes);
    FileHandle file;
    EXPECT_EQ(folder.value().openForReading("cut", file), 0);
    const Result<std::uint64_t> digest = contentDigest(file, "cut");
    EXPECT_TRUE(digest.ok());
    return digest.ok() ? digest.value() : 0;
  };
  // More than three of the windows it is read through, the last one partly filled.
  constexpr std::size_t kWindow = 1024 * 1024;
  std::string bytes(3 * kWindow + 5, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  const std::uint64_t whole = digestOf(bytes);
  EXPECT_EQ(digestOf(bytes), whole);
  for (const std::size_t at :
       {std::size_t{0}, kWindow - 1, kWindow, 2 * kWindow + 7, bytes.size() - 1}) {
    std::string edited = bytes;
    edited[at] = static_cast<char>(edited[at] ^ 1);
    EXPECT_NE(digestOf(edited), whole) << "byte " << at;
  }
  EXPECT_NE(digestOf(bytes + '\0'), whole);
  EXPECT_NE(digestOf(bytes.substr(0, bytes.size() - 1)), whole);
}

}  // namespace
}  // namespace tazmel::testing
