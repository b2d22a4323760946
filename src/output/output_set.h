// The files that a run writes, which change as one: all of them are put in place, or none.
// It owns everything that makes that hold against failures, Ctrl-C, kills and other runs: the
// folders' locks, the deferral of signals and the journal.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "abandoned.h"
#include "cut_record.h"
#include "error.h"
#include "files.h"
#include "folder_lock.h"
#include "journal.h"
#include "output_target.h"
#include "tell.h"

namespace tazmel {

// What the set needs to know of the run.
struct SetOptions {
  // Locks shared and checks as for a real run, but creates no copy: the outputs keep nothing but
  // the picture, and what would stop a real run is only noted (see dryRunProblem).
  bool dryRun = false;
  bool sync = false;     // every file and folder the set changes reaches the disk
  bool restore = false;  // the set puts back backups: its journal says so
};

class OutputSet {
 public:
  // Takes the locks of the output folder `home`, and of a `source` folder that the run reads,
  // then finishes or undoes whatever an interrupted run left in them.
  static Result<OutputSet> open(const Folder& home, SetOptions options, Tell tell,
                                const Folder* source = nullptr);
  OutputSet(OutputSet&& other) noexcept;
  OutputSet& operator=(OutputSet&&) = delete;
  // Without a commit, nothing of the set remains.
  ~OutputSet();

  // Makes one output for each target; every name is checked first.
  Status create(const std::vector<OutputTarget>& targets);
  // The files that the run reads: should one of them be moved to a name of the set while the
  // run goes on, the switch stops rather than replace or remove it.
  void keepInputs(std::vector<FileIdentity> inputs) { inputs_ = std::move(inputs); }
  OutputFile& operator[](std::size_t i) { return outputs_[i]; }
  std::size_t size() const { return outputs_.size(); }

  // Puts every output under its final name, all or none. Ctrl-C, SIGTERM, SIGHUP and SIGQUIT
  // wait until the names are consistent again; SIGKILL leaves the journal for the next run.
  Status commit();

  // After a commit that failed: whether it left any name other than it found it, where it could
  // not undo the switch or another file had taken a name meanwhile.
  bool leftChanges() const { return leftChanges_; }
  // In a dry run, the first thing that would stop a real run on the output side.
  const std::optional<Error>& dryRunProblem() const { return problem_; }
  // In a dry run, what an interrupted run left that a real run settles first: the inputs are
  // read as that run left them, half replaced.
  const std::optional<Error>& unsettled() const { return unsettled_; }
  // What opening found that an earlier run had left in a folder, and did with it.
  struct Repair {
    bool finished = false;     // the replacement was made; else it was undone
    bool tidyingOnly = false;  // its files were all in place already: only tidying was left
    bool restore = false;      // the run was a restore
  };
  const std::optional<Repair>& repaired() const { return repaired_; }

 private:
  OutputSet(const Folder& home, SetOptions options, Tell tell)
      : home_(&home), options_(options), tell_(std::move(tell)) {}
  Status repair(const Folder& folder);
  Status commitJournaled();
  Status commitAlone();
  Status checkLinked(std::size_t i);
  OutputTarget* recordOfCuts();
  Status planCutRecord();
  Status writeCutRecord();
  Status linkExisting(std::size_t i);
  void notice(const Status& status);
  void discard();
  void warn(const std::vector<std::string>& lines) const;
  void nameOrphans(const Folder& folder, SecondNames secondNames) const;
  std::vector<const Folder*> entryFolders() const;
  Status flushFolders() const;

  const Folder* home_;
  SetOptions options_;
  Tell tell_;
  std::vector<FolderLock> locks_;
  std::vector<OutputTarget> targets_;
  std::vector<FileIdentity> inputs_;
  std::vector<OutputFile> outputs_;
  std::vector<bool> named_;  // no unnamed files there: the output has its temporary name already
  CutRecord cutsKept_;       // the entries of the record of cuts that this set leaves alone
  bool done_ = false;        // committed, or nothing left to clean up
  bool journalWritten_ = false;
  bool leftChanges_ = false;
  std::optional<Repair> repaired_;
  Journal journal_;  // one entry per output
  std::optional<Error> problem_;
  std::optional<Error> unsettled_;
};

}  // namespace tazmel
