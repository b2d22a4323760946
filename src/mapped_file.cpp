#include "mapped_file.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace tazmel {
namespace {

// Pieces ahead of the one being copied whose bytes are asked for: enough misses in flight to
// hide the memory's latency, few enough that they are still cached when their turn comes.
constexpr std::size_t kPrefetchDistance = 16;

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

}  // namespace

std::optional<MappedFile> MappedFile::map(const InputFile& file) {
  if (file.size() <= 0 ||
      static_cast<std::uint64_t>(file.size()) > std::numeric_limits<std::size_t>::max()) {
    return std::nullopt;
  }
  const auto length = static_cast<std::size_t>(file.size());
  void* bytes = mmap(nullptr, length, PROT_READ, MAP_SHARED, file.fd(), 0);
  if (bytes == MAP_FAILED) return std::nullopt;
  return MappedFile(static_cast<unsigned char*>(bytes), length);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)),
      length_(std::exchange(other.length_, 0)),
      populatedBegin_(other.populatedBegin_),
      populatedEnd_(other.populatedEnd_) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    if (bytes_ != nullptr) munmap(bytes_, length_);
    bytes_ = std::exchange(other.bytes_, nullptr);
    length_ = std::exchange(other.length_, 0);
    populatedBegin_ = other.populatedBegin_;
    populatedEnd_ = other.populatedEnd_;
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (bytes_ != nullptr) munmap(bytes_, length_);
}

void MappedFile::populate(std::int64_t begin, std::int64_t end) {
  // Page table entries made in one call rather than by a fault on each first touch; what was
  // made for an earlier batch is not made again, so the whole run makes each at most once.
  const auto page = static_cast<std::int64_t>(sysconf(_SC_PAGESIZE));
  begin -= begin % page;
  auto advise = [&](std::int64_t from, std::int64_t to) {
    if (from < to) {
      // Only a hint: a shrunken file shows itself in the copy.
      madvise(bytes_ + from, static_cast<std::size_t>(to - from), MADV_POPULATE_READ);
    }
  };
  if (populatedBegin_ == populatedEnd_) {
    advise(begin, end);
    populatedBegin_ = begin;
    populatedEnd_ = end;
    return;
  }
  advise(begin, populatedBegin_);
  advise(populatedEnd_, end);
  populatedBegin_ = std::min(populatedBegin_, begin);
  populatedEnd_ = std::max(populatedEnd_, end);
}

std::optional<std::int64_t> MappedFile::gather(const Piece* pieces, std::size_t count,
                                               unsigned char* out) {
  std::int64_t first = static_cast<std::int64_t>(length_);
  std::int64_t last = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t end = pieces[i].source + pieces[i].length;
    if (end > static_cast<std::int64_t>(length_)) return end;
    first = std::min(first, pieces[i].source);
    last = std::max(last, end);
  }
  if (first < last) populate(first, last);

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

}  // namespace tazmel
