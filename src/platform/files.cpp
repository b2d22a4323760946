#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "text.h"

namespace tazmel {

Error systemError(const std::string& what, const std::string& name, int errorNumber) {
  return fileError("cannot " + what + " " + quote(name) + ": " + std::strerror(errorNumber));
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  close();
}

int FileDescriptor::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

int FileDescriptor::close() {
  if (fd_ < 0) return 0;
  // Linux releases the descriptor even when close() fails, so it is never retried.
  return ::close(release());
}

Result<Folder> Folder::open(std::string path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return systemError("open folder", path, errno);
  return Folder(std::move(path), FileDescriptor(fd));
}

FileIdentity identityOf(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

FileState stateOf(const struct stat& status) {
  return {identityOf(status), static_cast<std::int64_t>(status.st_size), status.st_mtim,
          status.st_ctim};
}

namespace {

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool sameContents(const struct stat& now, const FileState& then) {
  return identityOf(now) == then.identity && now.st_size == then.size &&
         sameTime(now.st_mtim, then.modified);
}

bool sameState(const struct stat& now, const FileState& then) {
  return sameContents(now, then) && sameTime(now.st_ctim, then.changed);
}

FileIdentity Folder::identity() const {
  struct stat status {};
  fstat(fd(), &status);
  return identityOf(status);
}

Result<std::string> Folder::absolutePath() const {
  // The kernel's name for the open folder: right even if the folder was typed through links.
  const std::string link = "/proc/self/fd/" + std::to_string(fd());
  std::string path(PATH_MAX, '\0');
  const ssize_t length = readlink(link.c_str(), path.data(), path.size());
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
  const long longest = fpathconf(fd(), _PC_NAME_MAX);
  if (longest > 0 && entry.size() > static_cast<std::size_t>(longest)) {
    return systemError("create", displayName(entry), ENAMETOOLONG);
  }
  return {};
}

Result<InputFile> InputFile::fromDescriptor(std::string name, int fd) {
  FileDescriptor owned(fd);
  struct stat status {};
  if (fstat(fd, &status) != 0) return systemError("open", name, errno);
  if (S_ISDIR(status.st_mode)) return systemError("open", name, EISDIR);
  if (!S_ISREG(status.st_mode)) {
    return fileError("cannot open " + quote(name) + ": not a regular file");
  }
  return InputFile(std::move(name), std::move(owned), status);
}

// O_NONBLOCK keeps a FIFO in the way from hanging the run; it changes nothing for a regular
// file, and anything else is refused.
constexpr mode_t kPermissionBits = 07777;

constexpr int kInputFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;

Result<InputFile> InputFile::open(const Folder& folder, const std::string& entry) {
  std::string name = folder.displayName(entry);
  const int fd = ::openat(folder.fd(), entry.c_str(), kInputFlags);
  if (fd < 0) return systemError("open", name, errno);
  return fromDescriptor(std::move(name), fd);
}

Result<InputFile> InputFile::open(std::string path) {
  const int fd = ::open(path.c_str(), kInputFlags);
  if (fd < 0) return systemError("open", path, errno);
  return fromDescriptor(std::move(path), fd);
}

bool linkOpenFile(int fd, const Folder& folder, const std::string& entry) {
  if (linkat(fd, "", folder.fd(), entry.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return false;
  // Without the right to link by descriptor, through /proc.
  const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, procPath.c_str(), folder.fd(), entry.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

Status InputFile::checkUnchanged() const {
  struct stat now {};
  if (fstat(fd(), &now) != 0) return systemError("read", name_, errno);
  if (!sameState(now, stateOf(opened_))) {
    return fileError(quote(name_) + " changed while it was read");
  }
  return {};
}

}  // namespace tazmel

namespace tazmel {

Status keepAttributes(const InputFile& original, const OutputFile& replacement) {
  const struct stat& status = original.status();
  // Owner first: changing it can clear the set-id bits that the mode then restores.
  if (fchown(replacement.fd(), status.st_uid, status.st_gid) != 0 && errno != EPERM) {
    return systemError("set the owner of", replacement.name(), errno);
  }
  // A set-id bit goes only with the owner or group it was set for.
  mode_t mode = status.st_mode & kPermissionBits;
  struct stat now {};
  if (fstat(replacement.fd(), &now) != 0) return systemError("write", replacement.name(), errno);
  if (now.st_uid != status.st_uid) mode &= ~S_ISUID;
  if (now.st_gid != status.st_gid) mode &= ~S_ISGID;
  if (fchmod(replacement.fd(), mode) != 0) {
    return systemError("set the permissions of", replacement.name(), errno);
  }
  return {};
}

Result<std::vector<std::string>> Folder::entryNames() const {
  // A descriptor of its own, as reading the entries moves its position.
  const int listed = ::openat(fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return systemError("read folder", path_, errno);
  DIR* entries = fdopendir(listed);
  if (entries == nullptr) {
    const int error = errno;
    ::close(listed);
    return systemError("read folder", path_, error);
  }
  std::vector<std::string> names;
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

}  // namespace tazmel
