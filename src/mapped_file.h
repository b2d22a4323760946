// Pieces of an input file copied from a read-only mapping of it. For pieces that lie scattered
// over the file this costs one memory access a piece, where reading through a window costs a
// sweep over the file per batch. The mapped pages are the kernel's page cache, shared with it and
// not memory of this process, though they count in its resident set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "files.h"

namespace tazmel {

// A run of bytes of an input file and where it goes in a batch.
struct Piece {
  std::int64_t source;
  std::uint32_t length;
  std::uint32_t target;  // offset within the batch
};

class MappedFile {
 public:
  // Nothing where the file cannot be mapped (an empty file, a file system without mappings): the
  // caller then reads the file instead.
  static std::optional<MappedFile> map(const InputFile& file);
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  ~MappedFile();

  // Copies each piece to out + piece.target. Returns nothing, or the end of a piece that is not
  // wholly in the file: one that lies past its size, or that a fault found cut short when the
  // file shrank under the mapping.
  std::optional<std::int64_t> gather(const Piece* pieces, std::size_t count, unsigned char* out);

 private:
  MappedFile(unsigned char* bytes, std::size_t length) : bytes_(bytes), length_(length) {}
  void populate(std::int64_t begin, std::int64_t end);

  unsigned char* bytes_;
  std::size_t length_;
  // The part of the mapping whose page table entries were made ahead of the copy.
  std::int64_t populatedBegin_ = 0;
  std::int64_t populatedEnd_ = 0;
};

}  // namespace tazmel
