// A problem a run or the check reports, kept in parts so that a JSON report can name the file,
// entry and block apart from the words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "text.h"

namespace tazmel {

struct ProblemPlace {
  std::string file;                   // as messages name it
  std::optional<std::int64_t> entry;  // for a problem of one entry
  std::optional<std::int32_t> block;  // that entry's block
  std::string message;                // without the file and entry
};

// 'file': message, or 'file': entry K (block B): message.
inline std::string lineOf(const ProblemPlace& place) {
  if (!place.entry) return quote(place.file) + ": " + place.message;
  return quote(place.file) + ": entry " + std::to_string(*place.entry) + " (block " +
         std::to_string(place.block.value_or(0)) + "): " + place.message;
}

}  // namespace tazmel
