// The tool's own small files in a folder (the journal, the record of cuts): fields that end
// with a NUL byte, so that names may hold any other byte, and read back only from this user.
#pragma once

#include <cstdint>
#include <functional>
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

// The bytes of `name` in `folder`, nothing when it is absent. Anything at the name but a regular
// file of at most `largest` bytes that this user owns and no one else may change is `notOurs`:
// another user's file must not steer this user's renames and removals. A file that another user
// owns, and only that user may change, is `othersFile` of its owner instead: a run of that
// user's may well have left it.
Result<std::optional<std::string>> readOwnFile(
    const Folder& folder, const std::string& name, std::int64_t largest, const Error& notOurs,
    const std::function<Error(std::uint32_t owner)>& othersFile, FileIdentity* identity = nullptr);

}  // namespace tazmel
