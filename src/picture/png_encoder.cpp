#include "png_encoder.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace tazmel {
namespace {

// Every block that the encoder allocates starts with a header that links it into the list of
// the blocks it holds, so that all of them can be freed when an allocation fails part way:
// the encoder would go on with a null pointer, so a failure leaves it by an exception instead.
struct alignas(alignof(std::max_align_t)) Held {
  Held* previous;
  Held* next;
};
Held* held = nullptr;  // the newest block

void link(Held* block) {
  block->previous = nullptr;
  block->next = held;
  if (held != nullptr) held->previous = block;
  held = block;
}

void unlink(Held* block) {
  if (block->previous != nullptr) block->previous->next = block->next;
  if (block->next != nullptr) block->next->previous = block->previous;
  if (held == block) held = block->next;
}

Held* headerOf(void* bytes) {
  return static_cast<Held*>(bytes) - 1;
}

std::size_t withHeader(std::size_t size) {
  if (size > SIZE_MAX - sizeof(Held)) throw std::bad_alloc();
  return sizeof(Held) + size;
}

void* allocate(std::size_t size) {
  auto* block = static_cast<Held*>(std::malloc(withHeader(size)));
  if (block == nullptr) throw std::bad_alloc();
  link(block);
  return block + 1;
}

void* reallocate(void* bytes, std::size_t size) {
  if (bytes == nullptr) return allocate(size);
  Held* const block = headerOf(bytes);
  const std::size_t total = withHeader(size);
  unlink(block);
  auto* moved = static_cast<Held*>(std::realloc(block, total));
  if (moved == nullptr) {
    link(block);  // still the encoder's, and freed with the rest
    throw std::bad_alloc();
  }
  link(moved);
  return moved + 1;
}

void release(void* bytes) {
  if (bytes == nullptr) return;
  Held* const block = headerOf(bytes);
  unlink(block);
  std::free(block);
}

void releaseAll() {
  while (held != nullptr) release(held + 1);
}

}  // namespace
}  // namespace tazmel

#define STBIW_MALLOC(size) tazmel::allocate(size)
#define STBIW_REALLOC(bytes, size) tazmel::reallocate(bytes, size)
#define STBIW_FREE(bytes) tazmel::release(bytes)
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace tazmel {

std::optional<std::string> encodePng(const unsigned char* rgb, int width, int height) {
  constexpr int kChannels = 3;
  // The encoder filters a copy of the pixels, a filter byte before each row, and counts the
  // compressed bytes in an int that may reach about twice that while its buffer grows.
  constexpr long long kLargestFiltered = INT_MAX / 4;
  if (width <= 0 || height <= 0 || (1LL * kChannels * width + 1) * height > kLargestFiltered) {
    return std::nullopt;
  }
  // Rows unfiltered, at the encoder's least effort (a lower level acts as 5). For map 0's
  // 1542 x 1030 pixels, its defaults (every filter tried on every row, level 8) took 1.2 to 3
  // times as long (the most where the map is mostly one colour), for files up to a sixth smaller;
  // unfiltered at level 8, 1.2 to 1.4 times as long, for files up to 6% smaller.
  stbi_write_force_png_filter = 0;
  stbi_write_png_compression_level = 5;
  try {
    int length = 0;
    unsigned char* const png =
        stbi_write_png_to_mem(rgb, width * kChannels, width, height, kChannels, &length);
    if (png == nullptr) {
      releaseAll();
      return std::nullopt;
    }
    std::string bytes(reinterpret_cast<const char*>(png), static_cast<std::size_t>(length));
    release(png);
    return bytes;
  } catch (const std::bad_alloc&) {
    releaseAll();
    return std::nullopt;
  }
}

}  // namespace tazmel
