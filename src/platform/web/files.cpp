/*
 * Carries work on files and folders to the tazmel_ calls of the system side, which mostly answer
 * with an error number, 0 for success, and hand results back through pointers. FileHandle's
 * methods pass the integer handle, while Folder's pass paths, those of entries built by
 * displayName; only its flush goes through the open handle. A file's status arrives as an array of
 * 32-bit words that statusOf unpacks, and texts arrive in malloc's memory, to be copied and freed
 * here. Single operations return the bare error number; those that return a Result or Status wrap
 * it with the path by systemError.
 */
#include "files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "mapped_file.h"
#include "system_calls.h"
#include "text.h"

namespace tazmel {
namespace {

using web::StatusField;

int handleOf(const FileHandle& file) {
  return static_cast<int>(file.native());
}

// Joins two neighbouring words, the low half first: 5 followed by 1 gives 2^32 + 5 = 4294967301.
// The half is widened before the shift, which would otherwise push it out of 32 bits.
std::uint64_t wide(const std::uint32_t* fields, StatusField low) {
  return std::uint64_t{fields[low + 1]} << 32 | fields[low];
}

FileStatus statusOf(const std::uint32_t* fields) {
  FileStatus out;
  out.identity = {wide(fields, web::kDeviceLow), wide(fields, web::kInodeLow)};
  // The system side's number for the kind is the index here, so the order is part of the agreement
  // with it. Any number from 3 up, say 7, is cut to 3 and reads as kOther.
  constexpr FileKind kKinds[] = {FileKind::kRegular, FileKind::kFolder, FileKind::kSymbolicLink,
                                 FileKind::kOther};
  out.kind = kKinds[std::min<std::uint32_t>(fields[web::kKind], 3)];
  out.size = static_cast<std::int64_t>(wide(fields, web::kSizeLow));
  out.modified = {static_cast<std::int64_t>(wide(fields, web::kModifiedSecondsLow)),
                  fields[web::kModifiedNanoseconds]};
  out.changed = {static_cast<std::int64_t>(wide(fields, web::kChangedSecondsLow)),
                 fields[web::kChangedNanoseconds]};
  out.ownPrivate = fields[web::kOwnPrivate] != 0;
  out.permissions = fields[web::kPermissions];
  out.owner = fields[web::kOwner];
  out.group = fields[web::kGroup];
  return out;
}

// On an error `out` keeps what it held, since it is filled only after the call succeeds.
int statusAt(const std::string& path, FileStatus& out) {
  std::uint32_t fields[web::kStatusFields] = {};
  if (const int error = tazmel_status(path.c_str(), fields)) return error;
  out = statusOf(fields);
  return 0;
}

int openPath(const std::string& path, OpenHow how, std::uint32_t permissions, FileHandle& out) {
  int handle = -1;
  if (const int error = tazmel_open(path.c_str(), how, permissions, &handle)) return error;
  out = FileHandle(handle);
  return 0;
}

// Up to `length` bytes, from `offset` where it is not negative; fewer only at the end.
int readSome(int handle, void* out, std::size_t length, std::int64_t offset, std::size_t& got) {
  got = 0;
  auto* into = static_cast<unsigned char*>(out);
  while (got < length) {
    // A request's length crosses in 32 bits, so one call asks for 1 GiB at most: 2.5 GiB takes at
    // least three calls, of 1, 1 and 0.5 GiB.
    const auto ask = static_cast<std::uint32_t>(std::min<std::size_t>(length - got, 1u << 30));
    // The offset moves on with what has been read: from 100, after 40 bytes, the next call reads
    // at 140. It crosses as a double, exact for whole numbers up to 2^53.
    const double from = offset < 0 ? -1.0 : static_cast<double>(offset + std::int64_t(got));
    std::uint32_t read = 0;
    // On an error `got` still counts the bytes that earlier rounds read.
    if (const int error = tazmel_read(handle, into + got, ask, from, &read)) return error;
    if (read == 0) break;
    got += read;
  }
  return 0;
}

// Takes a text that the system side wrote in malloc's memory.
std::string adoptText(char* text) {
  // The text is copied before its memory is freed; a null pointer gives an empty string, and free
  // accepts null.
  std::string taken = text != nullptr ? text : "";
  std::free(text);
  return taken;
}

}  // namespace

int openStream(const std::string& path, FileHandle& out) {
  return openPath(path, kOpenRead, 0, out);
}

// Goes on after a short read, as a pipe or a terminal may give less than was asked for. Success
// with `got` below `length` therefore means that the input has ended.
int readStandardInput(void* out, std::size_t length, std::size_t& got) {
  got = 0;
  auto* into = static_cast<unsigned char*>(out);
  while (got < length) {
    const auto ask = static_cast<std::uint32_t>(std::min<std::size_t>(length - got, 1u << 30));
    std::uint32_t read = 0;
    if (const int error = tazmel_read_input(into + got, ask, &read)) return error;
    if (read == 0) break;
    got += read;
  }
  return 0;
}

bool isSeparator(char c) {
  return c == '/';
}

// Cuts at the last slash: 'maps/x' gives 'maps' and 'x', '/x' gives '/' and 'x', and a bare 'x'
// lies in '.'. A path that ends in a slash gives an empty name.
PathParts splitPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool isAbsolutePath(const std::string& path) {
  return !path.empty() && path.front() == '/';
}

std::string errorText(int errorNumber) {
  // The words of the GNU C library, which the Linux build speaks, for what a run meets.
  switch (errorNumber) {
    case ENOENT:
      return "No such file or directory";
    case EEXIST:
      return "File exists";
    case EACCES:
      return "Permission denied";
    case EPERM:
      return "Operation not permitted";
    case ENOSPC:
      return "No space left on device";
    case EISDIR:
      return "Is a directory";
    case ENOTDIR:
      return "Not a directory";
    case ENAMETOOLONG:
      return "File name too long";
    case ELOOP:
      return "Too many levels of symbolic links";
    case EBUSY:
      return "Device or resource busy";
    case EROFS:
      return "Read-only file system";
    case EIO:
      return "Input/output error";
    case EXDEV:
      return "Invalid cross-device link";
    case ENOTEMPTY:
      return "Directory not empty";
    default:
      return std::strerror(errorNumber);
  }
}

int FileHandle::close() {
  // A handle that holds nothing closes with success, without a call.
  if (!valid()) return 0;
  return tazmel_close(static_cast<int>(release()));
}

int FileHandle::status(FileStatus& out) const {
  std::uint32_t fields[web::kStatusFields] = {};
  if (const int error = tazmel_handle_status(handleOf(*this), fields)) return error;
  out = statusOf(fields);
  return 0;
}

int FileHandle::write(const void* bytes, std::size_t length) const {
  const auto* next = static_cast<const unsigned char*>(bytes);
  while (length > 0) {
    const auto part = static_cast<std::uint32_t>(std::min<std::size_t>(length, 1u << 30));
    // No count comes back, so success has to mean that the whole part was written; the loop moves
    // on by all of it. A length of 0 succeeds without a call.
    if (const int error = tazmel_write(handleOf(*this), next, part)) return error;
    next += part;
    length -= part;
  }
  return 0;
}

int FileHandle::read(void* out, std::size_t length, std::size_t& got) const {
  // The -1 stands for no offset: readSome then passes -1.0 in every round instead of a position
  // that grows.
  return readSome(handleOf(*this), out, length, -1, got);
}

// `offset` must not be negative, or readSome would take this for a plain read.
int FileHandle::readAt(std::int64_t offset, void* out, std::size_t length, std::size_t& got) const {
  return readSome(handleOf(*this), out, length, offset, got);
}

int FileHandle::copyFrom(const FileHandle& from, std::int64_t offset, std::int64_t length,
                         std::int64_t& copied) const {
  double done = 0;
  const int error = tazmel_copy(handleOf(*this), handleOf(from), static_cast<double>(offset),
                                static_cast<double>(length), &done);
  // Set on failure too, so that the caller can tell how much was copied before the error.
  copied = static_cast<std::int64_t>(done);
  return error;
}

int FileHandle::copyPieces(const FileHandle& from, const Piece* pieces, std::size_t count) const {
  // This checks the size alone: with Piece's fields in another order it would still compile, but
  // the system side would read the wrong words.
  static_assert(sizeof(Piece) == 16, "the system side reads a piece as four 32-bit words");
  return tazmel_copy_pieces(handleOf(*this), handleOf(from), pieces,
                            static_cast<std::uint32_t>(count));
}

int FileHandle::flush() const {
  return tazmel_flush(handleOf(*this));
}

int FileHandle::lock(LockMode mode, IfLocked ifLocked) const {
  return tazmel_lock_file(handleOf(*this), mode == LockMode::kExclusive,
                          ifLocked == IfLocked::kWait);
}

void FileHandle::unlock() const {}  // a file's lock goes when it closes

int FileHandle::setPermissions(std::uint32_t permissions) const {
  return tazmel_set_permissions(handleOf(*this), permissions);
}

int FileHandle::setOwner(std::uint32_t owner, std::uint32_t group) const {
  return tazmel_set_owner(handleOf(*this), owner, group);
}

int FileHandle::duplicate(FileHandle& out) const {
  int copy = -1;
  if (const int error = tazmel_duplicate(handleOf(*this), &copy)) return error;
  out = FileHandle(copy);
  return 0;
}

// EINVAL is among these because Folder::rename returns it here for every mode but kReplace; a
// caller that asks about that error learns that the mode is missing, not that the rename itself
// failed.
bool renameModeUnsupported(int errorNumber) {
  return errorNumber == EINVAL || errorNumber == ENOSYS || errorNumber == EOPNOTSUPP;
}

// `failure` may be null; it receives the bare error number, and is left alone on success. The path
// is moved only after the error branch, whose message needs it.
Result<Folder> Folder::open(std::string path, int* failure) {
  FileHandle handle;
  if (const int error = openPath(path, kOpenFolder, 0, handle)) {
    if (failure != nullptr) *failure = error;
    return systemError("open folder", path, error);
  }
  return opened(std::move(path), std::move(handle));
}

// Not only for messages: the operations on entries pass this text to the system as the path. A
// folder of '/' is all slashes, so nothing of it is kept and 'x' becomes '/x'.
std::string Folder::displayName(const std::string& entry) const {
  // Slashes typed at the folder's end are not shown again ('maps/' names 'maps/x').
  const std::size_t end = path_.find_last_not_of('/');
  return (end == std::string::npos ? "" : path_.substr(0, end + 1)) + "/" + entry;
}

Result<std::string> Folder::absolutePath() const {
  char* absolute = nullptr;
  if (const int error = tazmel_absolute(path_.c_str(), 1, &absolute)) {
    return systemError("open folder", path_, error);
  }
  return adoptText(absolute);
}

Status Folder::checkNameLength(const std::string& entry) const {
  // The size is in bytes, not characters: an 'é' in UTF-8 counts as two.
  if (entry.size() > static_cast<std::size_t>(tazmel_longest_name())) {
    return systemError("create", displayName(entry), ENAMETOOLONG);
  }
  return {};
}

Result<std::vector<std::string>> Folder::entryNames() const {
  char* listed = nullptr;
  if (const int error = tazmel_list(path_.c_str(), &listed)) {
    return systemError("read folder", path_, error);
  }
  std::vector<std::string> names;
  // The names follow one another, each ended by a zero byte, and an empty name ends the list. For
  // 'a', 0, 'bc', 0, 0 the steps are 2 and 3 bytes, to the last zero. A null list gives no names.
  for (const char* name = listed; name != nullptr && *name != '\0'; name += std::strlen(name) + 1) {
    names.emplace_back(name);
  }
  std::free(listed);
  return names;
}

int Folder::checkWritable() const {
  return tazmel_check_writable(path_.c_str());
}

int Folder::flush() const {
  return handle_.flush();
}

// Locks by path, not through the folder's own handle, and gives the caller a separate handle in
// `held`, which is left as it was on an error.
int Folder::lock(LockMode mode, IfLocked ifLocked, FileHandle& held) const {
  int handle = -1;
  if (const int error = tazmel_lock_folder(path_.c_str(), mode == LockMode::kExclusive,
                                           ifLocked == IfLocked::kWait, &handle)) {
    return error;
  }
  held = FileHandle(handle);
  return 0;
}

bool Folder::heldBySystemLock(std::string& who) const {
  char* words = nullptr;
  // False covers both a failed call and one that names no holder, so it does not prove that the
  // folder is free; `who` is then unchanged.
  if (tazmel_system_lock_holder(path_.c_str(), &words) != 0 || words == nullptr) return false;
  who = words;
  std::free(words);
  return true;
}

int Folder::status(const std::string& name, FileStatus& out) const {
  return statusAt(displayName(name), out);
}

int Folder::rename(const std::string& from, const std::string& to, RenameMode mode) const {
  // Neither Node nor a page can swap two names, or refuse to replace one, in one step.
  if (mode != RenameMode::kReplace) return EINVAL;
  return tazmel_rename(displayName(from).c_str(), displayName(to).c_str());
}

int Folder::link(const std::string& from, const std::string& to) const {
  return tazmel_link(displayName(from).c_str(), displayName(to).c_str());
}

int Folder::remove(const std::string& name) const {
  return tazmel_remove(displayName(name).c_str());
}

// Nothing is looked at beforehand here, so what stands in the way of a replacement shows only in
// the error of the rename itself.
int Folder::checkReplaceable(const std::string&) const {
  return 0;
}

int Folder::makeFolder(const std::string& name) const {
  return tazmel_make_folder(displayName(name).c_str());
}

int Folder::removeFolder(const std::string& name) const {
  return tazmel_remove_folder(displayName(name).c_str());
}

int Folder::openForReading(const std::string& name, FileHandle& out) const {
  return openPath(displayName(name), kOpenReadNoFollow, 0, out);
}

int Folder::createNew(const std::string& name, std::uint32_t permissions, FileHandle& out) const {
  return openPath(displayName(name), kOpenNew, permissions, out);
}

// The answer is one that renameModeUnsupported also counts as a missing feature, and no handle is
// set.
int Folder::createUnnamed(std::uint32_t, FileHandle&) const {
  return EOPNOTSUPP;  // every file has a name here
}

int Folder::nameUnnamed(const FileHandle&, const std::string&) const {
  return EOPNOTSUPP;
}

Result<InputFile> InputFile::open(const Folder& folder, const std::string& entry) {
  return open(folder.displayName(entry));
}

Result<InputFile> InputFile::open(std::string path) {
  FileHandle handle;
  if (const int error = openPath(path, kOpenRead, 0, handle)) {
    return systemError("open", path, error);
  }
  return opened(std::move(path), std::move(handle));
}

Result<OutputFile> OutputFile::create(std::string path) {
  FileHandle handle;
  // 0666 asks for reading and writing by owner, group and others, with no right to execute.
  if (const int error = openPath(path, kOpenTruncate, 0666, handle)) {
    return systemError("create", path, error);
  }
  return OutputFile(std::move(path), std::move(handle));
}

}  // namespace tazmel
