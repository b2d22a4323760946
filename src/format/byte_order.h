// The patch files store every integer as 32-bit two's complement, little-endian.
#pragma once

#include <cstdint>
#include <cstring>

namespace tazmel {

// On a little-endian host a field is its own byte image, copied as one word; elsewhere it is
// assembled byte by byte.
inline constexpr bool kHostIsLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

inline std::int32_t readLe32(const unsigned char* bytes) {
  std::uint32_t value;
  if constexpr (kHostIsLittleEndian) {
    std::memcpy(&value, bytes, sizeof value);
  } else {
    value = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
            std::uint32_t{bytes[3]} << 24;
  }
  return static_cast<std::int32_t>(value);
}

inline void writeLe32(std::int32_t value, unsigned char* bytes) {
  const auto bits = static_cast<std::uint32_t>(value);
  if constexpr (kHostIsLittleEndian) {
    std::memcpy(bytes, &bits, sizeof bits);
  } else {
    bytes[0] = static_cast<unsigned char>(bits);
    bytes[1] = static_cast<unsigned char>(bits >> 8);
    bytes[2] = static_cast<unsigned char>(bits >> 16);
    bytes[3] = static_cast<unsigned char>(bits >> 24);
  }
}

}  // namespace tazmel
