#include "buffered_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "text.h"

namespace tazmel {
namespace {

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

// Small enough that a run stays within a few MiB, large enough that system calls are rare.
constexpr std::size_t kListBuffer = 64 * KiB;
constexpr std::size_t kIndexBuffer = 64 * KiB;
constexpr std::size_t kDataBuffer = 256 * KiB;
constexpr std::size_t kGatherSize = 2 * MiB;
constexpr std::size_t kMaxPieces = 64 * KiB;
constexpr std::size_t kPageSize = 4 * KiB;

// Below this a range goes through the buffers; above it the kernel copies it, sparing two
// passes over the bytes in user space.
constexpr std::int64_t kKernelCopyThreshold = 256 * KiB;

// Below this, on average over a batch in rising order, pieces go through the buffers; above it
// they are written straight from a mapping of the input.
constexpr std::size_t kShortestMappedPiece = 512;

// Reads up to `length` bytes from `offset`, stopping short only at the end of the file.
Result<std::size_t> readUpTo(const InputFile& file, unsigned char* out, std::size_t length,
                             std::int64_t offset) {
  std::size_t got = 0;
  if (const int error = file.handle().readAt(offset, out, length, got)) {
    return systemError("read", file.name(), error);
  }
  return got;
}

}  // namespace

Buffer::Buffer(std::size_t capacity) : bytes_(allocateBuffer(capacity)), capacity_(capacity) {
  if (!bytes_) throw std::bad_alloc();
}

Error inputChanged(const InputFile& file, std::int64_t offset) {
  return fileError(quote(file.name()) + " changed while it was read: it ends before byte " +
                   std::to_string(offset) + ", but had " + counted(file.size(), "byte") +
                   " when opened");
}

void Reader::attach(const InputFile& file) {
  file_ = &file;
  windowStart_ = 0;
  windowLength_ = 0;
}

Result<const unsigned char*> Reader::refillAndView(std::int64_t offset, std::size_t length) {
  // Starting at the page boundary keeps in the window the rest of the page, which reads
  // sorted by page alone still need.
  windowStart_ = offset - offset % static_cast<std::int64_t>(kPageSize);
  if (static_cast<std::size_t>(offset - windowStart_) + length > window_.capacity()) {
    windowStart_ = offset;
  }
  windowLength_ = 0;
  const Result<std::size_t> got =
      readUpTo(*file_, window_.data(), window_.capacity(), windowStart_);
  if (!got.ok()) return got.error();
  windowLength_ = got.value();
  const auto skipped = static_cast<std::size_t>(offset - windowStart_);
  if (windowLength_ < skipped + length) {
    return inputChanged(*file_, offset + static_cast<std::int64_t>(length));
  }
  return window_.data() + skipped;
}

Status Reader::readOutsideWindow(std::int64_t offset, std::size_t length, unsigned char* out) {
  if (length <= window_.capacity()) {
    const Result<const unsigned char*> bytes = view(offset, length);
    if (!bytes.ok()) return bytes.error();
    std::memcpy(out, bytes.value(), length);
    return {};
  }
  // Too large for the window: straight into the caller's memory.
  const Result<std::size_t> got = readUpTo(*file_, out, length, offset);
  if (!got.ok()) return got.error();
  if (got.value() < length) {
    return inputChanged(*file_, offset + static_cast<std::int64_t>(length));
  }
  return {};
}

void Writer::attach(OutputFile& file) {
  file_ = &file;
  used_ = 0;
}

Status Writer::writeOut(const unsigned char* bytes, std::size_t length) {
  if (discards()) return {};
  return file_->write(bytes, length);
}

Status Writer::flush() {
  const std::size_t pending = used_;
  used_ = 0;
  return writeOut(buffer_.data(), pending);
}

Status Writer::appendBeyondBuffer(const unsigned char* bytes, std::size_t length) {
  const Status flushed = flush();
  if (!flushed.ok()) return flushed;
  if (length >= buffer_.capacity()) return writeOut(bytes, length);
  std::memcpy(buffer_.data(), bytes, length);
  used_ = length;
  return {};
}

Status Writer::copyInKernel(const InputFile& input, std::int64_t offset, std::int64_t length,
                            bool& unsupported) {
  std::int64_t copied = 0;
  const int error = file_->handle().copyFrom(input.handle(), offset, length, copied);
  if (error == EOPNOTSUPP && copied == 0) {
    unsupported = true;
    return {};
  }
  if (error != 0) {
    // In place, the new file has the input's name: "from X to X" would say nothing.
    if (input.name() == file_->name()) return systemError("write", file_->name(), error);
    return fileError("cannot copy from " + quote(input.name()) + " to " + quote(file_->name()) +
                     ": " + errorText(error));
  }
  if (copied < length) return inputChanged(input, offset + length);
  return {};
}

Status Writer::copyRange(Reader& reader, std::int64_t offset, std::int64_t length) {
  if (discards()) return {};
  if (length >= kKernelCopyThreshold && kernelCopyWorks_) {
    const Status flushed = flush();
    if (!flushed.ok()) return flushed;
    bool unsupported = false;
    const Status copied = copyInKernel(reader.file(), offset, length, unsupported);
    if (!unsupported) return copied;
    kernelCopyWorks_ = false;
  }
  const std::int64_t end = offset + length;
  while (offset < end) {
    const auto chunk = static_cast<std::size_t>(
        std::min<std::int64_t>(end - offset, static_cast<std::int64_t>(reader.windowSize())));
    const Result<const unsigned char*> bytes = reader.view(offset, chunk);
    if (!bytes.ok()) return bytes.error();
    const Status appended = append(bytes.value(), chunk);
    if (!appended.ok()) return appended;
    offset += static_cast<std::int64_t>(chunk);
  }
  return {};
}

Status Writer::appendMapped(MappedFile& mapping, const InputFile& input, const Piece* pieces,
                            std::size_t count) {
  if (discards()) return {};
  const Status flushed = flush();
  if (!flushed.ok()) return flushed;
  const MappedWrite written = mapping.writeTo(file_->handle(), pieces, count);
  if (written.cutShort) return inputChanged(input, *written.cutShort);
  if (written.error != 0) return systemError("write", file_->name(), written.error);
  return {};
}

Status Writer::appendPieces(const InputFile& input, const Piece* pieces, std::size_t count,
                            bool& unsupported) {
  unsupported = false;
  if (discards()) return {};
  // Asked once with no piece, so that a system without them sees no write of another pattern.
  if (piecesWork_ && !piecesAsked_) {
    piecesAsked_ = true;
    piecesWork_ = file_->handle().copyPieces(input.handle(), pieces, 0) != EOPNOTSUPP;
  }
  if (!piecesWork_) {
    unsupported = true;
    return {};
  }
  const Status flushed = flush();
  if (!flushed.ok()) return flushed;
  if (const int error = file_->handle().copyPieces(input.handle(), pieces, count)) {
    return systemError("write", file_->name(), error);
  }
  return {};
}

PieceCopier::PieceCopier(std::size_t gatherSize, std::size_t maxPieces, PieceReads reads)
    : gather_(std::max(gatherSize, maxPieces * sizeof(Piece))),
      pieces_(new Piece[maxPieces]),
      maxPieces_(maxPieces),
      reads_(reads) {}

void PieceCopier::sortByPage() {
  // A stable radix sort on the page number, a few bits at a time. Order within a page does
  // not matter: the reader's window holds the whole page. The gather buffer, empty until the
  // pieces are read, is the room to sort in.
  Piece* from = pieces_.get();
  Piece* to = reinterpret_cast<Piece*>(gather_.data());
  std::uninitialized_default_construct_n(to, count_);
  constexpr int kDigitBits = 10;
  constexpr std::size_t kDigits = std::size_t{1} << kDigitBits;
  std::uint64_t lastPage = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    lastPage = std::max(lastPage, static_cast<std::uint64_t>(from[i].source) / kPageSize);
  }
  for (int shift = 0; (lastPage >> shift) != 0; shift += kDigitBits) {
    std::size_t starts[kDigits + 1] = {};
    auto digit = [&](const Piece& piece) {
      return (static_cast<std::uint64_t>(piece.source) / kPageSize >> shift) & (kDigits - 1);
    };
    for (std::size_t i = 0; i < count_; ++i) ++starts[digit(from[i]) + 1];
    for (std::size_t d = 1; d <= kDigits; ++d) starts[d] += starts[d - 1];
    for (std::size_t i = 0; i < count_; ++i) to[starts[digit(from[i])]++] = from[i];
    std::swap(from, to);
  }
  if (from != pieces_.get()) std::copy(from, from + count_, pieces_.get());
}

Status PieceCopier::readByPage() {
  // One sweep through the input in rising order, scattering each piece to its place.
  sortByPage();
  for (std::size_t i = 0; i < count_; ++i) {
    const Piece& piece = pieces_[i];
    const Status read = reader_->read(piece.source, piece.length, gather_.data() + piece.target);
    if (!read.ok()) return read;
  }
  return {};
}

void PieceCopier::attach(Reader& reader, Writer& writer) {
  reader_ = &reader;
  writer_ = &writer;
  count_ = 0;
  batchBytes_ = 0;
  ascending_ = true;
  mapping_.reset();
  mappingTried_ = false;
}

MappedFile* PieceCopier::mapping() {
  if (!mappingTried_ && reads_ == PieceReads::kMapped) {
    mapping_ = MappedFile::map(reader_->file());
    mappingTried_ = true;
  }
  return mapping_ ? &*mapping_ : nullptr;
}

Status PieceCopier::copyRun(bool fromMapping, std::size_t first, std::size_t end) {
  if (first == end) return {};
  if (fromMapping) {
    return writer_->appendMapped(*mapping_, reader_->file(), &pieces_[first], end - first);
  }
  bool unsupported = false;
  const Status handed =
      writer_->appendPieces(reader_->file(), &pieces_[first], end - first, unsupported);
  if (!unsupported) return handed;
  for (std::size_t i = first; i < end; ++i) {
    const Status copied = writer_->copyRange(*reader_, pieces_[i].source, pieces_[i].length);
    if (!copied.ok()) return copied;
  }
  return {};
}

Status PieceCopier::copyInOrder() {
  // Runs between long ranges go out in one gathered write each, straight from the mapping: the
  // system copies each byte once, where the reader's window and the writer's buffer copy it
  // three times. Pieces so short that the system's walk over them costs more than that still
  // go through the buffers. Without a mapping, a system that takes pieces gets the runs.
  const bool fromMapping = batchBytes_ >= kShortestMappedPiece * count_ && mapping() != nullptr;
  const bool inRuns = fromMapping || writer_->piecesMayWork();
  std::size_t unwritten = 0;  // the first piece of the run not yet written
  for (std::size_t i = 0; i < count_; ++i) {
    const Piece& piece = pieces_[i];
    if (inRuns && piece.length < kKernelCopyThreshold) continue;
    const Status run = copyRun(fromMapping, unwritten, i);
    if (!run.ok()) return run;
    const Status copied = writer_->copyRange(*reader_, piece.source, piece.length);
    if (!copied.ok()) return copied;
    unwritten = i + 1;
  }
  return copyRun(fromMapping, unwritten, count_);
}

Status PieceCopier::addAfterFlush(std::int64_t offset, std::int64_t length) {
  if (length == 0) return {};
  const Status flushed = flush();
  if (!flushed.ok()) return flushed;
  if (length > static_cast<std::int64_t>(gather_.capacity())) {
    return writer_->copyRange(*reader_, offset, length);
  }
  place(offset, static_cast<std::size_t>(length));
  return {};
}

Status PieceCopier::flush() {
  Status status;
  if (writer_->discards()) {
    // Nothing to read for an output that keeps nothing.
  } else if (ascending_) {
    status = copyInOrder();
  } else if (MappedFile* mapped = mapping()) {
    if (const std::optional<std::int64_t> cutShort =
            mapped->gather(pieces_.get(), count_, gather_.data())) {
      status = inputChanged(reader_->file(), *cutShort);
    } else {
      status = writer_->append(gather_.data(), batchBytes_);
    }
  } else {
    bool unsupported = false;
    status = writer_->appendPieces(reader_->file(), pieces_.get(), count_, unsupported);
    if (unsupported) {
      status = readByPage();
      if (status.ok()) status = writer_->append(gather_.data(), batchBytes_);
    }
  }
  count_ = 0;
  batchBytes_ = 0;
  ascending_ = true;
  return status;
}

Workspace::Workspace()
    : listIn(kListWindow),
      indexIn(kIndexWindow),
      dataIn(kDataWindow),
      listOut(kListBuffer),
      indexOut(kIndexBuffer),
      dataOut(kDataBuffer),
      dataPieces(kGatherSize, kMaxPieces) {}

}  // namespace tazmel
