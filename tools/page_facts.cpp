// page-facts: prints, as a script, the facts that the tool's scripts share with the C++ (the
// patch files' names, the copies' suffix, the map ids, the lock files' names), so that the build
// makes them from the constants that the tool itself uses.
#include <iostream>
#include <string_view>

#include "files.h"
#include "lock_file.h"
#include "patch_files.h"
#include "selection.h"

namespace {

// Text that goes between quotes as it is.
constexpr bool plain(std::string_view text) {
  for (const char c : text) {
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

struct Fact {
  std::string_view name, value;
};

// The prefixes begin with the separator that joins them to the folder: the scripts match names.
constexpr Fact kFacts[] = {
    {"mapListPrefix", tazmel::kMapListPrefix.substr(1)},
    {"mapDataPrefix", tazmel::kMapDataPrefix.substr(1)},
    {"staListPrefix", tazmel::kStaListPrefix.substr(1)},
    {"staIndexPrefix", tazmel::kStaIndexPrefix.substr(1)},
    {"staDataPrefix", tazmel::kStaDataPrefix.substr(1)},
    {"patchSuffix", tazmel::kPatchSuffix},
    {"copySuffix", tazmel::kCopySuffix},
    {"lockFileName", tazmel::kLockFileName},
    {"windowsLockFileName", tazmel::kWindowsLockFileName},
};

constexpr bool allPlain() {
  for (const Fact& fact : kFacts) {
    if (!plain(fact.value)) return false;
  }
  return true;
}
static_assert(allPlain());

}  // namespace

int main() {
  std::cout << "// Made by the build from the tool's C++ (tools/page_facts.cpp).\n"
            << "\"use strict\";\n"  // the first script joined sets the mode of the rest
            << "var tazmelFacts = {\n";
  for (const Fact& fact : kFacts) std::cout << "  " << fact.name << ": \"" << fact.value << "\",\n";
  std::cout << "  mapCount: " << tazmel::kMapCount << ",\n};\n";
  return std::cout.flush() ? 0 : 1;
}
