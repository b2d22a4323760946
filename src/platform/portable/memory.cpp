/*
 * Takes the buffers from the C heap; allocateBuffer gives null when malloc fails.
 */
#include "memory.h"

#include <cstdlib>

namespace tazmel {

unsigned char* allocateBuffer(std::size_t capacity) {
  return static_cast<unsigned char*>(std::malloc(capacity));
}

void releaseBuffer(unsigned char* bytes) {
  std::free(bytes);
}

}  // namespace tazmel
