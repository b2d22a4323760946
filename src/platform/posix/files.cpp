/*
 * Carries out the file and folder operations with POSIX and Linux calls on descriptors. Names in a
 * folder are looked up through the descriptor taken when it was opened, so they stay in that
 * folder even if its path leads elsewhere later. A new descriptor passes through adopt() into a
 * FileHandle that owns it, and folders and inputs then go through opened(), which looks at them
 * before an object exists. The low-level calls hand back 0 or an errno value, and those that
 * return a Result or Status word it with systemError. Reads, writes, copies and lock waits that a
 * signal interrupts are taken up again.
 */
#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "text.h"

namespace tazmel {
namespace {

int fdOf(const FileHandle& handle) {
  return static_cast<int>(handle.native());
}

// 0, or errno after a call that failed.
int outcome(int result) {
  // errno counts only after a failure, as a call that succeeds may leave an old value in it.
  return result == 0 ? 0 : errno;
}

FileStatus statusOf(const struct stat& status) {
  FileStatus out;
  out.identity = {static_cast<std::uint64_t>(status.st_dev),
                  static_cast<std::uint64_t>(status.st_ino)};
  out.kind = S_ISREG(status.st_mode)   ? FileKind::kRegular
             : S_ISDIR(status.st_mode) ? FileKind::kFolder
             : S_ISLNK(status.st_mode) ? FileKind::kSymbolicLink
                                       : FileKind::kOther;
  out.size = static_cast<std::int64_t>(status.st_size);
  out.modified = {status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
  out.changed = {status.st_ctim.tv_sec, status.st_ctim.tv_nsec};
  // A file of this user with mode 0644 passes; with 0664 it does not, as the group could write to
  // it.
  out.ownPrivate = status.st_uid == geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  out.permissions = status.st_mode & 07777;
  out.owner = status.st_uid;
  out.group = status.st_gid;
  return out;
}

// Must come right after the call that made `fd`, before another can change errno. On failure `out`
// keeps what it had; on success the file it held is closed.
int adopt(int fd, FileHandle& out) {
  if (fd < 0) return errno;
  out = FileHandle(fd);
  return 0;
}

// Up to `length` bytes, from `offset` if given, else from the file's position; fewer only at
// the end.
int readSome(int fd, void* out, std::size_t length, const std::int64_t* offset, std::size_t& got) {
  got = 0;
  auto* into = static_cast<unsigned char*>(out);
  while (got < length) {
    // One call may give less than asked: with length 10 and a first read of 6, the next asks for 4
    // bytes at into + 6, and pread() for those at offset + 6. pread() leaves the file's position
    // alone, so it does not disturb reads in order.
    const ssize_t read = offset == nullptr
                             ? ::read(fd, into + got, length - got)
                             : pread(fd, into + got, length - got,
                                     static_cast<off_t>(*offset + static_cast<std::int64_t>(got)));
    // After an error `got` still tells how many bytes arrived before it.
    if (read < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (read == 0) break;
    got += static_cast<std::size_t>(read);
  }
  return 0;
}

}  // namespace

int openStream(const std::string& path, FileHandle& out) {
  return adopt(::open(path.c_str(), O_RDONLY | O_CLOEXEC), out);
}

int readStandardInput(void* out, std::size_t length, std::size_t& got) {
  // Borrowed, not owned: standard input stays open.
  FileHandle input(STDIN_FILENO);
  const int error = input.read(out, length, got);
  // Gives the descriptor up before the destructor runs, which would close it.
  input.release();
  return error;
}

bool isSeparator(char c) {
  return c == '/';
}

PathParts splitPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  // 'a/b' gives "a" and "b", and 'a/b/' gives "a/b" and an empty name. For '/x' the part before
  // the slash is empty, so the root is named outright.
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool isAbsolutePath(const std::string& path) {
  return !path.empty() && path.front() == '/';
}

std::string errorText(int errorNumber) {
  return std::strerror(errorNumber);
}

// The handle is emptied before the descriptor is closed, so a second call or the destructor finds
// nothing and cannot close a file that was given the same number since.
int FileHandle::close() {
  if (!valid()) return 0;
  // Linux releases the descriptor even when close() fails, so it is never retried.
  return outcome(::close(static_cast<int>(release())));
}

int FileHandle::status(FileStatus& out) const {
  struct stat status {};
  if (fstat(fdOf(*this), &status) != 0) return errno;
  out = statusOf(status);
  return 0;
}

// write() may take only a part, so the loop goes on with the rest. After an error the part already
// written stays in the file.
int FileHandle::write(const void* bytes, std::size_t length) const {
  const auto* next = static_cast<const unsigned char*>(bytes);
  while (length > 0) {
    const ssize_t written = ::write(fdOf(*this), next, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // No progress and no error would loop forever, so it is reported as a full disk.
    if (written == 0) return ENOSPC;
    next += written;
    length -= static_cast<std::size_t>(written);
  }
  return 0;
}

int FileHandle::read(void* out, std::size_t length, std::size_t& got) const {
  return readSome(fdOf(*this), out, length, nullptr, got);
}

int FileHandle::readAt(std::int64_t offset, void* out, std::size_t length, std::size_t& got) const {
  return readSome(fdOf(*this), out, length, &offset, got);
}

int FileHandle::copyPieces(const FileHandle&, const Piece*, std::size_t) const {
  return EOPNOTSUPP;  // a mapping or a window serves pieces here
}

// Reads at `offset` without moving the position of `from`, and writes at this file's own position,
// which moves on. Where `from` ends early the result is still 0, so the caller must compare
// `copied` with `length`.
int FileHandle::copyFrom(const FileHandle& from, std::int64_t offset, std::int64_t length,
                         std::int64_t& copied) const {
  loff_t next = offset;
  const loff_t end = offset + length;
  copied = 0;
  while (next < end) {
    const ssize_t done = copy_file_range(fdOf(from), &next, fdOf(*this), nullptr,
                                         static_cast<std::size_t>(end - next), 0);
    // The kernel moves `next` on by what it copied, so the sum is right even when a later call
    // fails.
    copied = next - offset;
    if (done < 0) {
      if (errno == EINTR) continue;
      const bool unsupported =
          errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
      // Only before the first byte can the caller still start over another way; after that the
      // errno value goes back as it is.
      return unsupported && copied == 0 ? EOPNOTSUPP : errno;
    }
    if (done == 0) break;  // the end of `from`
  }
  return 0;
}

int FileHandle::flush() const {
  return outcome(fsync(fdOf(*this)));
}

// flock() ties the lock to the open file, not to the process: handles made by duplicate() share
// it, and unlock() through one of them releases it for all.
int FileHandle::lock(LockMode mode, IfLocked ifLocked) const {
  const int operation =
      (mode == LockMode::kShared ? LOCK_SH : LOCK_EX) | (ifLocked == IfLocked::kWait ? 0 : LOCK_NB);
  for (;;) {
    if (flock(fdOf(*this), operation) == 0) return 0;
    if (errno != EINTR) return errno == EWOULDBLOCK ? EWOULDBLOCK : errno;
  }
}

void FileHandle::unlock() const {
  flock(fdOf(*this), LOCK_UN);
}

// fchmod() sets the bits as given, where creating a file takes the umask off them.
int FileHandle::setPermissions(std::uint32_t permissions) const {
  return outcome(fchmod(fdOf(*this), static_cast<mode_t>(permissions)));
}

int FileHandle::setOwner(std::uint32_t owner, std::uint32_t group) const {
  return outcome(fchown(fdOf(*this), owner, group));
}

int FileHandle::duplicate(FileHandle& out) const {
  return adopt(fcntl(fdOf(*this), F_DUPFD_CLOEXEC, 0), out);
}

bool renameModeUnsupported(int errorNumber) {
  return errorNumber == EINVAL || errorNumber == ENOSYS || errorNumber == EOPNOTSUPP;
}

Result<Folder> Folder::open(std::string path, int* failure) {
  FileHandle handle;
  if (const int error = adopt(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), handle)) {
    if (failure != nullptr) *failure = error;
    return systemError("open folder", path, error);
  }
  return opened(std::move(path), std::move(handle));
}

std::string Folder::displayName(const std::string& entry) const {
  // Slashes typed at the folder's end are not shown again ('maps/' names 'maps/x').
  const std::size_t end = path_.find_last_not_of('/');
  // For the root nothing but slashes is found, so the prefix is empty and the entry shows as '/x'.
  return (end == std::string::npos ? "" : path_.substr(0, end + 1)) + "/" + entry;
}

Result<std::string> Folder::absolutePath() const {
  // The kernel's name for the open folder: right even if the folder was typed through links.
  const std::string link = "/proc/self/fd/" + std::to_string(fdOf(handle_));
  std::string path(PATH_MAX, '\0');
  const ssize_t length = readlink(link.c_str(), path.data(), path.size());
  // readlink() cuts a long path without an error, so a result that fills the buffer may be
  // incomplete and is not used. Then, or without /proc, the typed path is resolved instead.
  if (length > 0 && static_cast<std::size_t>(length) < path.size() && path[0] == '/') {
    path.resize(static_cast<std::size_t>(length));
    return path;
  }
  char* resolved = realpath(path_.c_str(), nullptr);
  if (resolved == nullptr) return systemError("open folder", path_, errno);
  std::string found = resolved;
  free(resolved);
  return found;
}

Status Folder::checkNameLength(const std::string& entry) const {
  const long longest = fpathconf(fdOf(handle_), _PC_NAME_MAX);
  // fpathconf() gives -1 where there is no limit or it cannot tell, and the check then passes. The
  // limit is in bytes: with 255, a name of 256 fails.
  if (longest > 0 && entry.size() > static_cast<std::size_t>(longest)) {
    return systemError("create", displayName(entry), ENAMETOOLONG);
  }
  return {};
}

Result<std::vector<std::string>> Folder::entryNames() const {
  // A descriptor of its own, as reading the entries moves its position.
  const int listed = ::openat(fdOf(handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return systemError("read folder", path_, errno);
  // Once this succeeds the stream owns `listed` and closedir() closes it; only after a failure is
  // it closed by hand, with errno saved first.
  DIR* entries = fdopendir(listed);
  if (entries == nullptr) {
    const int error = errno;
    ::close(listed);
    return systemError("read folder", path_, error);
  }
  std::vector<std::string> names;
  // readdir() returns null both at the end and on an error, and only errno tells them apart. It
  // must be 0 before each call, and storing a name may have changed it.
  errno = 0;
  while (const dirent* entry = readdir(entries)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  const int error = errno;
  closedir(entries);
  if (error != 0) return systemError("read folder", path_, error);
  return names;
}

int Folder::checkWritable() const {
  // Creating or removing a name takes both write and search permission. AT_EACCESS asks for the
  // effective user, as whom the later calls act.
  return outcome(faccessat(fdOf(handle_), ".", W_OK | X_OK, AT_EACCESS));
}

int Folder::flush() const {
  return handle_.flush();
}

// Two opens of one folder conflict even within one process, so a caller that already holds the
// exclusive lock and asks again with kWait would wait for itself.
int Folder::lock(LockMode mode, IfLocked ifLocked, FileHandle& held) const {
  // An open file of its own, so that the lock goes when it closes.
  FileHandle opened;
  if (const int error =
          adopt(::openat(fdOf(handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC), opened)) {
    return error;
  }
  if (const int error = opened.lock(mode, ifLocked)) return error;
  // `held` changes only once the new lock is taken; a file it held before is closed then.
  held = std::move(opened);
  return 0;
}

bool Folder::heldBySystemLock(std::string&) const {
  return false;  // such locks are this system's own, and lock() waits for them
}

int Folder::status(const std::string& name, FileStatus& out) const {
  struct stat status {};
  if (fstatat(fdOf(handle_), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  out = statusOf(status);
  return 0;
}

int Folder::rename(const std::string& from, const std::string& to, RenameMode mode) const {
  const int fd = fdOf(handle_);
  // Plain replacing needs no flags, so it works where the other two modes fail with an error that
  // renameModeUnsupported() knows.
  if (mode == RenameMode::kReplace) return outcome(renameat(fd, from.c_str(), fd, to.c_str()));
  const unsigned flags = mode == RenameMode::kExchange ? RENAME_EXCHANGE : RENAME_NOREPLACE;
  return outcome(renameat2(fd, from.c_str(), fd, to.c_str(), flags));
}

int Folder::link(const std::string& from, const std::string& to) const {
  // Without flags a symbolic link at `from` is not followed: the link itself gets the second name.
  return outcome(linkat(fdOf(handle_), from.c_str(), fdOf(handle_), to.c_str(), 0));
}

int Folder::remove(const std::string& name) const {
  // Without AT_REMOVEDIR a folder at `name` is refused; removeFolder() is for those.
  return outcome(unlinkat(fdOf(handle_), name.c_str(), 0));
}

int Folder::checkReplaceable(const std::string&) const {
  return 0;  // a name is the folder's, whoever holds the file open
}

int Folder::makeFolder(const std::string& name) const {
  return outcome(mkdirat(fdOf(handle_), name.c_str(), 0777));  // narrowed by the umask
}

int Folder::removeFolder(const std::string& name) const {
  return outcome(unlinkat(fdOf(handle_), name.c_str(), AT_REMOVEDIR));
}

int Folder::openForReading(const std::string& name, FileHandle& out) const {
  // O_NONBLOCK keeps a FIFO in the way from hanging the run; it changes nothing for a regular
  // file.
  return adopt(
      ::openat(fdOf(handle_), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC), out);
}

// O_EXCL makes the check and the creation one step, and a symbolic link counts as a taken name
// even if it leads nowhere. The umask narrows `permissions`.
int Folder::createNew(const std::string& name, std::uint32_t permissions, FileHandle& out) const {
  return adopt(::openat(fdOf(handle_), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                        static_cast<mode_t>(permissions)),
               out);
}

// O_EXCL must stay out of these flags: with O_TMPFILE it would keep nameUnnamed() from linking the
// file later.
int Folder::createUnnamed(std::uint32_t permissions, FileHandle& out) const {
  const int error = adopt(::openat(fdOf(handle_), ".", O_TMPFILE | O_RDWR | O_CLOEXEC,
                                   static_cast<mode_t>(permissions)),
                          out);
  // A kernel that does not know O_TMPFILE sees a folder opened for writing and says EISDIR, so
  // that counts as unsupported too.
  const bool unsupported = error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
  return unsupported ? EOPNOTSUPP : error;
}

int Folder::nameUnnamed(const FileHandle& file, const std::string& name) const {
  if (linkat(fdOf(file), "", fdOf(handle_), name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  // A taken name would stop the second way as well; any other failure leads on to it.
  if (errno == EEXIST) return EEXIST;
  // Without the right to link by descriptor, through /proc.
  const std::string procPath = "/proc/self/fd/" + std::to_string(fdOf(file));
  // The /proc entry is a symbolic link to the open file, so it must be followed for the file
  // itself to get the name.
  return outcome(
      linkat(AT_FDCWD, procPath.c_str(), fdOf(handle_), name.c_str(), AT_SYMLINK_FOLLOW));
}

// O_NONBLOCK keeps a FIFO in the way from hanging the run; anything but a regular file is
// refused once open. Symbolic links to inputs are followed.
constexpr int kInputFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;

// The joined name serves messages only; the file is opened by its entry, relative to the folder's
// descriptor.
Result<InputFile> InputFile::open(const Folder& folder, const std::string& entry) {
  std::string name = folder.displayName(entry);
  FileHandle handle;
  if (const int error = adopt(::openat(fdOf(folder.handle_), entry.c_str(), kInputFlags), handle)) {
    return systemError("open", name, error);
  }
  return opened(std::move(name), std::move(handle));
}

Result<InputFile> InputFile::open(std::string path) {
  FileHandle handle;
  if (const int error = adopt(::open(path.c_str(), kInputFlags), handle)) {
    return systemError("open", path, error);
  }
  return opened(std::move(path), std::move(handle));
}

Result<OutputFile> OutputFile::create(std::string path) {
  FileHandle handle;
  // A file already at `path` is emptied and written anew.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (const int error = adopt(fd, handle)) return systemError("create", path, error);
  return OutputFile(std::move(path), std::move(handle));
}

}  // namespace tazmel
