#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "text.h"

namespace tazmel {
namespace {

constexpr int kTemporaryNameAttempts = 100;
constexpr mode_t kNewFileMode = 0666;  // narrowed by the user's umask, as for any new file

std::string randomSuffix() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::uniform_int_distribution<int> pick(0, sizeof kAlphabet - 2);
  std::string suffix;
  for (int i = 0; i < 8; ++i) suffix += kAlphabet[pick(device)];
  return suffix;
}

// Runs make(candidate) on `base` + random suffixes until it does not fail with EEXIST.
// Returns 0 with the name used, or the errno that stopped it.
template <typename Make>
int withUniqueName(const std::string& base, std::string& name, Make make) {
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    name = base + randomSuffix();
    if (make(name)) return 0;
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

std::string folderOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return name.substr(0, slash);
}

bool unnamedFilesUnsupported(int errorNumber) {
  return errorNumber == EOPNOTSUPP || errorNumber == EISDIR || errorNumber == EINVAL;
}

}  // namespace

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

Result<InputFile> InputFile::open(std::string name) {
  // O_NONBLOCK keeps a FIFO in the way from hanging the run; it changes nothing for a
  // regular file, and anything else is refused below.
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return systemError("open", name, errno);
  FileDescriptor owned(fd);
  struct stat status {};
  if (fstat(fd, &status) != 0) return systemError("open", name, errno);
  if (S_ISDIR(status.st_mode)) return systemError("open", name, EISDIR);
  if (!S_ISREG(status.st_mode)) {
    return fileError("cannot open " + quote(name) + ": not a regular file");
  }
  return InputFile(std::move(name), std::move(owned), status.st_size);
}

Result<OutputFile> OutputFile::create(std::string name) {
  // An unnamed file vanishes by itself if the run dies, even by a signal; it gets a name only
  // once complete. Where the file system has no unnamed files, a hidden-by-suffix name is used.
  const int unnamed =
      ::open(folderOf(name).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, kNewFileMode);
  if (unnamed >= 0) return OutputFile(std::move(name), std::string(), FileDescriptor(unnamed));
  if (!unnamedFilesUnsupported(errno)) return systemError("create", name, errno);

  std::string temporaryName;
  int fd = -1;
  const int failure =
      withUniqueName(name + ".tmp-", temporaryName, [&](const std::string& candidate) {
        fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
        return fd >= 0;
      });
  if (failure != 0) return systemError("create", name, failure);
  return OutputFile(std::move(name), std::move(temporaryName), FileDescriptor(fd));
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : name_(std::move(other.name_)),
      temporaryName_(std::move(other.temporaryName_)),
      fd_(std::move(other.fd_)) {
  other.temporaryName_.clear();
}

OutputFile::~OutputFile() {
  fd_.close();
  if (!temporaryName_.empty()) ::unlink(temporaryName_.c_str());
}

Status OutputFile::close() {
  if (temporaryName_.empty()) {
    // Give the unnamed file a temporary name beside its final one; replaceAll() renames it.
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd_.get());
    const int failure =
        withUniqueName(name_ + ".tmp-", temporaryName_, [&](const std::string& candidate) {
          return linkat(fd_.get(), "", AT_FDCWD, candidate.c_str(), AT_EMPTY_PATH) == 0 ||
                 (errno != EEXIST && linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, candidate.c_str(),
                                            AT_SYMLINK_FOLLOW) == 0);
        });
    if (failure != 0) {
      temporaryName_.clear();
      return systemError("write", name_, failure);
    }
  }
  if (fd_.close() != 0) return systemError("write", name_, errno);
  return {};
}

Status replaceAll(const std::vector<OutputFile*>& files) {
  // Refuse up front what rename() would refuse part-way through.
  for (const OutputFile* file : files) {
    struct stat status {};
    if (lstat(file->name_.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
      return systemError("replace", file->name_, EISDIR);
    }
  }

  // A hard link to each file that is about to be replaced keeps it restorable. Where the file
  // system has no hard links, that file simply cannot be restored.
  std::vector<std::string> backups(files.size());
  auto removeBackups = [&] {
    for (const std::string& backup : backups) {
      if (!backup.empty()) ::unlink(backup.c_str());
    }
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& name = files[i]->name_;
    if (withUniqueName(name + ".old-", backups[i], [&](const std::string& candidate) {
          return linkat(AT_FDCWD, name.c_str(), AT_FDCWD, candidate.c_str(), 0) == 0;
        }) != 0) {
      backups[i].clear();
    }
  }

  for (std::size_t i = 0; i < files.size(); ++i) {
    OutputFile& file = *files[i];
    if (::rename(file.temporaryName_.c_str(), file.name_.c_str()) == 0) {
      file.temporaryName_.clear();
      continue;
    }
    const int renameError = errno;
    for (std::size_t j = 0; j < i; ++j) {
      if (!backups[j].empty()) {
        if (::rename(backups[j].c_str(), files[j]->name_.c_str()) == 0) backups[j].clear();
      } else {
        ::unlink(files[j]->name_.c_str());
      }
    }
    removeBackups();
    return systemError("replace", file.name_, renameError);
  }
  removeBackups();
  return {};
}

}  // namespace tazmel
