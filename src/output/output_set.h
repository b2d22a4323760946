// The files that a run writes, which change as one: all of them are put in place, or none.
// It owns everything that makes that hold against failures, Ctrl-C, kills and other runs: the
// folders' locks, the deferral of signals and the journal.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cut_record.h"
#include "error.h"
#include "files.h"
#include "folder_lock.h"
#include "journal.h"
#include "request.h"
#include "tell.h"

namespace tazmel {

// Where one output of the set goes.
struct OutputTarget {
  const Folder* folder = nullptr;  // outlives the set
  std::string final;               // its name there
  std::string shown;               // what messages call it, if not the folder's path and name
  std::string keep;                // where the file it replaces is kept; empty: removed
  // In place: the file that was read, which alone may be replaced and kept, as it was read; in a
  // restore, the cut that may be displaced, as it was looked at.
  FileIdentity original;
  std::optional<FileState> read;
  // A picture replaces nothing but a regular file, and is written by a dry run too.
  bool picture = false;
  // No new file: the file at the name goes with the switch (a copy that an earlier run made of
  // files now absent, a backup put back): `original`, or where that is not given, the file there
  // when the set is created; another that takes the name later stays. Such a target has no
  // output.
  bool removal = false;
  // No new file either: `linked`, a file of the same folder, takes the final name as a second
  // link, with its identity, mode, owner and times (a backup put back). It must still be in
  // the state `linkedState` when it is linked. Such a target has an output that writes nothing.
  std::string linked;
  FileState linkedState;
  // Under an input's own name: the new file is recorded as a cut, which a restore may remove
  // again (in place), or the cut that it displaces (`original`) goes, and its record with it
  // (a backup put back).
  enum class RecordAs { kUnchanged, kCut, kRemovedCut };
  RecordAs recordAs = RecordAs::kUnchanged;
  // The folder's record of cuts, which the set writes as the other targets' `recordAs` say,
  // or removes once it records nothing.
  bool cutRecord = false;
};

// The target of the record of cuts in `folder`.
OutputTarget cutRecordTarget(const Folder& folder);

class OutputSet {
 public:
  // Takes the locks of the output folder `home`, and of a `source` folder that the run reads,
  // then finishes or undoes whatever an interrupted run left in them. Reads the request's
  // --sync, and its --dry-run: then it locks shared and checks as for a real run, but creates
  // no copy: the outputs keep nothing but the picture, and what would stop a real run is only
  // noted (see dryRunProblem). The request outlives the set.
  static Result<OutputSet> open(const Folder& home, const Request& request, Tell tell,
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

  // In a dry run, the first thing that would stop a real run on the output side.
  const std::optional<Error>& dryRunProblem() const { return problem_; }
  // What opening found that an earlier run had left in a folder, and did with it.
  struct Repair {
    bool finished = false;     // the replacement was made; else it was undone
    bool tidyingOnly = false;  // its files were all in place already: only tidying was left
    bool restore = false;      // the run was a restore
  };
  const std::optional<Repair>& repaired() const { return repaired_; }

 private:
  OutputSet(const Folder& home, const Request& request, Tell tell)
      : home_(&home), request_(&request), tell_(std::move(tell)) {}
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
  std::vector<const Folder*> entryFolders() const;
  Status flushFolders() const;

  const Folder* home_;
  const Request* request_;
  Tell tell_;
  std::vector<FolderLock> locks_;
  std::vector<OutputTarget> targets_;
  std::vector<FileIdentity> inputs_;
  std::vector<OutputFile> outputs_;
  std::vector<bool> named_;  // no unnamed files there: the output has its temporary name already
  CutRecord cutsKept_;       // the entries of the record of cuts that this set leaves alone
  bool done_ = false;        // committed, or nothing left to clean up
  bool journalWritten_ = false;
  std::optional<Repair> repaired_;
  Journal journal_;  // one entry per output
  std::optional<Error> problem_;
};

}  // namespace tazmel
