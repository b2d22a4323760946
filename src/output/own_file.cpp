#include "own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace tazmel {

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
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

Status writeAll(int fd, const std::string& bytes, const std::string& name) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      return systemError("write", name, errno);
    }
    done += static_cast<std::size_t>(written);
  }
  return {};
}

Result<std::optional<std::string>> readOwnFile(const Folder& folder, const std::string& name,
                                               off_t largest, const Error& notOurs,
                                               FileIdentity* identity) {
  const std::string shown = folder.displayName(name);
  const int fd =
      ::openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    if (errno == ELOOP) return notOurs;  // a symbolic link
    return systemError("open", shown, errno);
  }
  FileDescriptor owned(fd);
  struct stat status {};
  if (fstat(fd, &status) != 0) return systemError("read", shown, errno);
  if (!S_ISREG(status.st_mode) || status.st_size > largest || status.st_uid != geteuid() ||
      (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return notOurs;
  }
  if (identity != nullptr) *identity = identityOf(status);
  std::string bytes;
  char chunk[4096];
  while (bytes.size() <= static_cast<std::size_t>(largest)) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return systemError("read", shown, errno);
    }
    if (got == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  if (bytes.size() > static_cast<std::size_t>(largest)) return notOurs;
  return std::optional<std::string>(std::move(bytes));
}

}  // namespace tazmel
