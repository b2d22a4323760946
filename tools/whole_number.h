// Reading the whole numbers of the project's own tools' command lines.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>

namespace tazmel::gen {

// Whole text in decimal digits (and a leading '-' for signed types), nothing else.
template <typename T>
std::optional<T> parseWhole(std::string_view text) {
  T value{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace tazmel::gen
