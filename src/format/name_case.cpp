/*
 * Matches names by folding ASCII letters, and asks the folder for file identities where it matters
 * whether the system itself takes two spellings for one file.
 */
#include "name_case.h"

#include <algorithm>

namespace tazmel {

std::string asciiLowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool oneNameToTheSystem(const Folder& folder, const std::string& a, const std::string& b) {
  // Equal names give false: only a difference in case counts here.
  if (a == b || asciiLowerCase(a) != asciiLowerCase(b)) return false;
  FileStatus first, second;
  return folder.status(a, first) == 0 && folder.status(b, second) == 0 && first.identity.known() &&
         first.identity == second.identity;
}

std::vector<std::string> storedSpellings(const Folder& folder, std::vector<std::string> names) {
  const Result<std::vector<std::string>> entries = folder.entryNames();
  if (!entries.ok()) return names;
  const std::vector<std::string>& stored = entries.value();
  for (std::string& name : names) {
    // An exact entry wins, so where both spellings exist as separate files the name stays as it
    // is.
    if (std::find(stored.begin(), stored.end(), name) != stored.end()) continue;
    for (const std::string& entry : stored) {
      if (oneNameToTheSystem(folder, name, entry)) {
        name = entry;
        break;
      }
    }
  }
  return names;
}

std::vector<std::string> caseVariants(const Folder& folder, const std::vector<std::string>& names) {
  const Result<std::vector<std::string>> entries = folder.entryNames();
  std::vector<std::string> found;
  if (!entries.ok()) return found;
  for (const std::string& entry : entries.value()) {
    const auto name = std::find(names.begin(), names.end(), asciiLowerCase(entry));
    // Only the entry is folded, so "MAPDIF0.DIF" is found for "mapdif0.dif", while an entry
    // spelled exactly so is left out.
    if (name != names.end() && entry != *name) {
      found.push_back(entry);
    }
  }
  // Sorted so that the variant a message quotes does not depend on the listing's order.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace tazmel
