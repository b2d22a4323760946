#include "content_digest.h"

#include <memory>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace tazmel {

Result<std::uint64_t> contentDigest(const FileHandle& file, const std::string& shown) {
  // Large enough that a read costs one system call per MiB, small for a run's few MiB.
  constexpr std::size_t kWindow = 1024 * 1024;
  const std::unique_ptr<unsigned char[]> window(new unsigned char[kWindow]);
  XXH3_state_t state;
  XXH3_64bits_reset(&state);
  std::int64_t offset = 0;
  for (;;) {
    std::size_t got = 0;
    if (const int error = file.readAt(offset, window.get(), kWindow, got)) {
      return systemError("read", shown, error);
    }
    if (got == 0) break;
    XXH3_64bits_update(&state, window.get(), got);
    offset += static_cast<std::int64_t>(got);
  }
  return static_cast<std::uint64_t>(XXH3_64bits_digest(&state));
}

}  // namespace tazmel
