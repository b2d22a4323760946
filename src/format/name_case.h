// Names that differ only in the case of their letters. Where a system finds a file by any of
// them (Windows), a run shows and makes the names as the user's files spell them; where it does
// not (Linux), such files are not the ones the tool reads, and a run says so.
#pragma once

#include <string>
#include <vector>

#include "files.h"

namespace tazmel {

std::string asciiLowerCase(std::string text);

// How `folder` spells each of `names`: the entry's own name where the system takes `name` for an
// entry spelled otherwise, else `name` itself (which then may or may not be there).
std::vector<std::string> storedSpellings(const Folder& folder, std::vector<std::string> names);

// Whether `a` and `b` differ only in case and the system takes both for one file in `folder`.
bool oneNameToTheSystem(const Folder& folder, const std::string& a, const std::string& b);

// The entries of `folder` that are `names` (all in lower case) but for the case of their
// letters, in order; none where the folder cannot be listed.
std::vector<std::string> caseVariants(const Folder& folder, const std::vector<std::string>& names);

}  // namespace tazmel
