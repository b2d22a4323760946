#include "files.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>

#include "system_error.h"
#include "text.h"
#include "wide_text.h"

namespace tazmel {
namespace {

// Every file is opened so that other programs, and this one, may still read, write, rename and
// remove it: names change while files are open, as on any other system.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Locks cover one byte far past any data, so that they keep runs apart without stopping anyone
// from reading or writing the file.
constexpr DWORD kLockOffsetHigh = 0x7fffffff;

HANDLE handleOf(const FileHandle& file) {
  return reinterpret_cast<HANDLE>(file.native());
}

int adopt(HANDLE handle, FileHandle& out) {
  if (handle == INVALID_HANDLE_VALUE) return errnoOf(GetLastError());
  out = FileHandle(reinterpret_cast<FileHandle::Native>(handle));
  return 0;
}

// 0, or the errno value of the call that just failed.
int outcome(BOOL succeeded) {
  return succeeded ? 0 : errnoOf(GetLastError());
}

constexpr std::int64_t kTicksPerSecond = 10'000'000;
// From 1601, where the system counts from, to 1970.
constexpr std::int64_t kEpochTicks = 116'444'736'000'000'000;

FileTime timeOf(LARGE_INTEGER ticks) {
  const std::int64_t since = ticks.QuadPart - kEpochTicks;
  std::int64_t seconds = since / kTicksPerSecond, rest = since % kTicksPerSecond;
  if (rest < 0) {
    rest += kTicksPerSecond;
    --seconds;
  }
  return {seconds, rest * 100};
}

int statusOfHandle(HANDLE handle, FileStatus& out) {
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandle(handle, &info) ||
      !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    return errnoOf(GetLastError());
  }
  out = FileStatus();
  out.identity = {info.dwVolumeSerialNumber,
                  (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  const DWORD attributes = info.dwFileAttributes;
  out.kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? FileKind::kSymbolicLink
             : (attributes & FILE_ATTRIBUTE_DIRECTORY)   ? FileKind::kFolder
                                                         : FileKind::kRegular;
  out.size =
      static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
  out.modified = timeOf(basic.LastWriteTime);
  out.changed = timeOf(basic.ChangeTime);
  // Who else may change a file is the folder's access list's to say, which runs do not read:
  // a file of the folder is taken for this user's own.
  out.ownPrivate = true;
  out.permissions = (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  return 0;
}

// Why `path` could not be opened: a folder where a file was asked for says so.
int openFailure(const std::wstring& path) {
  const DWORD error = GetLastError();
  if (error == ERROR_ACCESS_DENIED) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return EISDIR;
    }
  }
  return errnoOf(error);
}

int openFile(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags,
             FileHandle& out) {
  const HANDLE handle =
      CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return openFailure(path);
  return adopt(handle, out);
}

// Up to `length` bytes, from `offset` if given, else from the handle's position; fewer only at
// the end.
int readSome(HANDLE handle, void* out, std::size_t length, const std::int64_t* offset,
             std::size_t& got) {
  got = 0;
  auto* into = static_cast<unsigned char*>(out);
  while (got < length) {
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(length - got, 1u << 30));
    OVERLAPPED at{};
    if (offset != nullptr) {
      const auto from = static_cast<std::uint64_t>(*offset) + got;
      at.Offset = static_cast<DWORD>(from);
      at.OffsetHigh = static_cast<DWORD>(from >> 32);
    }
    DWORD read = 0;
    if (!ReadFile(handle, into + got, ask, &read, offset != nullptr ? &at : nullptr)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) break;
      return errnoOf(error);
    }
    if (read == 0) break;
    got += read;
  }
  return 0;
}

// The path as the wide file functions take it: as typed while it is short, and beyond the
// system's old limit of 260 characters from the root with the prefix that lifts the limit.
std::wstring systemPath(const std::string& path) {
  const std::wstring wide = widen(path);
  constexpr std::size_t kShortEnough = 240;  // leaves room for the names a run adds
  if (wide.rfind(L"\\\\?\\", 0) == 0 || wide.rfind(L"\\\\.\\", 0) == 0) return wide;
  const std::wstring full = fullPath(wide);
  if (full.size() < kShortEnough) return wide;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// Why a call on `path` was refused: another program that holds the file without sharing it
// shows as a refusal of access, which is told apart here.
int refusal(const std::wstring& path) {
  const DWORD error = GetLastError();
  if (error != ERROR_ACCESS_DENIED) return errnoOf(error);
  const HANDLE probe =
      CreateFileW(path.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    return EACCES;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION ? EBUSY : EACCES;
}

// Runs `change`, which takes the name `path` from its file (a removal, a replacement). A
// read-only attribute, which forbids that on Windows and not elsewhere, is lifted for it and
// set again on the file, which other names may still hold.
int withoutReadOnly(const std::wstring& path, const std::function<BOOL()>& change) {
  if (change()) return 0;
  const int refused = refusal(path);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (refused != EACCES || attributes == INVALID_FILE_ATTRIBUTES ||
      !(attributes & FILE_ATTRIBUTE_READONLY)) {
    return refused;
  }
  const HANDLE file = CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return refused;
  FILE_BASIC_INFO basic{};
  GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic);
  FILE_BASIC_INFO writable = basic;
  writable.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (writable.FileAttributes == 0) writable.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  SetFileInformationByHandle(file, FileBasicInfo, &writable, sizeof writable);
  const int error = change() ? 0 : refusal(path);
  SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
  CloseHandle(file);
  return error;
}

int lockHandle(HANDLE handle, LockMode mode, IfLocked ifLocked) {
  OVERLAPPED where{};
  where.OffsetHigh = kLockOffsetHigh;
  const DWORD flags = (mode == LockMode::kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) |
                      (ifLocked == IfLocked::kWait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (LockFileEx(handle, flags, 0, 1, 0, &where)) return 0;
  const DWORD error = GetLastError();
  return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? EWOULDBLOCK : errnoOf(error);
}

// The system's lock is beside the lock file that runs of every build take (".tazmel-lock").
const std::string kLockName(kWindowsLockFileName);
constexpr DWORD kPendingRetryMilliseconds = 20;

int openLockFile(const std::wstring& path, FileHandle& out) {
  return openFile(
      path, GENERIC_READ | GENERIC_WRITE | DELETE, OPEN_ALWAYS,
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_FLAG_DELETE_ON_CLOSE, out);
}

// A file whose last handle with FILE_FLAG_DELETE_ON_CLOSE was closed, while others are still
// open, can be neither opened nor looked at until they close; one that is not there, or that
// this user may not open, is seen as such.
bool removalPending(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES &&
         GetLastError() == ERROR_ACCESS_DENIED;
}

}  // namespace

int FileHandle::close() {
  if (!valid()) return 0;
  return outcome(CloseHandle(reinterpret_cast<HANDLE>(release())));
}

int FileHandle::status(FileStatus& out) const {
  return statusOfHandle(handleOf(*this), out);
}

int FileHandle::write(const void* bytes, std::size_t length) const {
  const auto* next = static_cast<const unsigned char*>(bytes);
  while (length > 0) {
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(length, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handleOf(*this), next, ask, &written, nullptr)) {
      return errnoOf(GetLastError());
    }
    if (written == 0) return ENOSPC;
    next += written;
    length -= written;
  }
  return 0;
}

int FileHandle::read(void* out, std::size_t length, std::size_t& got) const {
  return readSome(handleOf(*this), out, length, nullptr, got);
}

int FileHandle::readAt(std::int64_t offset, void* out, std::size_t length, std::size_t& got) const {
  return readSome(handleOf(*this), out, length, &offset, got);
}

int FileHandle::copyPieces(const FileHandle&, const Piece*, std::size_t) const {
  return EOPNOTSUPP;  // a mapping or a window serves pieces here
}

int FileHandle::copyFrom(const FileHandle&, std::int64_t, std::int64_t,
                         std::int64_t& copied) const {
  copied = 0;
  return EOPNOTSUPP;
}

int FileHandle::flush() const {
  return outcome(FlushFileBuffers(handleOf(*this)));
}

int FileHandle::lock(LockMode mode, IfLocked ifLocked) const {
  return lockHandle(handleOf(*this), mode, ifLocked);
}

void FileHandle::unlock() const {
  OVERLAPPED where{};
  where.OffsetHigh = kLockOffsetHigh;
  UnlockFileEx(handleOf(*this), 0, 1, 0, &where);
}

// Windows keeps neither the permission bits nor the owner of the other systems; a read-only
// attribute would stop the next run from replacing the file, so none is set.
int FileHandle::setPermissions(std::uint32_t) const {
  return 0;
}

int FileHandle::setOwner(std::uint32_t, std::uint32_t) const {
  return 0;
}

int FileHandle::duplicate(FileHandle& out) const {
  HANDLE copy = INVALID_HANDLE_VALUE;
  const HANDLE process = GetCurrentProcess();
  if (!DuplicateHandle(process, handleOf(*this), process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return errnoOf(GetLastError());
  }
  return adopt(copy, out);
}

bool renameModeUnsupported(int errorNumber) {
  return errorNumber == EINVAL || errorNumber == ENOSYS || errorNumber == EOPNOTSUPP;
}

Result<Folder> Folder::open(std::string path, int* failure) {
  const auto failed = [&path, failure](int error) {
    if (failure != nullptr) *failure = error;
    return systemError("open folder", path, error);
  };
  const std::wstring wide = systemPath(path);
  // Without FILE_SHARE_DELETE: the folder cannot be renamed or removed while a run uses it, so
  // that every name of the run stays in the folder it opened.
  const HANDLE handle = CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  FileHandle owned;
  if (const int error = adopt(handle, owned)) return failed(error);
  FileStatus status;
  if (const int error = owned.status(status)) return failed(error);
  if (!status.folder()) return failed(ENOTDIR);
  return Folder(std::move(path), std::move(owned), status.identity);
}

std::string Folder::displayName(const std::string& entry) const {
  // The separator that the folder was typed with, and the system's own otherwise.
  const bool forward =
      path_.find('/') != std::string::npos && path_.find('\\') == std::string::npos;
  // Separators typed at the folder's end are not shown again ('M:\base\' names
  // 'M:\base\x'); a bare drive ('R:') stands for its current folder, as in `dir R:`, so that a
  // name follows it directly ('R:x'), where a separator would lead to its root.
  std::string folder = path_;
  const bool endsInSeparator = !folder.empty() && isSeparator(folder.back());
  while (!folder.empty() && isSeparator(folder.back())) folder.pop_back();
  const bool bareDrive =
      folder.size() == 2 && folder[1] == ':' && std::isalpha(static_cast<unsigned char>(folder[0]));
  if (bareDrive && !endsInSeparator) return folder + entry;
  return folder + (forward ? "/" : "\\") + entry;
}

Result<std::string> Folder::absolutePath() const {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(handleOf(handle_), path.data(), static_cast<DWORD>(path.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      // Some file systems cannot name an open folder: its path as typed, from the root, then.
      const std::wstring full = fullPath(widen(path_));
      if (full.empty()) return systemError("open folder", path_, errnoOf(GetLastError()));
      return narrow(full);
    }
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(length + 1);
  }
  // The system's own prefix for long paths, which not every program takes.
  const std::wstring device = L"\\\\?\\", share = L"\\\\?\\UNC\\";
  if (path.compare(0, share.size(), share) == 0) {
    path = L"\\\\" + path.substr(share.size());
  } else if (path.compare(0, device.size(), device) == 0) {
    path = path.substr(device.size());
  }
  return narrow(path);
}

Status Folder::checkNameLength(const std::string& entry) const {
  constexpr std::size_t kLongestName = 255;  // UTF-16 units, on every file system in use
  if (widen(entry).size() > kLongestName) {
    return systemError("create", displayName(entry), ENAMETOOLONG);
  }
  return {};
}

Result<std::vector<std::string>> Folder::entryNames() const {
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileExW(systemPath(displayName("*")).c_str(), FindExInfoBasic,
                                         &found, FindExSearchNameMatch, nullptr, 0);
  std::vector<std::string> names;
  if (search == INVALID_HANDLE_VALUE) {
    // Only the root of a drive has no "." to find.
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return names;
    return systemError("read folder", path_, errnoOf(error));
  }
  DWORD error = 0;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(narrow(name));
  } while (FindNextFileW(search, &found) || (error = GetLastError()) != ERROR_NO_MORE_FILES);
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES) return systemError("read folder", path_, errnoOf(error));
  return names;
}

int Folder::checkWritable() const {
  // The system applies the folder's access list as it creates a file: the lock's file, which
  // goes again as it closes unless a run holds it.
  FileHandle file;
  const int error = openLockFile(systemPath(displayName(kLockName)), file);
  // A lock file that another program holds says nothing of the folder.
  return error == EBUSY ? 0 : error;
}

int Folder::flush() const {
  // A folder's entries cannot be flushed here: MOVEFILE_WRITE_THROUGH does what it can.
  return 0;
}

int Folder::lock(LockMode mode, IfLocked ifLocked, FileHandle& held) const {
  // A folder cannot be locked itself: a file in it stands for it while runs hold it open, and
  // the last of them to close it takes it away, so that no run leaves it behind.
  const std::wstring path = systemPath(displayName(kLockName));
  FileHandle file;
  int error = 0;
  for (;;) {
    error = openLockFile(path, file);
    if (error != EACCES || !removalPending(path)) break;
    // Its last holder closed it, and it goes once the runs that opened it meanwhile close it:
    // one of them may hold the lock now.
    if (ifLocked == IfLocked::kReturn) return EWOULDBLOCK;
    Sleep(kPendingRetryMilliseconds);
  }
  if (error != 0) {
    // The lock of a run that holds it, where this user may only read it.
    const int created = error;
    error = openFile(path, GENERIC_READ, OPEN_EXISTING, 0, file);
    // None there, in a folder that this user may not write: this run can change nothing there,
    // and says so at the first file it would write.
    if (error == ENOENT && created == EACCES) return 0;
    // A run that only reads locks what it can, even where another program holds the file.
    if (mode == LockMode::kShared && (error == ENOENT || error == EACCES || error == EBUSY)) {
      return 0;
    }
    if (error != 0) return created;
  }
  if (const int locked = lockHandle(handleOf(file), mode, ifLocked)) return locked;
  held = std::move(file);
  return 0;
}

bool Folder::heldBySystemLock(std::string&) const {
  return false;  // such locks are this system's own, and lock() waits for them
}

int Folder::status(const std::string& name, FileStatus& out) const {
  FileHandle file;
  const int error = openFile(systemPath(displayName(name)), FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, file);
  if (error != 0) return error;
  return file.status(out);
}

int Folder::rename(const std::string& from, const std::string& to, RenameMode mode) const {
  if (mode == RenameMode::kExchange) return EINVAL;  // no system call exchanges two names
  const std::wstring source = systemPath(displayName(from)), target = systemPath(displayName(to));
  if (mode == RenameMode::kNoReplace) {
    return MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) ? 0
                                                                               : refusal(source);
  }
  return withoutReadOnly(target, [&] {
    return MoveFileExW(source.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  });
}

int Folder::link(const std::string& from, const std::string& to) const {
  const std::wstring source = systemPath(displayName(from));
  return CreateHardLinkW(systemPath(displayName(to)).c_str(), source.c_str(), nullptr)
             ? 0
             : refusal(source);
}

int Folder::remove(const std::string& name) const {
  const std::wstring path = systemPath(displayName(name));
  return withoutReadOnly(path, [&] { return DeleteFileW(path.c_str()); });
}

int Folder::makeFolder(const std::string& name) const {
  return outcome(CreateDirectoryW(systemPath(displayName(name)).c_str(), nullptr));
}

int Folder::removeFolder(const std::string& name) const {
  return outcome(RemoveDirectoryW(systemPath(displayName(name)).c_str()));
}

int Folder::checkReplaceable(const std::string& name) const {
  FileHandle file;
  const int error = openFile(systemPath(displayName(name)), DELETE, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, file);
  return error == ENOENT ? 0 : error;
}

int Folder::openForReading(const std::string& name, FileHandle& out) const {
  FileHandle file;
  if (const int error = openFile(systemPath(displayName(name)), GENERIC_READ, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT, file)) {
    return error;
  }
  FileStatus status;
  if (const int error = file.status(status)) return error;
  if (status.kind == FileKind::kSymbolicLink) return ELOOP;
  out = std::move(file);
  return 0;
}

int Folder::createNew(const std::string& name, std::uint32_t, FileHandle& out) const {
  return openFile(systemPath(displayName(name)), GENERIC_READ | GENERIC_WRITE, CREATE_NEW,
                  FILE_ATTRIBUTE_NORMAL, out);
}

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
  // GetFileType tells a pipe or a device, which are refused once open.
  if (const int error = openFile(systemPath(path), GENERIC_READ, OPEN_EXISTING, 0, handle)) {
    return systemError("open", path, error);
  }
  if (GetFileType(handleOf(handle)) != FILE_TYPE_DISK) {
    return fileError("cannot open " + quote(path) + ": not a regular file");
  }
  return opened(std::move(path), std::move(handle));
}

Result<OutputFile> OutputFile::create(std::string path) {
  FileHandle handle;
  if (const int error = openFile(systemPath(path), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, handle)) {
    return systemError("create", path, error);
  }
  return OutputFile(std::move(path), std::move(handle));
}

int openStream(const std::string& path, FileHandle& out) {
  return openFile(systemPath(path), GENERIC_READ, OPEN_EXISTING, 0, out);
}

int readStandardInput(void* out, std::size_t length, std::size_t& got) {
  return readSome(GetStdHandle(STD_INPUT_HANDLE), out, length, nullptr, got);
}

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

PathParts splitPath(const std::string& path) {
  const std::size_t separator = path.find_last_of("\\/");
  const bool drive = path.size() >= 2 && path[1] == ':';
  if (separator == std::string::npos) {
    // "C:map.png" lies in the current folder of drive C.
    return drive ? PathParts{path.substr(0, 2) + ".", path.substr(2)} : PathParts{".", path};
  }
  // The root of a drive keeps its separator: "C:" alone is the drive's current folder.
  const bool root = separator == 0 || (drive && separator == 2);
  return {path.substr(0, root ? separator + 1 : separator), path.substr(separator + 1)};
}

bool isAbsolutePath(const std::string& path) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 2 && separator(path[0]) && separator(path[1])) return true;  // a share
  return path.size() >= 3 && path[1] == ':' && separator(path[2]);
}

std::string errorText(int errorNumber) {
  // The same words as elsewhere for what a run meets most, and the one case of this system.
  switch (errorNumber) {
    case ENOENT:
      return "No such file or directory";
    case EEXIST:
      return "File exists";
    case EACCES:
      return "Permission denied";
    case ENOSPC:
      return "No space left on device";
    case EISDIR:
      return "Is a directory";
    case ENOTDIR:
      return "Not a directory";
    case ENAMETOOLONG:
      return "File name too long";
    case EBUSY:
      return "another program has it open and does not share it";
    case EIO:
      return "Input/output error";
    default:
      return std::strerror(errorNumber);
  }
}

}  // namespace tazmel
