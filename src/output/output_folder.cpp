#include "output_folder.h"

#include <cerrno>

#include "text.h"

namespace tazmel {

Result<OutputFolder> OutputFolder::open(const std::string& path, bool dryRun) {
  OutputFolder out(path);
  int failure = 0;
  Result<Folder> opened = Folder::open(path, &failure);
  if (opened.ok()) {
    out.folder_.emplace(std::move(opened.value()));
    return out;
  }
  if (failure != ENOENT) return opened.error();
  std::string trimmed = path;
  while (trimmed.size() > 1 && isSeparator(trimmed.back())) trimmed.pop_back();
  PathParts parts = splitPath(trimmed);
  if (parts.entry.empty() || parts.entry == "." || parts.entry == "..") return opened.error();
  int parentFailure = 0;
  Result<Folder> parent = Folder::open(parts.folder, &parentFailure);
  if (!parent.ok()) {
    if (parentFailure != ENOENT) return parent.error();
    return fileError("cannot make folder " + quote(path) + ": " + quote(parts.folder) +
                     " does not exist either, and only the last folder is made");
  }
  out.parent_.emplace(std::move(parent.value()));
  out.entry_ = std::move(parts.entry);
  if (dryRun) {
    if (const int error = out.parent_->checkWritable()) {
      out.problem_ = systemError("make folder", path, error);
    }
    return out;
  }
  if (const int error = out.parent_->makeFolder(out.entry_)) {
    return systemError("make folder", path, error);
  }
  out.madeNow_ = true;
  opened = Folder::open(path);
  if (!opened.ok()) return opened.error();  // the destructor removes what was made
  out.folder_.emplace(std::move(opened.value()));
  return out;
}

OutputFolder::OutputFolder(OutputFolder&& other) noexcept
    : path_(std::move(other.path_)),
      folder_(std::move(other.folder_)),
      parent_(std::move(other.parent_)),
      entry_(std::move(other.entry_)),
      problem_(std::move(other.problem_)),
      madeNow_(other.madeNow_),
      kept_(other.kept_) {
  other.madeNow_ = false;
}

OutputFolder::~OutputFolder() {
  if (kept_ || !madeNow_) return;
  // Closed first: Windows removes no folder that is open.
  folder_.reset();
  // Whatever a failed run left in it (a journal for the next run) keeps it: removing a folder
  // that is not empty fails and changes nothing.
  parent_->removeFolder(entry_);
}

std::string OutputFolder::displayName(const std::string& entry) const {
  if (folder_) return folder_->displayName(entry);
  std::string trimmed = path_;
  while (trimmed.size() > 1 && isSeparator(trimmed.back())) trimmed.pop_back();
  // The separator the folder was typed with, as Folder::displayName shows it.
  const bool backslash = backslashSeparatesNames() && trimmed.find('/') == std::string::npos;
  return trimmed + (backslash ? "\\" : "/") + entry;
}

}  // namespace tazmel
