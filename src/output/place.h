// Names in one folder, looked at and changed relative to its open descriptor: the steps that the
// switch of a set and the set itself are made of.
#pragma once

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "error.h"
#include "files.h"
#include "text.h"

namespace tazmel {

// Where a file system cannot exchange names or refuse to replace one.
inline bool renameFlagsUnsupported(int errorNumber) {
  return errorNumber == EINVAL || errorNumber == ENOSYS || errorNumber == EOPNOTSUPP;
}

// Names in one folder, all relative to its open descriptor.
class Place {
 public:
  explicit Place(const Folder& folder, std::string shownFinal = {}, std::string final = {})
      : folder_(folder), shownFinal_(std::move(shownFinal)), final_(std::move(final)) {}

  const Folder& folder() const { return folder_; }
  // Nothing when the name is free. A name that cannot be looked at (an I/O error) is not taken
  // for free: the step that asked fails through lookups().
  std::optional<struct stat> status(const std::string& name) const {
    struct stat status {};
    if (fstatat(folder_.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return status;
    if (errno != ENOENT && lookupError_ == 0) {
      lookupError_ = errno;
      lookupName_ = name;
    }
    return {};
  }
  // The first name that could not be looked at, if any.
  Status lookups() const {
    if (lookupError_ == 0) return {};
    return failure("look at", lookupName_, lookupError_);
  }
  bool exists(const std::string& name) const { return status(name).has_value(); }
  bool holds(const std::string& name, const FileIdentity& identity) const {
    const auto found = status(name);
    return found && identity.known() && identityOf(*found) == identity;
  }
  bool sameFile(const std::string& a, const std::string& b) const {
    const auto first = status(a), second = status(b);
    return first && second && identityOf(*first) == identityOf(*second);
  }

  // The name as messages show it: the output's own name as typed, where it was given.
  std::string shown(const std::string& name) const {
    return !shownFinal_.empty() && name == final_ ? shownFinal_ : folder_.displayName(name);
  }
  Error failure(const std::string& what, const std::string& name, int errorNumber) const {
    return systemError(what, shown(name), errorNumber);
  }
  Error changed(const std::string& name) const {
    return fileError(quote(shown(name)) + " changed while it was read");
  }
  Status rename(const std::string& from, const std::string& to, unsigned flags) const {
    if (renameat2(folder_.fd(), from.c_str(), folder_.fd(), to.c_str(), flags) == 0) return {};
    return failure("replace", to, errno);
  }
  Status remove(const std::string& name) const {
    if (unlinkat(folder_.fd(), name.c_str(), 0) == 0 || errno == ENOENT) return {};
    return failure("remove", name, errno);
  }
  bool link(const std::string& from, const std::string& to) const {
    return linkat(folder_.fd(), from.c_str(), folder_.fd(), to.c_str(), 0) == 0;
  }

 private:
  const Folder& folder_;
  std::string shownFinal_, final_;
  mutable int lookupError_ = 0;
  mutable std::string lookupName_;
};

// Keeps the first failure of a series of steps that all run.
class FirstFailure {
 public:
  void note(Status status) {
    if (first_.ok() && !status.ok()) first_ = std::move(status);
  }
  const Status& status() const { return first_; }

 private:
  Status first_;
};

}  // namespace tazmel
