// PNG encoding of 8-bit RGB pixels, in memory, with stb_image_write.
#pragma once

#include <optional>
#include <string>

namespace tazmel {

// The PNG file of `width` x `height` pixels given as `rgb`: three bytes a pixel (red, green,
// blue), rows from the top, each row right after the one before. Nothing when memory runs out,
// or when the picture is empty or too large for the encoder (which counts bytes in an int).
// One encoding at a time: the encoder keeps its state in this file's globals.
std::optional<std::string> encodePng(const unsigned char* rgb, int width, int height);

}  // namespace tazmel
