/*
 * Turns values into fields ended by NUL bytes, and reads files of such fields back. Numbers are
 * written as decimal text, an identity as its device, then its inode. Nothing in the bytes tells
 * one kind of field from another, so a FieldReader must ask for them in the order they were put.
 * readOwnFile checks the opened file, not the name, so what it checks is what it reads.
 */
#include "own_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "text.h"

namespace tazmel {

// The field must hold no NUL itself, or next() would split it in two.
void putField(std::string& out, std::string_view field) {
  out += field;
  out += '\0';
}

void putNumber(std::string& out, std::uint64_t number) {
  putField(out, std::to_string(number));
}

void putIdentity(std::string& out, const FileIdentity& identity) {
  putNumber(out, identity.device);
  putNumber(out, identity.inode);
}

std::optional<std::string_view> FieldReader::next() {
  const std::size_t end = rest_.find('\0');
  // A last field without its NUL, as in a file cut short, gives nothing and stays in rest_, so
  // atEnd() remains false.
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view field = rest_.substr(0, end);
  rest_.remove_prefix(end + 1);
  return field;
}

std::optional<std::uint64_t> FieldReader::number() {
  const auto field = next();
  if (!field) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(field->data(), field->data() + field->size(), value);
  // The whole field must be a number that fits 64 bits: "12x", "-1" and an empty field give
  // nothing, yet are consumed.
  if (error != std::errc() || end != field->data() + field->size()) return std::nullopt;
  return value;
}

std::optional<FileIdentity> FieldReader::identity() {
  const auto device = number();
  const auto inode = number();
  if (!device || !inode) return std::nullopt;
  return FileIdentity{*device, *inode};
}

bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         std::none_of(name.begin(), name.end(), isSeparator);
}

Error notOwnFile(const Folder& folder, const std::string& name, const OwnFileKind& kind) {
  return fileError(quote(folder.displayName(name)) + " is not a " + kind.noun +
                   " that tazmel wrote; remove it if no run of tazmel left it");
}

Result<std::optional<std::string>> readOwnFile(const Folder& folder, const std::string& name,
                                               std::int64_t largest, const OwnFileKind& kind,
                                               FileIdentity* identity) {
  const std::string shown = folder.displayName(name);
  const Error notOurs = notOwnFile(folder, name, kind);
  const auto othersFile = [&](std::uint32_t owner) {
    const std::string user = "user " + std::to_string(owner);
    return fileError(quote(shown) + " belongs to " + user +
                     ", so a run by another user does not follow it: if a run of tazmel left it, "
                     "a run by " +
                     user + " " + kind.ownersRun + "; removing it " + kind.removing);
  };
  FileHandle file;
  if (const int error = folder.openForReading(name, file)) {
    if (error == ENOENT) return std::optional<std::string>();
    if (error == ELOOP) return notOurs;  // a symbolic link
    return systemError("open", shown, error);
  }
  FileStatus status;
  if (const int error = file.status(status)) return systemError("read", shown, error);
  constexpr std::uint32_t kOthersMayWrite = 022;
  // Mode 0644 & 022 is 0, so the file is named as its owner's; 0664 & 022 is 020, which leads to
  // the refusal below.
  if (status.regular() && !status.ownPrivate && (status.permissions & kOthersMayWrite) == 0) {
    return othersFile(status.owner);  // not writable by others, and yet not ours: its owner's
  }
  if (!status.regular() || status.size > largest || !status.ownPrivate) return notOurs;
  if (identity != nullptr) *identity = status.identity;
  std::string bytes;
  char chunk[4096];
  // The file may grow after its size was checked, so the loop keeps the limit too. With a limit of
  // 4096, a file of 4096 bytes fills one chunk, and a second read of 0 bytes ends the loop.
  while (bytes.size() <= static_cast<std::size_t>(largest)) {
    std::size_t got = 0;
    if (const int error = file.read(chunk, sizeof chunk, got)) {
      return systemError("read", shown, error);
    }
    bytes.append(chunk, got);
    if (got < sizeof chunk) break;
  }
  if (bytes.size() > static_cast<std::size_t>(largest)) return notOurs;
  return std::optional<std::string>(std::move(bytes));
}

}  // namespace tazmel
