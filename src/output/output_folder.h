// The folder that --output-dir names. Where only its last folder is missing, the run makes it,
// as the first thing it writes, and a run that then fails takes it away again while it is
// still empty; its parents are never made, as a mistyped path would leave a tree of them.
#pragma once

#include <optional>
#include <string>

#include "error.h"
#include "files.h"

namespace tazmel {

class OutputFolder {
 public:
  // A dry run makes nothing: where it would make the folder there is none to open, and what
  // would stop the real run from making it is its problem().
  static Result<OutputFolder> open(const std::string& path, bool dryRun);
  OutputFolder(OutputFolder&& other) noexcept;
  OutputFolder& operator=(OutputFolder&&) = delete;
  ~OutputFolder();

  // None in a dry run that would make it.
  const Folder* folder() const { return folder_ ? &*folder_ : nullptr; }
  // This run made the folder, or in a dry run would.
  bool made() const { return parent_.has_value(); }
  const std::optional<Error>& problem() const { return problem_; }
  // What messages call an entry of the folder, made or not.
  std::string displayName(const std::string& entry) const;
  // The run's files are in place: the folder stays.
  void keep() { kept_ = true; }

 private:
  explicit OutputFolder(std::string path) : path_(std::move(path)) {}

  std::string path_;              // as typed
  std::optional<Folder> folder_;  // open, unless a dry run would make it
  std::optional<Folder> parent_;  // where this run made it, or would
  std::string entry_;             // its name there
  std::optional<Error> problem_;
  bool madeNow_ = false;  // by this run, not only planned
  bool kept_ = false;
};

}  // namespace tazmel
