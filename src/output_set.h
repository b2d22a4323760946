// The files that a run writes into one folder, which change as one: all of them are put in
// place, or none. It owns everything that makes that hold against failures, Ctrl-C, kills
// and other runs: the folder's lock, the deferral of signals and the journal.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "error.h"
#include "files.h"
#include "journal.h"

namespace tazmel {

struct OutputSetOptions {
  bool sync = false;  // flush every file, and the folder, to the disk before relying on it
  // Lock and check as for a real run, but create nothing: the outputs keep nothing, and a
  // journal left by an interrupted run is an error rather than repaired.
  bool dryRun = false;
  // Receives a line for the user (without the "tazmel: " prefix) while the run goes on.
  std::function<void(const std::string& line)> tell;
};

class OutputSet {
 public:
  // Takes the folder's lock for as long as the set lives, waiting (and saying so) while
  // another run holds it. Then finishes or undoes whatever an interrupted run left there.
  // A `source` folder that the run reads from is locked and repaired too.
  static Result<OutputSet> open(const Folder& folder, OutputSetOptions options,
                                const Folder* source = nullptr);
  OutputSet(OutputSet&& other) noexcept;
  OutputSet& operator=(OutputSet&&) = delete;
  // Without a commit, nothing of the set remains.
  ~OutputSet();

  // Makes one output for each name in `finals`. Where `keeps` names a place, the file that
  // the output replaces is kept there rather than removed. Every name is checked first.
  Status create(const std::vector<std::string>& finals, const std::vector<std::string>& keeps = {});
  OutputFile& operator[](std::size_t i) { return outputs_[i]; }
  std::size_t size() const { return outputs_.size(); }

  // Puts every output under its final name, all or none. Ctrl-C, SIGTERM and SIGHUP wait
  // until the names are consistent again; SIGKILL leaves the journal for the next run.
  Status commit();

 private:
  OutputSet(const Folder& folder, OutputSetOptions options)
      : folder_(&folder), options_(std::move(options)) {}
  Status lock(const Folder& folder);
  Status repair(const Folder& folder);
  static Status refuseUnrepaired(const Folder& folder);
  void discard();
  void warn(const std::vector<std::string>& lines) const;

  const Folder* folder_;
  OutputSetOptions options_;
  std::vector<const Folder*> locked_;
  bool named_ = false;  // no unnamed files here: outputs have temporary names from the start
  bool done_ = false;   // committed, or nothing left to clean up
  std::vector<OutputFile> outputs_;
  Journal journal_;  // one entry per output
};

// One file outside any set, such as the picture: written unnamed in the folder of its path and
// put there by rename once complete, replacing whatever had that name. Without a commit,
// nothing of it remains.
class StandaloneOutput {
 public:
  // Refuses a path that holds anything but a regular file.
  static Result<StandaloneOutput> create(const std::string& path);
  OutputFile& file() { return file_; }
  const Folder& folder() const { return folder_; }
  const std::string& entry() const { return entry_; }
  Status commit(bool sync);

 private:
  StandaloneOutput(Folder folder, std::string entry, OutputFile file)
      : folder_(std::move(folder)), entry_(std::move(entry)), file_(std::move(file)) {}

  Folder folder_;
  std::string entry_;
  OutputFile file_;
};

}  // namespace tazmel
