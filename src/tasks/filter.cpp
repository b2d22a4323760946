#include "filter.h"

#include <algorithm>
#include <cerrno>

#include "buffered_io.h"
#include "files.h"
#include "map_page.h"
#include "name_case.h"
#include "output_folder.h"
#include "output_set.h"
#include "patch_files.h"
#include "patch_targets.h"
#include "picture.h"
#include "process.h"
#include "rectangle_counts.h"
#include "text.h"

namespace tazmel {

namespace {

// Where the picture goes: a folder and a name in it.
struct PicturePlace {
  Folder folder;
  std::string entry;
};

Result<PicturePlace> openPicturePlace(const std::string& path) {
  auto [folderPath, entry] = splitPath(path);
  if (entry.empty()) return systemError("create", path, EISDIR);
  Result<Folder> folder = Folder::open(folderPath);
  if (!folder.ok()) return systemError("create", path, ENOENT);
  return PicturePlace{std::move(folder.value()), std::move(entry)};
}

// The picture must not take the place of a file that the run reads or writes, nor of the
// tool's own names, which a later run would take for a journal or a leftover.
Status checkPictureApart(const std::string& path, const PicturePlace& picture, const Folder& inputs,
                         const Folder& outputs, const PatchFiles& in, const std::string& mapid) {
  if (picture.entry.rfind(kTemporaryPrefix, 0) == 0) {
    return fileError("cannot draw the picture as " + quote(path) + ": names that begin with " +
                     quote(kTemporaryPrefix) + " are tazmel's own");
  }
  const Error clash =
      fileError("cannot draw the picture as " + quote(path) +
                ": the name belongs to the map's patch files, their copies or backups");
  if (in.at(picture.folder, picture.entry) != nullptr) return clash;
  const FileIdentity identity = picture.folder.identity();
  if (identity != inputs.identity() && identity != outputs.identity()) return {};
  // The input, its copy, its backups, however a system that ignores case would spell them.
  const std::string entry = asciiLowerCase(picture.entry);
  for (const std::string& name : patchFileNames(mapid)) {
    if (entry.rfind(name, 0) == 0) return clash;
  }
  return {};
}

// The entries of a block list that the counts per block left out.
std::int64_t entriesOffMap(const FileCounts& list, const std::vector<std::uint32_t>& perBlock) {
  std::int64_t onMap = 0;
  for (const std::uint32_t count : perBlock) onMap += count;
  return list.entriesIn - onMap;
}

// A copy must not take the name of a file that the run reads: should an input be a symbolic
// link to a file at a copy's name, replacing that file would lose the input's data.
Status checkCopiesApart(const std::vector<OutputTarget>& targets, const PatchFiles& in) {
  for (const OutputTarget& target : targets) {
    if (std::holds_alternative<Removal>(target.kind)) continue;
    if (const InputFile* input = in.at(*target.folder, target.final)) {
      return fileError("cannot replace " + quote(target.folder->displayName(target.final)) +
                       ": it is the input " + quote(input->name()) + " itself");
    }
  }
  return {};
}

}  // namespace

Result<Report> filterPatches(const Request& request, const Tell& tell, const Announce& announce) {
  const std::string& mapid = request.mapid;
  const BlockSelection touched = selectBlocks(request.MapID, request.rectangles);
  const BlockSelection mapblocks = request.keepOnly ? touched.complement() : touched;
  const Result<Folder> folder = Folder::open(request.directory);
  if (!folder.ok()) return folder.error();
  // Before the set, so that a folder the run made outlives the set's files when it fails.
  std::optional<OutputFolder> output;
  if (request.outputDirectory) {
    Result<OutputFolder> opened = OutputFolder::open(*request.outputDirectory, request.dryRun);
    if (!opened.ok()) return opened.error();
    output.emplace(std::move(opened.value()));
  }
  // The input folder by another path is the same as no option.
  const Folder* elsewhere =
      output && output->folder() && output->folder()->identity() != folder.value().identity()
          ? output->folder()
          : nullptr;
  // A dry run that would make the folder has none to look at: every name in a new folder is
  // free, and the copies, written nowhere, stay outside the set.
  const bool unmade = output && output->folder() == nullptr;
  std::vector<OutputFile> unmadeCopies;
  const Folder& target = elsewhere ? *elsewhere : folder.value();
  Result<OutputSet> set = OutputSet::open(target, SetOptions{request.dryRun, request.sync, false},
                                          tell, &folder.value());
  if (!set.ok()) return set.error();
  // A dry run reads the inputs as an interrupted run left them, which a real run settles first:
  // what is wrong with them then is that run's doing, and is told as such.
  const auto asRead = [&set](const Error& error) {
    return set.value().unsettled() ? *set.value().unsettled() : error;
  };
  Result<PatchFiles> in = openPatchFiles(folder.value(), mapid);
  if (!in.ok()) return asRead(in.error());

  Report report;
  report.keepOnly = request.keepOnly;
  if (output && output->made()) report.madeFolder = *request.outputDirectory;
  report.absent = in.value().absent();
  if (report.absent) report.notes.push_back(absentGroupNote(*report.absent, folder.value(), mapid));
  std::vector<OutputTarget> targets;
  if (request.inPlace) {
    const Result<std::string> suffix = freeBackupSuffix(folder.value(), in.value().names);
    if (!suffix.ok()) return suffix.error();
    report.backupSuffix = suffix.value();
    Result<std::vector<OutputTarget>> replacements =
        replacementTargets(folder.value(), in.value(), report.backupSuffix);
    if (!replacements.ok()) return replacements.error();
    targets = std::move(replacements.value());
    targets.push_back(cutRecordTarget(folder.value()));
  } else {
    targets = copyTargets(target, in.value(),
                          elsewhere || unmade ? CopyNames::kAsInputs : CopyNames::kWithSuffix);
    if (unmade) {
      for (const OutputTarget& copy : targets) {
        if (std::holds_alternative<NewCopy>(copy.kind)) {
          unmadeCopies.emplace_back(output->displayName(copy.final), FileHandle());
        }
      }
      targets.clear();
    } else if (const Status apart = checkCopiesApart(targets, in.value()); !apart.ok()) {
      return apart.error();
    }
  }
  // The picture is one more file of the set, in whichever folder its name points to.
  std::optional<PicturePlace> picture;
  const std::size_t pictureIndex = targets.size();
  if (request.picture) {
    Result<PicturePlace> place = openPicturePlace(*request.picture);
    if (!place.ok()) return place.error();
    picture.emplace(std::move(place.value()));
    const Status apart =
        checkPictureApart(*request.picture, *picture, folder.value(), target, in.value(), mapid);
    if (!apart.ok()) return apart.error();
    OutputTarget drawn;
    const FileIdentity identity = picture->folder.identity();
    drawn.folder = identity == target.identity()           ? &target
                   : identity == folder.value().identity() ? &folder.value()
                                                           : &picture->folder;
    drawn.final = picture->entry;
    drawn.shown = *request.picture;
    drawn.kind = Picture{};
    targets.push_back(std::move(drawn));
  }
  if (request.picture || request.printsSummary()) {
    report.entriesPerBlock.prepare(mapblocks.map());
  }
  const Status created = set.value().create(targets);
  if (!created.ok()) return created.error();
  std::vector<FileIdentity> inputIdentities;
  for (const InputFile* input : in.value().all()) {
    inputIdentities.push_back(input->status().identity);
  }
  set.value().keepInputs(std::move(inputIdentities));
  PatchCopies out =
      unmade ? patchCopies(unmadeCopies, in.value()) : patchCopies(set.value(), in.value());

  Workspace io;
  Status status;
  if (in.value().has(PatchGroup::kMap)) {
    status = filterMapPatches(in.value(), out, mapblocks, io, report);
  }
  if (status.ok() && in.value().has(PatchGroup::kSta)) {
    status = filterStaPatches(in.value(), out, mapblocks, io, report);
  }
  if (!status.ok()) return asRead(status.error());
  const std::vector<const InputFile*> inputs = in.value().all();
  for (std::size_t i = 0; i < inputs.size() && status.ok(); ++i) {
    status = inputs[i]->checkUnchanged();
    // Once written: writing clears the set-id bits of a file that is not root's.
    if (status.ok() && request.inPlace && !set.value()[i].discards()) {
      status = keepAttributes(*inputs[i], set.value()[i]);
    }
  }
  if (status.ok() && picture) {
    // The same member of the set either way: only the writer differs.
    OutputFile& drawn = set.value()[pictureIndex];
    if (isPageName(*request.picture)) {
      // Commands copied from the page work from any folder.
      const Result<std::string> directory = folder.value().absolutePath();
      if (!directory.ok()) return directory.error();
      MapPageData page{directory.value(), mapid, mapblocks.map(), report.entriesPerBlock,
                       request.rectangles};
      page.keepOnly = request.keepOnly;
      page.quoting = systemQuoting();
      page.mapEntriesOffMap = entriesOffMap(report.mapList, report.entriesPerBlock.map);
      page.staEntriesOffMap = entriesOffMap(report.staList, report.entriesPerBlock.sta);
      status = drawn.write(mapPage(page));
    } else {
      status = writePicture(drawn, mapblocks.map(), report.entriesPerBlock, mapblocks,
                            request.rectangles);
    }
  }
  if (status.ok() && request.printsSummary()) {
    const std::size_t shown = std::min(request.rectangles.size(), kRectanglesReported);
    report.rectangles =
        countRectangles(mapblocks.map(), report.entriesPerBlock,
                        {request.rectangles.begin(),
                         request.rectangles.begin() + static_cast<std::ptrdiff_t>(shown)});
    report.rectanglesGiven = static_cast<std::int64_t>(request.rectangles.size());
  }
  report.blocksSelected = touched.count();
  // Making the folder is the first thing that the real run would do.
  report.outputProblem =
      output && output->problem() ? output->problem() : set.value().dryRunProblem();
  if (status.ok() && announce) status = announce(report);
  const bool announced = status.ok() && announce && request.printsSummary();
  // A dry run with rectangles stops where the real run would, and so writes no picture either.
  if (status.ok() && request.dryRun && !request.rectangles.empty() && report.outputProblem) {
    return *report.outputProblem;
  }
  // Everything is read: the names may change now.
  in.value().close();
  if (status.ok()) status = set.value().commit();
  if (!status.ok() && announced && !request.dryRun && !set.value().leftChanges()) {
    // The summary, and in place the undo line, read as if the run were done.
    return Error{status.error().status,
                 status.error().message + "; nothing was changed" +
                     (request.inPlace ? ", so there is nothing to undo" : "")};
  }
  if (!status.ok()) return status.error();
  if (output) output->keep();
  return report;
}

}  // namespace tazmel
