// Names in one folder, looked at and changed relative to its open descriptor: the steps that the
// switch of a set and the set itself are made of.
#pragma once

#include <cerrno>
#include <optional>
#include <string>

#include "error.h"
#include "files.h"
#include "text.h"

namespace tazmel {

// Names in one folder, all relative to its open descriptor.
class Place {
 public:
  explicit Place(const Folder& folder, std::string shownFinal = {}, std::string final = {})
      : folder_(folder), shownFinal_(std::move(shownFinal)), final_(std::move(final)) {}

  const Folder& folder() const { return folder_; }
  // Nothing when the name is free. A name that cannot be looked at (an I/O error) is not taken
  // for free: the step that asked fails through lookups().
  std::optional<FileStatus> status(const std::string& name) const {
    FileStatus status;
    const int error = folder_.status(name, status);
    if (error == 0) return status;
    if (error != ENOENT && lookupError_ == 0) {
      lookupError_ = error;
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
    return found && identity.known() && found->identity == identity;
  }
  bool sameFile(const std::string& a, const std::string& b) const {
    const auto first = status(a), second = status(b);
    return first && second && first->identity == second->identity;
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
  Status rename(const std::string& from, const std::string& to, RenameMode mode) const {
    int error = folder_.rename(from, to, mode);
    if (mode == RenameMode::kNoReplace && renameModeUnsupported(error)) {
      // A second link is made only where the name is free, as such a rename would give it.
      error = folder_.link(from, to);
      if (error == 0) return remove(from);
    }
    if (error == 0) return {};
    return failure("replace", to, error);
  }
  Status remove(const std::string& name) const {
    const int error = folder_.remove(name);
    if (error == 0 || error == ENOENT) return {};
    return failure("remove", name, error);
  }
  // 0 or the errno value.
  int link(const std::string& from, const std::string& to) const { return folder_.link(from, to); }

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
