// Buffered positioned reading and sequential writing, sized so that a whole run needs a few
// MiB whatever the size of its files. One object of each serves both passes in turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "error.h"
#include "files.h"
#include "mapped_file.h"
#include "memory.h"

namespace tazmel {

// Windows of a run's readers: small enough that a run stays within a few MiB, large enough
// that one system call per window keeps the reads at disk speed.
inline constexpr std::size_t kListWindow = 64 * 1024;
inline constexpr std::size_t kIndexWindow = 64 * 1024;
inline constexpr std::size_t kDataWindow = 256 * 1024;

// Fixed memory, allocated once. Left uninitialised: pages are touched only when used.
class Buffer {
 public:
  explicit Buffer(std::size_t capacity);
  unsigned char* data() { return bytes_.get(); }
  std::size_t capacity() const { return capacity_; }

 private:
  struct Free {
    void operator()(unsigned char* bytes) const { releaseBuffer(bytes); }
  };
  std::unique_ptr<unsigned char, Free> bytes_;
  std::size_t capacity_;
};

// Serves reads at any position from a window of the file, refilled with one large read
// whenever a request falls outside it. Reads at rising positions cost one system call per
// window, not one per request.
class Reader {
 public:
  explicit Reader(std::size_t windowSize) : window_(windowSize) {}
  void attach(const InputFile& file);

  // Points at `length` bytes from `offset` (length at most the window size); valid until the
  // next call. Fails if the file ends first.
  Result<const unsigned char*> view(std::int64_t offset, std::size_t length) {
    if (inWindow(offset, length)) return window_.data() + (offset - windowStart_);
    return refillAndView(offset, length);
  }
  // Copies any number of bytes from `offset` into `out`.
  Status read(std::int64_t offset, std::size_t length, unsigned char* out) {
    if (inWindow(offset, length)) {
      std::memcpy(out, window_.data() + (offset - windowStart_), length);
      return {};
    }
    return readOutsideWindow(offset, length, out);
  }

  std::size_t windowSize() const { return window_.capacity(); }
  const InputFile& file() const { return *file_; }

 private:
  bool inWindow(std::int64_t offset, std::size_t length) const {
    return offset >= windowStart_ && offset + static_cast<std::int64_t>(length) <=
                                         windowStart_ + static_cast<std::int64_t>(windowLength_);
  }
  Result<const unsigned char*> refillAndView(std::int64_t offset, std::size_t length);
  Status readOutsideWindow(std::int64_t offset, std::size_t length, unsigned char* out);

  Buffer window_;
  const InputFile* file_ = nullptr;
  std::int64_t windowStart_ = 0;
  std::size_t windowLength_ = 0;
};

// Appends to an output file through a buffer; long ranges of an input file are copied inside
// the kernel where it can, and runs of a mapped input written from the mapping.
class Writer {
 public:
  explicit Writer(std::size_t bufferSize) : buffer_(bufferSize) {}
  void attach(OutputFile& file);

  Status append(const unsigned char* bytes, std::size_t length) {
    if (length <= buffer_.capacity() - used_) {
      std::memcpy(buffer_.data() + used_, bytes, length);
      used_ += length;
      return {};
    }
    return appendBeyondBuffer(bytes, length);
  }
  // Appends `length` bytes of the reader's file from `offset`.
  Status copyRange(Reader& reader, std::int64_t offset, std::int64_t length);
  // Appends pieces of `input`, in the order given, straight from its mapping.
  Status appendMapped(MappedFile& mapping, const InputFile& input, const Piece* pieces,
                      std::size_t count);
  // Hands pieces of `input`, in the order given, to the system to append; `unsupported` where
  // it cannot, and nothing was appended.
  Status appendPieces(const InputFile& input, const Piece* pieces, std::size_t count,
                      bool& unsupported);
  bool piecesMayWork() const { return piecesWork_; }
  Status flush();
  // True when attached to an output that keeps nothing (a dry run): nothing is read for it.
  bool discards() const { return file_->discards(); }

 private:
  Status appendBeyondBuffer(const unsigned char* bytes, std::size_t length);
  Status writeOut(const unsigned char* bytes, std::size_t length);
  Status copyInKernel(const InputFile& input, std::int64_t offset, std::int64_t length,
                      bool& unsupported);

  Buffer buffer_;
  OutputFile* file_ = nullptr;
  std::size_t used_ = 0;
  bool kernelCopyWorks_ = true;
  bool piecesWork_ = true;
  bool piecesAsked_ = false;
};

// How a copier reads the pieces that it does not leave to the kernel's copy.
enum class PieceReads {
  kMapped,    // from a mapping of the file, where one can be made; else as kWindowed
  kWindowed,  // through the reader's window, a batch in scattered order sorted into one sweep
};

// Copies pieces of one input file to one writer, in the order given. Pieces are collected into
// batches; pieces that follow one another in the input merge into one range. Long ranges are
// copied by the kernel. The rest of a batch in rising order is written straight from a mapping
// of the file, unless its pieces are too short to be worth it; that of a batch in scattered order
// is gathered from the mapping into a buffer and written. Where the file cannot be mapped, both go
// to the system as pieces where it takes them (the page, whose reads are costly one by one), else
// are read through the reader's window, a scattered batch in one rising sweep.
class PieceCopier {
 public:
  // A batch holds at most `gatherSize` bytes in at most `maxPieces` pieces.
  PieceCopier(std::size_t gatherSize, std::size_t maxPieces,
              PieceReads reads = PieceReads::kMapped);
  void attach(Reader& reader, Writer& writer);

  Status add(std::int64_t offset, std::int64_t length) {
    // Inline for the common case: the piece fits in the batch.
    if (length > 0 && static_cast<std::size_t>(length) <= gather_.capacity() - batchBytes_ &&
        count_ < maxPieces_) {
      place(offset, static_cast<std::size_t>(length));
      return {};
    }
    return addAfterFlush(offset, length);
  }
  Status flush();

 private:
  Status addAfterFlush(std::int64_t offset, std::int64_t length);
  // Appends a piece that fits, merging it into the last one where it continues it.
  void place(std::int64_t offset, std::size_t size) {
    if (count_ > 0) {
      Piece& last = pieces_[count_ - 1];
      const std::int64_t lastEnd = last.source + last.length;
      if (offset == lastEnd) {
        last.length += static_cast<std::uint32_t>(size);
        batchBytes_ += size;
        return;
      }
      if (offset < lastEnd) ascending_ = false;
    }
    pieces_[count_++] =
        Piece{offset, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(batchBytes_)};
    batchBytes_ += size;
  }
  void sortByPage();
  Status readByPage();
  Status copyInOrder();
  Status copyRun(bool fromMapping, std::size_t first, std::size_t end);
  MappedFile* mapping();

  Buffer gather_;
  std::unique_ptr<Piece[]> pieces_;
  std::size_t maxPieces_;
  std::size_t count_ = 0;
  std::size_t batchBytes_ = 0;
  bool ascending_ = true;
  Reader* reader_ = nullptr;
  Writer* writer_ = nullptr;
  PieceReads reads_;
  std::optional<MappedFile> mapping_;  // of the reader's file, made when a batch first needs it
  bool mappingTried_ = false;
};

// The readers, writers and copier of a run.
struct Workspace {
  Workspace();
  Reader listIn, indexIn, dataIn;
  Writer listOut, indexOut, dataOut;
  PieceCopier dataPieces;
};

// "'name' changed while it was read: ..." for an input that ends before its size said.
Error inputChanged(const InputFile& file, std::int64_t offset);

}  // namespace tazmel
