// decodePng: stb_image decodes the pixels, after the file's own checks that it leaves out.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "fixture.h"

#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

namespace tazmel::testing {
namespace {

// Reads four bytes with the most significant first, the order in which PNG stores lengths, sizes
// and checksums: 00 00 01 02 gives 258. The caller makes sure that four bytes are there, since
// operator[] does not check.
std::uint32_t bigEndian(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The CRC-32 that PNG chunks carry, taken a byte at a time through a table of 256 remainders. The
// table is built on the first call and kept for later ones.
std::uint32_t crc32(const std::string& bytes, std::size_t from, std::size_t length) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = from; i < from + length; ++i) {
    c = table[(c ^ static_cast<unsigned char>(bytes[i])) & 0xFF] ^ (c >> 8);
  }
  return c ^ 0xFFFFFFFFu;
}

// Starts from a = 1, so that even empty input has the checksum 1. The single byte 0x61 makes a and
// b both 98, which gives 0x00620062.
std::uint32_t adler32(const char* bytes, std::size_t length) {
  std::uint32_t a = 1, b = 0;
  for (std::size_t i = 0; i < length; ++i) {
    a = (a + static_cast<unsigned char>(bytes[i])) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

struct Header {
  std::uint32_t width, height;
};

// What a strict reader checks and stb_image does not: the chunks' lengths and CRCs, IHDR first
// and IEND last with nothing after it, and the compressed pixels' length and Adler-32 checksum.
// Colour types and depths as any PNG may have them; no interlacing.
Header checkFile(const std::string& bytes) {
  static const std::string kSignature = "\x89PNG\r\n\x1a\n";
  if (bytes.compare(0, kSignature.size(), kSignature) != 0)
    throw std::runtime_error("no signature");
  std::size_t at = kSignature.size();
  std::string compressed;
  Header header{0, 0};
  int depth = 0, colourType = -1;
  bool ended = false;
  for (bool first = true; !ended; first = false) {
    // A chunk without data takes 12 bytes: length, type and CRC of four each. `at` never passes
    // the end, so the subtraction cannot wrap.
    if (bytes.size() - at < 12) throw std::runtime_error("cut short at byte " + std::to_string(at));
    const std::uint32_t length = bigEndian(bytes, at);
    const std::string type = bytes.substr(at + 4, 4);
    if (bytes.size() - at - 12 < length) throw std::runtime_error(type + " cut short");
    // The CRC covers the type and the data but not the length field, hence 4 + length bytes from
    // the type on.
    if (crc32(bytes, at + 4, 4 + length) != bigEndian(bytes, at + 8 + length)) {
      throw std::runtime_error(type + ": wrong CRC");
    }
    // One comparison refuses both a first chunk of another type and an IHDR that comes later.
    if (first != (type == "IHDR")) throw std::runtime_error("IHDR not first, or twice");
    if (type == "IHDR") {
      if (length != 13) throw std::runtime_error("IHDR of " + std::to_string(length) + " bytes");
      header = {bigEndian(bytes, at + 8), bigEndian(bytes, at + 12)};
      depth = static_cast<unsigned char>(bytes[at + 16]);
      colourType = static_cast<unsigned char>(bytes[at + 17]);
      if (bytes[at + 20] != 0) throw std::runtime_error("interlaced");
    }
    // The IDAT chunks are pieces of one zlib stream, cut anywhere, so they are joined before
    // inflating.
    if (type == "IDAT") compressed += bytes.substr(at + 8, length);
    ended = type == "IEND";
    at += 12 + length;
  }
  if (at != bytes.size()) throw std::runtime_error("bytes after IEND");

  int channels = 0;
  switch (colourType) {
    case 0:
    case 3:
      channels = 1;
      break;
    case 2:
      channels = 3;
      break;
    case 4:
      channels = 2;
      break;
    case 6:
      channels = 4;
      break;
    default:
      throw std::runtime_error("colour type " + std::to_string(colourType));
  }
  int inflatedLength = 0;
  const std::unique_ptr<char, void (*)(void*)> inflated(
      stbi_zlib_decode_malloc(compressed.data(), static_cast<int>(compressed.size()),
                              &inflatedLength),
      std::free);
  // The length test also keeps the subtraction of 4 below, where the checksum is read, from
  // wrapping.
  if (!inflated || compressed.size() < 4) throw std::runtime_error("cannot inflate the pixels");
  // Each row has one filter byte and then its pixels, rounded up to whole bytes: width 10 at depth
  // 1 with one channel gives 1 + 17 / 8 = 3. The product is taken in 64 bits because a width may
  // fill 32.
  const std::uint64_t rowBytes = 1 + (std::uint64_t{header.width} * depth * channels + 7) / 8;
  if (static_cast<std::uint64_t>(inflatedLength) != rowBytes * header.height) {
    throw std::runtime_error("the pixels inflate to " + std::to_string(inflatedLength) + " bytes");
  }
  const auto length = static_cast<std::size_t>(inflatedLength);
  // A zlib stream ends with the Adler-32 of the inflated data, most significant byte first.
  if (adler32(inflated.get(), length) != bigEndian(compressed, compressed.size() - 4)) {
    throw std::runtime_error("wrong Adler-32 checksum of the pixels");
  }
  return header;
}

}  // namespace

Image decodePng(const std::string& bytes) {
  const Header header = checkFile(bytes);
  int width = 0, height = 0, channels = 0;
  // The last argument asks for three channels whatever the file holds, which is why the copy below
  // counts three bytes a pixel.
  const std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                            static_cast<int>(bytes.size()), &width, &height, &channels, 3),
      stbi_image_free);
  if (!pixels) throw std::runtime_error(std::string("cannot decode: ") + stbi_failure_reason());
  if (static_cast<std::uint32_t>(width) != header.width ||
      static_cast<std::uint32_t>(height) != header.height) {
    throw std::runtime_error("decoded to another size than IHDR's");
  }
  Image decoded;
  decoded.width = header.width;
  decoded.height = header.height;
  decoded.rgb.assign(pixels.get(), pixels.get() + std::size_t{decoded.width} * decoded.height * 3);
  return decoded;
}

}  // namespace tazmel::testing
