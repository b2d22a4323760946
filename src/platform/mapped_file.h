// Pieces of an input file copied from a read-only mapping of it. For pieces that lie scattered
// over the file this costs one memory access a piece, where reading through a window costs a
// sweep over the file per batch; pieces in rising order are written to the output from it, with
// no copy of this process's own between. The mapped pages are the kernel's page cache, shared with
// it and not memory of this process, though they count in its resident set; only the stretches of
// the file that pieces lie in are read in, so that far-apart pieces cost their own pages, not the
// span between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "files.h"

namespace tazmel {

// A run of bytes of an input file and where it goes in a batch.
struct Piece {
  std::int64_t source;
  std::uint32_t length;
  std::uint32_t target;  // offset within the batch
};

// What writing pieces out of a mapping came to.
struct MappedWrite {
  int error = 0;                         // the output's, an errno value
  std::optional<std::int64_t> cutShort;  // as gather() says it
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
  // Appends the pieces, in the order given, to `out` straight from the mapping: each byte is
  // copied once, by the system, where reading into a buffer and writing that out copies it
  // twice. A page that is gone fails the write (it raises no signal there) and shows in
  // `cutShort`.
  MappedWrite writeTo(const FileHandle& out, const Piece* pieces, std::size_t count);

 private:
  MappedFile(unsigned char* bytes, std::size_t length);
  void populate(const Piece* pieces, std::size_t count);
  std::optional<std::int64_t> pastEnd(const Piece* pieces, std::size_t count) const;
  void release(const Piece* pieces, std::size_t count);

  unsigned char* bytes_;
  std::size_t length_;
  // The file in granules of whole pages, a bit each, few enough that the bits take a few KiB
  // whatever the file's size: those whose page table entries were made ahead of a copy, and
  // those that the batch being gathered touches (all clear between batches).
  int granuleShift_;
  std::vector<std::uint64_t> populated_;
  std::vector<std::uint64_t> touched_;
};

}  // namespace tazmel
