// The tool's own small files in a folder (the journal, the record of cuts): fields that end
// with a NUL byte, so that names may hold any other byte, and read back only from this user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "files.h"

namespace tazmel {

void putField(std::string& out, std::string_view field);
void putNumber(std::string& out, std::uint64_t number);
void putIdentity(std::string& out, const FileIdentity& identity);

class FieldReader {
 public:
  explicit FieldReader(std::string_view bytes) : rest_(bytes) {}
  std::optional<std::string_view> next();
  std::optional<std::uint64_t> number();
  std::optional<FileIdentity> identity();
  bool atEnd() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// A name, not a path: no separator, and neither "." nor "..".
bool isPlainName(std::string_view name);

// What a file of the tool's own is, for what is said of one that is not this user's run's.
struct OwnFileKind {
  std::string noun;       // "journal"
  std::string ownersRun;  // what a run of its owner does with it
  std::string removing;   // what removing it does
};

// "'name' is not a NOUN that tazmel wrote; remove it if no run of tazmel left it"
Error notOwnFile(const Folder& folder, const std::string& name, const OwnFileKind& kind);

// The bytes of `name` in `folder`, nothing when it is absent. Anything at the name but a regular
// file of at most `largest` bytes that this user owns and no one else may change is refused by
// notOwnFile: another user's file must not steer this user's renames and removals. A file that
// another user owns, and only that user may change, is named as that user's instead, with what
// a run of theirs and a removal would do: a run of that user's may well have left it.
Result<std::optional<std::string>> readOwnFile(const Folder& folder, const std::string& name,
                                               std::int64_t largest, const OwnFileKind& kind,
                                               FileIdentity* identity = nullptr);

}  // namespace tazmel
