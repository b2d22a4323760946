#include "restore.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "cut_record.h"
#include "files.h"
#include "name_case.h"
#include "patch_files.h"
#include "text.h"

namespace tazmel {
namespace {

// One file to put back: the backup's name and state, and what holds the live name now.
struct Restored {
  std::string name, backup;
  FileState backupState;
  std::optional<FileState> live;  // none when the name is free
};

// Why a file at an input's name may not be displaced by its backup.
enum class InTheWay { kNotRegular, kNotACut, kCannotBeMadeAgain };

// One file in the way: the message that has always named it alone.
Error oneInTheWay(const std::string& shown, InTheWay why) {
  switch (why) {
    case InTheWay::kNotRegular:
      return fileError("cannot restore " + quote(shown) +
                       ": it is not a regular file, so nothing was restored");
    case InTheWay::kNotACut:
      return fileError("cannot restore " + quote(shown) +
                       ": it is not the cut that an in-place run left there (it was changed "
                       "or put there since), so nothing was restored; move it elsewhere to "
                       "keep it, then run the restore again");
    case InTheWay::kCannotBeMadeAgain:
      break;
  }
  return fileError("cannot restore " + quote(shown) +
                   ": the file it was cut from is no longer in the folder as it was, so no run "
                   "could make it again; nothing was restored; move it elsewhere to keep it, "
                   "then run the restore again");
}

// Every file in the way, in one message, so that one look shows all that must be moved.
Error allInTheWay(const std::vector<std::pair<std::string, InTheWay>>& files) {
  if (files.size() == 1) return oneInTheWay(files.front().first, files.front().second);
  std::string groups;
  for (const InTheWay why :
       {InTheWay::kNotRegular, InTheWay::kNotACut, InTheWay::kCannotBeMadeAgain}) {
    std::vector<std::string> names;
    for (const auto& [shown, reason] : files) {
      if (reason == why) names.push_back(quote(shown));
    }
    if (names.empty()) continue;
    const bool one = names.size() == 1;
    if (!groups.empty()) groups += "; ";
    groups += listedInWords(names);
    switch (why) {
      case InTheWay::kNotRegular:
        groups += one ? " is not a regular file" : " are not regular files";
        break;
      case InTheWay::kNotACut:
        groups += one ? " is not the cut that an in-place run left there (it was changed or put "
                        "there since)"
                      : " are not the cuts that an in-place run left there (they were changed or "
                        "put there since)";
        break;
      case InTheWay::kCannotBeMadeAgain:
        groups += one ? " was cut from a file that is no longer in the folder as it was, so no "
                        "run could make it again"
                      : " were cut from files that are no longer in the folder as they were, so "
                        "no run could make them again";
        break;
    }
  }
  return fileError("cannot restore: " + std::to_string(files.size()) +
                   " files are in the way, so nothing was restored: " + groups +
                   "; move them elsewhere to keep them, then run the restore again");
}

// The backups of the set: those of each group whose backups or files are there. A group without
// all of its backups, or with one that is not a regular file, stops the restore.
// `chosen`: the set is the latest, as no suffix named one. A file at an input's name is given
// up only when it is the cut that an in-place run left there, as `cuts` recorded it, and one of
// those that a run could make again (`remakeable`): no run could make any other.
Result<std::vector<Restored>> backupSet(const Folder& folder, const std::string& mapid,
                                        const std::string& suffix, bool chosen,
                                        const CutRecord& cuts, const CutRecord& remakeable) {
  std::vector<std::string> names = storedSpellings(folder, patchFileNames(mapid));
  std::vector<std::string> backups;
  for (const std::string& name : names) backups.push_back(name + suffix);
  backups = storedSpellings(folder, std::move(backups));
  // A file gone since its backup was made comes back as its backup spells it.
  for (std::size_t i = 0; i < names.size(); ++i) {
    FileStatus status;
    if (backups[i] != names[i] + suffix && folder.status(names[i], status) == ENOENT) {
      names[i] = backups[i].substr(0, backups[i].size() - suffix.size());
    }
  }
  // Each backup of the set and each live name, looked at once.
  struct Found {
    std::optional<FileStatus> backup, live;
    int liveError = 0;  // why the live name could not be looked at, other than its absence
  };
  std::vector<Found> found(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    FileStatus status;
    if (const int error = folder.status(backups[i], status); error == 0) {
      found[i].backup = status;
    } else if (error != ENOENT) {
      return systemError("open", folder.displayName(backups[i]), error);
    }
    if (const int error = folder.status(names[i], status); error == 0) {
      found[i].live = status;
    } else if (error != ENOENT) {
      found[i].liveError = error;
    }
  }
  if (std::none_of(found.begin(), found.end(), [](const Found& f) { return f.backup; })) {
    return fileError("no backup set " + quote(suffix) + " of map " + mapid + " in " +
                     quote(folder.path()));
  }
  // A group belongs to the set when any of its backups or of its files is there: a folder of
  // one group backs up that group alone, but backups gone beside files that are there would
  // leave a set mixed from two runs.
  const auto inSet = [&](PatchGroup group) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (groupOfFile(i) == group && (found[i].backup || found[i].live)) return true;
    }
    return false;
  };
  const bool map = inSet(PatchGroup::kMap), sta = inSet(PatchGroup::kSta);
  std::vector<Restored> set;
  std::vector<std::pair<std::string, InTheWay>> inTheWay;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!(groupOfFile(i) == PatchGroup::kMap ? map : sta)) continue;
    const std::string& backup = backups[i];
    const std::string shown = folder.displayName(backup);
    if (!found[i].backup) {
      // The backup that is there says why this set was taken: a stray name may be all of it.
      std::string present;
      for (std::size_t j = 0; chosen && j < names.size() && present.empty(); ++j) {
        if (found[j].backup) {
          present = " (though " + quote(folder.displayName(backups[j])) + " is)";
        }
      }
      return fileError("cannot restore " + quote(folder.displayName(names[i])) + ": its backup " +
                       quote(shown) + " is missing" + present + ", so nothing was restored");
    }
    if (!found[i].backup->regular()) {
      return fileError("cannot restore " + quote(folder.displayName(names[i])) + ": " +
                       quote(shown) + " is not a regular file, so nothing was restored");
    }
    if (found[i].liveError != 0) {
      return systemError("open", folder.displayName(names[i]), found[i].liveError);
    }
    Restored file{names[i], backup, stateOf(*found[i].backup), {}};
    if (const std::optional<FileStatus>& live = found[i].live) {
      const std::string liveShown = folder.displayName(names[i]);
      // A link or anything else at the name is not a cut that the restore may throw away.
      if (!live->regular()) {
        inTheWay.emplace_back(liveShown, InTheWay::kNotRegular);
        continue;
      }
      // The backup itself under the name loses nothing when its backup name goes.
      if (live->identity != found[i].backup->identity) {
        const Result<const RecordedCut*> cut = recordedCut(folder, cuts, names[i], *live);
        if (!cut.ok()) return cut.error();
        if (cut.value() == nullptr) {
          inTheWay.emplace_back(liveShown, InTheWay::kNotACut);
          continue;
        }
        if (recordedEntry(remakeable, names[i], *live) == nullptr) {
          inTheWay.emplace_back(liveShown, InTheWay::kCannotBeMadeAgain);
          continue;
        }
      }
      file.live = stateOf(*live);
    }
    set.push_back(std::move(file));
  }
  if (!inTheWay.empty()) return allInTheWay(inTheWay);
  return set;
}

// The backups under the inputs' names, then the backup names gone: the cuts that were live go
// with the switch, as a new cut makes them again, and so does their record.
std::vector<OutputTarget> restoreTargets(const Folder& folder, const std::vector<Restored>& set) {
  std::vector<OutputTarget> targets, removals;
  for (const Restored& file : set) {
    PutBack back{file.backup, file.backupState, file.live, false};
    // A backup that is the live file already displaces no cut.
    back.displacesCut = file.live && file.live->identity != file.backupState.identity;
    targets.push_back(OutputTarget{&folder, file.name, {}, back});
    removals.push_back(OutputTarget{&folder, file.backup, {}, Removal{file.backupState.identity}});
  }
  targets.insert(targets.end(), removals.begin(), removals.end());
  targets.push_back(cutRecordTarget(folder));
  return targets;
}

}  // namespace

Result<RestoreReport> restoreBackups(const Request& request, const Tell& tell,
                                     const AnnounceRestore& announce) {
  const Result<Folder> folder = Folder::open(request.directory);
  if (!folder.ok()) return folder.error();
  // The lock first, and whatever a killed run left settled, so that the set found is whole.
  Result<OutputSet> output =
      OutputSet::open(folder.value(), SetOptions{request.dryRun, request.sync, true}, tell);
  if (!output.ok()) return output.error();
  OutputSet& set = output.value();

  // Which set the real run would find depends on how it settles what a killed run left, which
  // a dry run leaves alone: it has nothing to say but that.
  if (request.dryRun && set.dryRunProblem()) return *set.dryRunProblem();

  // A restore that an interrupted run had begun, now finished, put back the set it was asked
  // for: the latest set now is the one before, which the user did not ask for.
  const std::optional<OutputSet::Repair>& repaired = set.repaired();
  if (!request.restoreSuffix && repaired && repaired->finished && repaired->restore) {
    if (tell) tell("note: nothing more is needed: the restore is done");
    return RestoreReport{};
  }
  // An interrupted run of another kind, finished, made a new latest set.
  if (!request.restoreSuffix && repaired && repaired->finished && !repaired->tidyingOnly) {
    return fileError("nothing was restored: what an interrupted run left in " +
                     quote(folder.value().path()) +
                     " was settled first and may have changed which backup set is the latest; "
                     "run --restore again to restore the latest set now");
  }

  RestoreReport report;
  if (request.restoreSuffix) {
    report.suffix = *request.restoreSuffix;
  } else {
    const Result<std::optional<FoundBackup>> latest =
        highestBackup(folder.value(), patchFileNames(request.mapid));
    if (!latest.ok()) return latest.error();
    if (!latest.value()) {
      return fileError("no backup set of map " + request.mapid + " in " +
                       quote(folder.value().path()) + " to restore");
    }
    report.suffix = backupSuffixOf(latest.value()->number);
  }
  const Result<std::optional<FoundCutRecord>> found = readCutRecord(folder.value());
  if (!found.ok()) return found.error();
  const CutRecord cuts = found.value() ? found.value()->cuts : CutRecord();
  const Result<CutRecord> remakeable = cutsThatCanBeMadeAgain(folder.value(), cuts);
  if (!remakeable.ok()) return remakeable.error();
  const Result<std::vector<Restored>> backups =
      backupSet(folder.value(), request.mapid, report.suffix, !request.restoreSuffix, cuts,
                remakeable.value());
  if (!backups.ok()) return backups.error();
  for (const Restored& file : backups.value()) {
    report.inputs.push_back(folder.value().displayName(file.name));
  }

  const Status created = set.create(restoreTargets(folder.value(), backups.value()));
  if (!created.ok()) return created.error();
  if (request.dryRun) report.outputProblem = set.dryRunProblem();
  if (announce) {
    const Status announced = announce(report);
    if (!announced.ok()) return announced.error();
  }
  if (request.dryRun) return report;
  const Status committed = set.commit();
  if (!committed.ok()) return committed.error();
  return report;
}

std::string formatRestoreReport(const RestoreReport& report, bool dryRun) {
  std::string text;
  for (const std::string& input : report.inputs) {
    text += std::string(dryRun ? "would restore " : "restored ") + quote(input) + " from " +
            quote(input + report.suffix) + "\n";
  }
  return text;
}

}  // namespace tazmel
