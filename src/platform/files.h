// Files and folders as the tool needs them, the same on every system: a folder resolved once,
// names in it looked at and changed, inputs opened for reading only, and outputs that have no
// final name of their own until the set they belong to is committed. Errors are errno values
// everywhere; each system's side translates its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"

namespace tazmel {

// The Windows build's lock of a folder is a file of this name, which lives while a run holds it:
// Node, which has no lock of the system's, looks for it.
inline constexpr std::string_view kWindowsLockFileName = ".tazmel-lock.system";

struct Piece;

// Which file a name holds, whatever name it has; 0 and 0 for none.
struct FileIdentity {
  std::uint64_t device = 0, inode = 0;
  bool known() const { return device != 0 || inode != 0; }
};
inline bool operator==(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.inode == b.inode;
}
inline bool operator!=(const FileIdentity& a, const FileIdentity& b) {
  return !(a == b);
}
inline bool operator<(const FileIdentity& a, const FileIdentity& b) {
  return a.device < b.device || (a.device == b.device && a.inode < b.inode);
}

struct FileTime {
  std::int64_t seconds = 0, nanoseconds = 0;
};
inline bool operator==(const FileTime& a, const FileTime& b) {
  return a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
}

enum class FileKind { kRegular, kFolder, kSymbolicLink, kOther };

// What a name holds, as looked at once.
struct FileStatus {
  FileIdentity identity;
  FileKind kind = FileKind::kOther;
  std::int64_t size = 0;
  FileTime modified, changed;
  // Owned by this user, and no one else may change it: a file whose contents may steer this
  // user's renames and removals.
  bool ownPrivate = false;
  // The permission bits, owner and group, where the system has them.
  std::uint32_t permissions = 0, owner = 0, group = 0;

  bool regular() const { return kind == FileKind::kRegular; }
  bool folder() const { return kind == FileKind::kFolder; }
};

// What shows that a file was written to: its size and its modification and change times.
struct FileState {
  FileIdentity identity;
  std::int64_t size = 0;
  FileTime modified, changed;
};
FileState stateOf(const FileStatus& status);
bool sameState(const FileStatus& now, const FileState& then);
// The same file with the same bytes as far as its size and modification time tell, whatever
// was done to its names and attributes meanwhile (which changes its change time).
bool sameContents(const FileStatus& now, const FileState& then);

enum class LockMode { kShared, kExclusive };
// What taking a lock does when another holds one that conflicts.
enum class IfLocked { kReturn, kWait };

// Owns one open file (or folder) of the system.
class FileHandle {
 public:
  using Native = std::intptr_t;
  static constexpr Native kNone = -1;

  FileHandle() = default;
  explicit FileHandle(Native native) : native_(native) {}
  FileHandle(FileHandle&& other) noexcept : native_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  ~FileHandle();

  bool valid() const { return native_ != kNone; }
  Native native() const { return native_; }
  Native release() { return std::exchange(native_, kNone); }
  // Closes now and reports what closing said (0 or an errno value); a failed close can mean lost
  // writes.
  int close();

  int status(FileStatus& out) const;
  // Writes all of `bytes`.
  int write(const void* bytes, std::size_t length) const;
  // Reads up to `length` bytes from the current position; fewer only at the end.
  int read(void* out, std::size_t length, std::size_t& got) const;
  // Reads up to `length` bytes from `offset`; fewer only at the end.
  int readAt(std::int64_t offset, void* out, std::size_t length, std::size_t& got) const;
  // Copies `length` bytes of `from` at `offset` to the end of this file within the system;
  // EOPNOTSUPP where it cannot, before any byte was copied. `copied` says how far it came.
  int copyFrom(const FileHandle& from, std::int64_t offset, std::int64_t length,
               std::int64_t& copied) const;
  // Appends the pieces of `from`, in the order given, to the end of this file within the
  // system, which reads them later as it sees fit; EOPNOTSUPP where it cannot, before any byte.
  int copyPieces(const FileHandle& from, const Piece* pieces, std::size_t count) const;
  // Everything written reaches the disk.
  int flush() const;
  // IfLocked::kReturn: EWOULDBLOCK when another holds a lock that conflicts.
  int lock(LockMode mode, IfLocked ifLocked) const;
  void unlock() const;
  int setPermissions(std::uint32_t permissions) const;
  int setOwner(std::uint32_t owner, std::uint32_t group) const;
  // A second handle of the same open file.
  int duplicate(FileHandle& out) const;

 private:
  Native native_ = kNone;
};

enum class RenameMode {
  kReplace,    // whatever has the new name goes
  kNoReplace,  // EEXIST when the new name is taken
  kExchange,   // the two names swap their files
};
// Where a file system cannot exchange names or refuse to replace one.
bool renameModeUnsupported(int errorNumber);

// A folder opened once: every file of a run is opened, created and renamed in it through this
// object, so that a folder renamed (or, where the system allows, a symbolic link switched)
// during the run cannot redirect a step.
class Folder {
 public:
  // Where it fails, `failure` (if given) gets the errno value: ENOENT where nothing is there.
  static Result<Folder> open(std::string path, int* failure = nullptr);

  const std::string& path() const { return path_; }
  // The name that messages show for an entry: the folder as typed, a separator, the entry.
  std::string displayName(const std::string& entry) const;
  // Which folder this is, whatever path led to it: looked at once, when it was opened.
  FileIdentity identity() const { return identity_; }
  // The path that leads to this folder now, from the root, for a later run to find it by.
  Result<std::string> absolutePath() const;
  // Fails unless `entry` is short enough to be a name in this folder.
  Status checkNameLength(const std::string& entry) const;
  // The names of the entries in the folder now, but "." and "..".
  Result<std::vector<std::string>> entryNames() const;
  // Whether this user may create and remove names here.
  int checkWritable() const;
  // The folder's own entries reach the disk; 0 where the system cannot flush a folder.
  int flush() const;
  // Shared or exclusive, for the runs in this folder, held until `held` closes.
  // IfLocked::kReturn: EWOULDBLOCK when another holds a lock that conflicts; EOPNOTSUPP where
  // the system has no such lock (Node).
  int lock(LockMode mode, IfLocked ifLocked, FileHandle& held) const;
  // Where the system has no such lock: whether a run of a build that has one holds it here now,
  // and which process, in words, where the system tells.
  bool heldBySystemLock(std::string& who) const;

  // What `name` holds, not following a symbolic link; ENOENT when nothing.
  int status(const std::string& name, FileStatus& out) const;
  int rename(const std::string& from, const std::string& to, RenameMode mode) const;
  // `to` becomes a second name of the file at `from`; EEXIST when it is taken.
  int link(const std::string& from, const std::string& to) const;
  int remove(const std::string& name) const;
  // A new, empty folder at `name`, or EEXIST; and such a folder removed again, or ENOTEMPTY.
  int makeFolder(const std::string& name) const;
  int removeFolder(const std::string& name) const;
  // 0 when the file at `name`, if any, may lose that name now: on Windows another program that
  // holds it open without sharing keeps every name of it (EBUSY).
  int checkReplaceable(const std::string& name) const;

  // A regular file, for reading; a symbolic link is refused (ELOOP) and a FIFO does not block.
  int openForReading(const std::string& name, FileHandle& out) const;
  // A new file for writing (and reading back); EEXIST when the name is taken.
  int createNew(const std::string& name, std::uint32_t permissions, FileHandle& out) const;
  // A new file for writing (and reading back) that has no name and vanishes with the process;
  // EOPNOTSUPP where the file system has none.
  int createUnnamed(std::uint32_t permissions, FileHandle& out) const;
  // Gives an unnamed file the name `name`; EEXIST when it is taken.
  int nameUnnamed(const FileHandle& file, const std::string& name) const;

 private:
  friend class InputFile;
  Folder(std::string path, FileHandle handle, FileIdentity identity)
      : path_(std::move(path)), handle_(std::move(handle)), identity_(identity) {}
  // Refuses a folder that cannot be looked at: one whose identity is not known would seem
  // another folder than itself, and a run would lock it twice and wait for itself.
  static Result<Folder> opened(std::string path, FileHandle handle);

  std::string path_;
  FileHandle handle_;
  FileIdentity identity_;
};

// A regular file, open for reading, with the size it had when opened.
class InputFile {
 public:
  static Result<InputFile> open(const Folder& folder, const std::string& entry);
  // Outside any folder, by path; for regions files, tools and tests.
  static Result<InputFile> open(std::string path);

  const std::string& name() const { return name_; }
  const FileHandle& handle() const { return handle_; }
  std::int64_t size() const { return opened_.size; }
  const FileStatus& status() const { return opened_; }
  // Fails if the file was written to, or its size changed, since it was opened.
  Status checkUnchanged() const;
  // Read-only: nothing is lost if closing fails.
  void close() { handle_.close(); }

 private:
  InputFile(std::string name, FileHandle handle, const FileStatus& opened)
      : name_(std::move(name)), handle_(std::move(handle)), opened_(opened) {}
  static Result<InputFile> opened(std::string name, FileHandle handle);

  std::string name_;
  FileHandle handle_;
  FileStatus opened_;
};

// A file being written. It has no final name: the set it belongs to gives it one. Without a
// handle it keeps nothing: a dry run writes to such outputs.
class OutputFile {
 public:
  OutputFile(std::string name, FileHandle handle)
      : name_(std::move(name)), handle_(std::move(handle)) {}
  // A new file outside any set, by path; for tools and tests.
  static Result<OutputFile> create(std::string path);

  const std::string& name() const { return name_; }
  const FileHandle& handle() const { return handle_; }
  bool discards() const { return !handle_.valid(); }
  // Writes all of `bytes`; "cannot write 'name': reason" when it cannot.
  Status write(const void* bytes, std::size_t length) const;
  Status write(const std::string& bytes) const { return write(bytes.data(), bytes.size()); }

 private:
  friend class OutputSet;
  std::string name_;  // what messages show: the final name
  FileHandle handle_;
};

// Gives `replacement` the permission bits of `original`, and its owner and group where the
// user may set them.
Status keepAttributes(const InputFile& original, const OutputFile& replacement);

// Any file that can be read in order, by path, a pipe too.
int openStream(const std::string& path, FileHandle& out);
// Up to `length` bytes of standard input; fewer only at its end.
int readStandardInput(void* out, std::size_t length, std::size_t& got);

// Whether `c` separates the names of a path.
bool isSeparator(char c);

// A path's last name and the folder it lies in, as typed: "." for a name alone. The name is
// empty where the path ends with a separator.
struct PathParts {
  std::string folder, entry;
};
PathParts splitPath(const std::string& path);

// Whether `path` leads from the root rather than from the current folder.
bool isAbsolutePath(const std::string& path);

// The system's words for an errno value.
std::string errorText(int errorNumber);
// "cannot <what> 'name': <reason>"
Error systemError(const std::string& what, const std::string& name, int errorNumber);

}  // namespace tazmel
