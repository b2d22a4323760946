#include "mapped_file.h"

#include <limits.h>  // IOV_MAX
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace tazmel {
namespace {

// Pieces ahead of the one being copied whose bytes are asked for: enough misses in flight to
// hide the memory's latency, few enough that they are still cached when their turn comes.
constexpr std::size_t kPrefetchDistance = 16;

// Granules of the file at most, so that their bits take 8 KiB whatever the file's size.
constexpr std::uint64_t kMostGranules = std::uint64_t{1} << 16;
constexpr int kGranulesPerWord = 64;

// A gap between stretches of granules to read in that is read in with them rather than cost a
// call of its own: what a fault on a page would read around it anyway.
constexpr std::uint64_t kNearbyBytes = 64 * 1024;

void setBit(std::vector<std::uint64_t>& bits, std::uint64_t index) {
  bits[index / kGranulesPerWord] |= std::uint64_t{1} << (index % kGranulesPerWord);
}

void clearBit(std::vector<std::uint64_t>& bits, std::uint64_t index) {
  bits[index / kGranulesPerWord] &= ~(std::uint64_t{1} << (index % kGranulesPerWord));
}

bool anyBitSet(const std::vector<std::uint64_t>& bits, std::uint64_t begin, std::uint64_t end) {
  for (std::uint64_t index = begin; index < end; ++index) {
    if ((bits[index / kGranulesPerWord] >> (index % kGranulesPerWord)) & 1) return true;
  }
  return false;
}

// The smallest granule of whole pages, as a power of two, that keeps their number in bounds.
int granuleShiftFor(std::size_t length) {
  int shift = __builtin_ctzll(static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)));
  while (((static_cast<std::uint64_t>(length) - 1) >> shift) >= kMostGranules) ++shift;
  return shift;
}

// A signal handler reaches only static state, so the one gather in progress is described here,
// and only while it runs.
struct GatherInProgress {
  sigjmp_buf resume;
  const unsigned char* begin;
  const unsigned char* end;
  const unsigned char* fault;
  struct sigaction previous;
};
GatherInProgress inProgress;
volatile sig_atomic_t gathering = 0;

bool sentByAProcess(const siginfo_t* info) {
  return info->si_code <= 0 || info->si_code == SI_KERNEL;
}

void onBusError(int signal, siginfo_t* info, void*) {
  // Only a page of the mapping that is gone is the gather's to answer; the address of a signal
  // that was sent means nothing.
  const auto* address = static_cast<const unsigned char*>(info->si_addr);
  if (gathering != 0 && info->si_code == BUS_ADRERR && address >= inProgress.begin &&
      address < inProgress.end) {
    inProgress.fault = address;
    siglongjmp(inProgress.resume, 1);
  }
  // Anything else goes to the handler that was there before: a fault happens again on return,
  // a sent signal has to be sent again.
  sigaction(signal, &inProgress.previous, nullptr);
  if (sentByAProcess(info)) raise(signal);
}

// The copy proper. It calls nothing but memcpy, so that a jump out of it from the handler
// skips no destructor; the pieces lie within the mapping.
void copyPieces(const unsigned char* bytes, const Piece* pieces, std::size_t count,
                unsigned char* out) {
  for (std::size_t i = 0; i < count; ++i) {
    if (i + kPrefetchDistance < count) {
      const Piece& ahead = pieces[i + kPrefetchDistance];
      __builtin_prefetch(bytes + ahead.source);
      __builtin_prefetch(bytes + ahead.source + ahead.length - 1);
    }
    std::memcpy(out + pieces[i].target, bytes + pieces[i].source, pieces[i].length);
  }
}

// Writes the pieces from the mapping at `bytes`, in gathered writes.
MappedWrite writePieces(int fd, const unsigned char* bytes, const Piece* pieces,
                        std::size_t count) {
  std::size_t next = 0;  // the first piece not wholly written
  std::size_t skip = 0;  // its bytes that are
  iovec vectors[IOV_MAX];
  while (next < count) {
    int used = 0;
    for (std::size_t i = next; i < count && used < IOV_MAX; ++i, ++used) {
      const std::size_t from = i == next ? skip : 0;
      vectors[used].iov_base = const_cast<unsigned char*>(bytes + pieces[i].source + from);
      vectors[used].iov_len = pieces[i].length - from;
    }
    const ssize_t written = writev(fd, vectors, used);
    if (written < 0) {
      if (errno == EINTR) continue;
      // The system copies up to the first byte that is gone, so the piece that it stopped in
      // is the one cut short.
      if (errno == EFAULT) return {0, pieces[next].source + pieces[next].length};
      return {errno, std::nullopt};
    }
    if (written == 0) return {ENOSPC, std::nullopt};
    auto left = static_cast<std::size_t>(written);
    while (next < count && left >= pieces[next].length - skip) {
      left -= pieces[next].length - skip;
      ++next;
      skip = 0;
    }
    skip += left;
  }
  return {};
}

}  // namespace

std::optional<MappedFile> MappedFile::map(const InputFile& file) {
  if (file.size() <= 0 ||
      static_cast<std::uint64_t>(file.size()) > std::numeric_limits<std::size_t>::max()) {
    return std::nullopt;
  }
  const auto length = static_cast<std::size_t>(file.size());
  void* bytes =
      mmap(nullptr, length, PROT_READ, MAP_SHARED, static_cast<int>(file.handle().native()), 0);
  if (bytes == MAP_FAILED) return std::nullopt;
  return MappedFile(static_cast<unsigned char*>(bytes), length);
}

MappedFile::MappedFile(unsigned char* bytes, std::size_t length)
    : bytes_(bytes), length_(length), granuleShift_(granuleShiftFor(length)) {
  const std::size_t words = ((length_ - 1) >> granuleShift_) / kGranulesPerWord + 1;
  populated_.assign(words, 0);
  touched_.assign(words, 0);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)),
      length_(std::exchange(other.length_, 0)),
      granuleShift_(other.granuleShift_),
      populated_(std::move(other.populated_)),
      touched_(std::move(other.touched_)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    if (bytes_ != nullptr) munmap(bytes_, length_);
    bytes_ = std::exchange(other.bytes_, nullptr);
    length_ = std::exchange(other.length_, 0);
    granuleShift_ = other.granuleShift_;
    populated_ = std::move(other.populated_);
    touched_ = std::move(other.touched_);
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (bytes_ != nullptr) munmap(bytes_, length_);
}

void MappedFile::populate(const Piece* pieces, std::size_t count) {
  // Page table entries made in one call per stretch of touched granules rather than by a fault
  // on each first touch. Far-apart pieces read their own granules, not the span between them;
  // stretches a short gap apart go in one call, reading no more than a fault's read-around
  // would. What an earlier call made is not made again, so the run makes each at most once.
  std::size_t firstWord = touched_.size();
  std::size_t lastWord = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (pieces[i].length == 0) continue;
    const auto source = static_cast<std::uint64_t>(pieces[i].source);
    const std::uint64_t first = source >> granuleShift_;
    const std::uint64_t last = (source + pieces[i].length - 1) >> granuleShift_;
    for (std::uint64_t granule = first; granule <= last; ++granule) setBit(touched_, granule);
    firstWord = std::min(firstWord, static_cast<std::size_t>(first / kGranulesPerWord));
    lastWord = std::max(lastWord, static_cast<std::size_t>(last / kGranulesPerWord));
  }

  const std::uint64_t nearby = kNearbyBytes >> granuleShift_;
  std::uint64_t runBegin = 0;  // in granules
  std::uint64_t runEnd = 0;
  auto advise = [&] {
    if (runBegin == runEnd) return;
    const std::uint64_t from = runBegin << granuleShift_;
    const std::uint64_t to = std::min<std::uint64_t>(runEnd << granuleShift_, length_);
    // Only a hint: a shrunken file shows itself in the copy.
    madvise(bytes_ + from, static_cast<std::size_t>(to - from), MADV_POPULATE_READ);
    for (std::uint64_t granule = runBegin; granule < runEnd; ++granule) {
      setBit(populated_, granule);
    }
  };
  for (std::size_t word = firstWord; word <= lastWord; ++word) {
    std::uint64_t fresh = touched_[word] & ~populated_[word];
    touched_[word] = 0;
    while (fresh != 0) {
      const int start = __builtin_ctzll(fresh);
      const std::uint64_t beyond = ~(fresh >> start);  // its lowest set bit ends the stretch
      const int length = beyond == 0 ? kGranulesPerWord - start : __builtin_ctzll(beyond);
      const std::uint64_t begin = word * kGranulesPerWord + static_cast<std::uint64_t>(start);
      const bool joins =
          runBegin != runEnd && begin - runEnd <= nearby && !anyBitSet(populated_, runEnd, begin);
      if (!joins) {
        advise();
        runBegin = begin;
      }
      runEnd = begin + static_cast<std::uint64_t>(length);
      fresh =
          start + length == kGranulesPerWord ? 0 : fresh & (~std::uint64_t{0} << (start + length));
    }
  }
  advise();
}

std::optional<std::int64_t> MappedFile::pastEnd(const Piece* pieces, std::size_t count) const {
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t end = pieces[i].source + pieces[i].length;
    if (end > static_cast<std::int64_t>(length_)) return end;
  }
  return std::nullopt;
}

std::optional<std::int64_t> MappedFile::gather(const Piece* pieces, std::size_t count,
                                               unsigned char* out) {
  if (const std::optional<std::int64_t> end = pastEnd(pieces, count)) return end;
  populate(pieces, count);

  struct sigaction ours {};
  ours.sa_sigaction = onBusError;
  ours.sa_flags = SA_SIGINFO;
  sigemptyset(&ours.sa_mask);
  inProgress.begin = bytes_;
  inProgress.end = bytes_ + length_;
  sigaction(SIGBUS, &ours, &inProgress.previous);
  gathering = 1;
  bool faulted = false;
  if (sigsetjmp(inProgress.resume, 1) == 0) {
    copyPieces(bytes_, pieces, count, out);
  } else {
    faulted = true;
  }
  gathering = 0;
  sigaction(SIGBUS, &inProgress.previous, nullptr);
  if (!faulted) return std::nullopt;

  // Pieces are copied in order, so the first one that holds the missing byte is where it stopped.
  const std::int64_t missing = inProgress.fault - bytes_;
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t end = pieces[i].source + pieces[i].length;
    if (pieces[i].source <= missing && missing < end) return end;
  }
  return missing + 1;
}

MappedWrite MappedFile::writeTo(const FileHandle& out, const Piece* pieces, std::size_t count) {
  if (const std::optional<std::int64_t> end = pastEnd(pieces, count)) return {0, end};
  populate(pieces, count);
  const MappedWrite written = writePieces(static_cast<int>(out.native()), bytes_, pieces, count);
  release(pieces, count);
  return written;
}

void MappedFile::release(const Piece* pieces, std::size_t count) {
  // Pages written from are let go once written: pieces in order seldom come back to them, and
  // kept, they would count in the resident set until the whole file had been written. The file
  // stays in the page cache. Only granules wholly inside the batch's span go, marked to be made
  // again; one at an edge, which the next batch may share, stays.
  std::uint64_t begin = length_, end = 0;
  for (std::size_t i = 0; i < count; ++i) {
    begin = std::min<std::uint64_t>(begin, static_cast<std::uint64_t>(pieces[i].source));
    end = std::max<std::uint64_t>(end,
                                  static_cast<std::uint64_t>(pieces[i].source) + pieces[i].length);
  }
  const std::uint64_t granule = std::uint64_t{1} << granuleShift_;
  const std::uint64_t first = (begin + granule - 1) >> granuleShift_;
  const std::uint64_t beyond =
      end == length_ ? ((end - 1) >> granuleShift_) + 1 : end >> granuleShift_;
  if (first >= beyond) return;
  const std::uint64_t from = first << granuleShift_;
  const std::uint64_t to = std::min<std::uint64_t>(beyond << granuleShift_, length_);
  madvise(bytes_ + from, static_cast<std::size_t>(to - from), MADV_DONTNEED);
  for (std::uint64_t index = first; index < beyond; ++index) clearBit(populated_, index);
}

}  // namespace tazmel
