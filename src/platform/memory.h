// Large buffers that a run touches whole, in as few page faults as the system allows.
#pragma once

#include <cstddef>

namespace tazmel {

// Nothing when there is no memory; freed with releaseBuffer.
unsigned char* allocateBuffer(std::size_t capacity);
void releaseBuffer(unsigned char* bytes);

}  // namespace tazmel
