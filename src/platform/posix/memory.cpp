#include "memory.h"

#include <sys/mman.h>

#include <cstdlib>

namespace tazmel {
namespace {

constexpr std::size_t kHugePageSize = 2 * 1024 * 1024;

}  // namespace

unsigned char* allocateBuffer(std::size_t capacity) {
  // A buffer of whole huge pages is faulted in at one go rather than 4 KiB at a time, which
  // matters as every page of it is touched in a run that lasts milliseconds.
  if (capacity % kHugePageSize != 0) return static_cast<unsigned char*>(std::malloc(capacity));
  void* bytes = std::aligned_alloc(kHugePageSize, capacity);
  if (bytes != nullptr) madvise(bytes, capacity, MADV_HUGEPAGE);
  return static_cast<unsigned char*>(bytes);
}

void releaseBuffer(unsigned char* bytes) {
  std::free(bytes);
}

}  // namespace tazmel
