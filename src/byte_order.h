// The patch files store every integer as 32-bit two's complement, little-endian.
#pragma once

#include <cstdint>

namespace tazmel {

// Shifts turn four bytes, lowest first, into a signed integer and back, so neither the host's byte
// order nor the pointer's alignment matters.
inline std::int32_t readLe32(const unsigned char* bytes) {
  // Widened to unsigned first, since a top byte of 0x80 or more would overflow a signed int.
  const std::uint32_t value = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                              std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
  return static_cast<std::int32_t>(value);
}

inline void writeLe32(std::int32_t value, unsigned char* bytes) {
  // Negative values wrap modulo 2^32: -2 becomes 0xFFFFFFFE, stored as FE FF FF FF.
  const auto bits = static_cast<std::uint32_t>(value);
  bytes[0] = static_cast<unsigned char>(bits);
  bytes[1] = static_cast<unsigned char>(bits >> 8);
  bytes[2] = static_cast<unsigned char>(bits >> 16);
  bytes[3] = static_cast<unsigned char>(bits >> 24);
}

}  // namespace tazmel
