/*
 * Holds the checks and messages that are the same on every system, on top of handle calls that
 * return errno values. A handle is looked at before it becomes a Folder or an InputFile, and an
 * InputFile keeps that first status, so that a later look can tell whether the file changed.
 * keepAttributes passes the owner and then the permissions of an input on to the file that
 * replaces it.
 */
#include "files.h"

#include <cerrno>

#include "text.h"

namespace tazmel {

Error systemError(const std::string& what, const std::string& name, int errorNumber) {
  return fileError("cannot " + what + " " + quote(name) + ": " + errorText(errorNumber));
}

// What closing the old file says is dropped here: call close() first where a lost write matters.
// The check keeps a handle assigned to itself open.
FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    close();
    native_ = other.release();
  }
  return *this;
}

FileHandle::~FileHandle() {
  close();
}

FileState stateOf(const FileStatus& status) {
  return {status.identity, status.size, status.modified, status.changed};
}

bool sameContents(const FileStatus& now, const FileState& then) {
  return now.identity == then.identity && now.size == then.size && now.modified == then.modified;
}

bool sameState(const FileStatus& now, const FileState& then) {
  return sameContents(now, then) && now.changed == then.changed;
}

Result<Folder> Folder::opened(std::string path, FileHandle handle) {
  FileStatus status;
  if (const int error = handle.status(status)) return systemError("open folder", path, error);
  return Folder(std::move(path), std::move(handle), status.identity);
}

Result<InputFile> InputFile::opened(std::string name, FileHandle handle) {
  FileStatus status;
  if (const int error = handle.status(status)) return systemError("open", name, error);
  // On POSIX a folder opens for reading without an error, so it is refused here.
  if (status.folder()) return systemError("open", name, EISDIR);
  if (!status.regular()) return fileError("cannot open " + quote(name) + ": not a regular file");
  return InputFile(std::move(name), std::move(handle), status);
}

Status InputFile::checkUnchanged() const {
  FileStatus now;
  if (const int error = handle_.status(now)) return systemError("read", name_, error);
  // The change time counts too: it shows a write that kept the size and set the modification time
  // back.
  if (!sameState(now, stateOf(opened_))) {
    return fileError(quote(name_) + " changed while it was read");
  }
  return {};
}

Status OutputFile::write(const void* bytes, std::size_t length) const {
  if (discards()) return {};
  if (const int error = handle_.write(bytes, length)) return systemError("write", name_, error);
  return {};
}

Status keepAttributes(const InputFile& original, const OutputFile& replacement) {
  const FileStatus& status = original.status();
  const FileHandle& file = replacement.handle();
  // Owner first: changing it can clear the set-id bits that the mode then restores.
  if (const int error = file.setOwner(status.owner, status.group); error != 0 && error != EPERM) {
    return systemError("set the owner of", replacement.name(), error);
  }
  // A set-id bit goes only with the owner or group it was set for.
  constexpr std::uint32_t kSetUser = 04000, kSetGroup = 02000;
  std::uint32_t permissions = status.permissions;
  FileStatus now;
  if (const int error = file.status(now)) return systemError("write", replacement.name(), error);
  // Where the owner could not be set, 04755 becomes 0755: the set-id bit would otherwise lend out
  // the rights of another user than before.
  if (now.owner != status.owner) permissions &= ~kSetUser;
  if (now.group != status.group) permissions &= ~kSetGroup;
  if (const int error = file.setPermissions(permissions)) {
    return systemError("set the permissions of", replacement.name(), error);
  }
  return {};
}

}  // namespace tazmel
