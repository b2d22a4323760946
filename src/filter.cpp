/*
 * Carries one run from folder names to finished files. It opens the input and output folders, the
 * patch files and their copies, then lets the map pass and the sta pass fill the copies and the
 * report. The inputs are checked for changes once both passes have read them, and only then are
 * the copies committed, followed by the picture if one was asked for. Each step returns its error
 * at once, so a failure before the commit leaves the final names alone.
 */
#include "filter.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "buffered_io.h"
#include "files.h"
#include "output_set.h"
#include "patch_files.h"
#include "picture.h"
#include "text.h"

namespace tazmel {

namespace {

// The picture must not take the place of a file that the run reads or writes.
Status checkPictureApart(StandaloneOutput& picture, const Folder& inputs, const Folder& outputs,
                         const PatchFiles& in, const std::string& mapid) {
  // Built up front because both checks below return the same error.
  const Error clash =
      fileError("cannot draw the picture as " + quote(picture.file().name()) +
                ": the name belongs to the map's patch files, their copies or backups");
  // If nothing has the picture's name yet, the call fails and this check is skipped. A symbolic
  // link is looked at itself, not its target.
  struct stat existing {};
  if (fstatat(picture.folder().fd(), picture.entry().c_str(), &existing, AT_SYMLINK_NOFOLLOW) ==
      0) {
    // Device and inode together identify a file, so an input is recognised even under another name
    // or hard link in an unrelated folder.
    for (const InputFile* input : in.all()) {
      if (input->status().st_dev == existing.st_dev && input->status().st_ino == existing.st_ino) {
        return clash;
      }
    }
  }
  // Names can only collide in the input or output folder. Identities are compared instead of
  // paths, since two paths can lead to one folder.
  const auto identity = picture.folder().identity();
  if (identity != inputs.identity() && identity != outputs.identity()) return {};
  for (const std::string& name : patchFileNames(mapid)) {
    // A match at position 0 means that the entry starts with a patch file's name, so longer names
    // are refused along with the name itself.
    if (picture.entry().rfind(name, 0) == 0) return clash;  // the input, its copy, its backups
  }
  return {};
}

}  // namespace

Result<Report> filterPatches(const std::string& directory, const std::string& mapid,
                             const BlockSelection& mapblocks, const FilterOptions& options) {
  const Result<Folder> folder = Folder::open(directory);
  if (!folder.ok()) return folder.error();
  // Stays empty when the output goes to the input folder, and `target` then refers to that folder.
  std::optional<Folder> elsewhere;
  if (options.outputDirectory) {
    Result<Folder> opened = Folder::open(*options.outputDirectory);
    if (!opened.ok()) return opened.error();
    // The input folder by another path is the same as no option.
    if (opened.value().identity() != folder.value().identity()) {
      elsewhere.emplace(std::move(opened.value()));
    }
  }
  const Folder& target = elsewhere ? *elsewhere : folder.value();
  OutputSetOptions setOptions;
  setOptions.sync = options.sync;
  setOptions.dryRun = options.dryRun;
  setOptions.tell = options.tell;
  Result<OutputSet> set = OutputSet::open(target, setOptions, &folder.value());
  if (!set.ok()) return set.error();
  Result<PatchFiles> in = openPatchFiles(folder.value(), mapid);
  if (!in.ok()) return in.error();

  Report report;
  if (options.inPlace) {
    // The suffix has to be settled before the replacements are created, as they are given it, and
    // the report passes it on to the caller.
    const Result<std::string> suffix = freeBackupSuffix(folder.value(), patchFileNames(mapid));
    if (!suffix.ok()) return suffix.error();
    report.backupSuffix = suffix.value();
  }
  Result<PatchCopies> out =
      options.inPlace ? createReplacements(set.value(), folder.value(), mapid, report.backupSuffix)
                      : createCopies(set.value(), mapid);
  if (!out.ok()) return out.error();
  std::optional<StandaloneOutput> picture;
  if (options.picture) {
    Result<StandaloneOutput> created = StandaloneOutput::create(*options.picture);
    if (!created.ok()) return created.error();
    picture.emplace(std::move(created.value()));
    const Status apart = checkPictureApart(*picture, folder.value(), target, in.value(), mapid);
    if (!apart.ok()) return apart.error();
    // One zeroed counter per block of the map, needed only when writePicture() will read them.
    report.entriesPerBlock.assign(blockCount(mapblocks.map()), 0);
  }

  Workspace io;
  Status status = filterMapPatches(in.value(), out.value(), mapblocks, io, report);
  if (status.ok()) status = filterStaPatches(in.value(), out.value(), mapblocks, io, report);
  const std::vector<const InputFile*> inputs = in.value().all();
  // Output i of the set must belong to input i, so the set has to be filled in the order that
  // all() lists the inputs. The loop ends at the first failure, which is then returned before
  // anything is committed.
  for (std::size_t i = 0; i < inputs.size() && status.ok(); ++i) {
    status = inputs[i]->checkUnchanged();
    // Once written: writing clears the set-id bits of a file that is not root's.
    if (status.ok() && options.inPlace && !set.value()[i].discards()) {
      status = keepAttributes(*inputs[i], set.value()[i]);
    }
  }
  if (!status.ok()) return status.error();

  // Drawn before the copies change, put in place after: a run that fails leaves no picture.
  if (picture) {
    status = writePicture(picture->file().fd(), picture->file().name(), mapblocks.map(),
                          report.entriesPerBlock, mapblocks, options.rectangles);
  }
  // The picture is committed only if the copies were, so it never shows a run whose copies failed
  // to go in.
  if (status.ok()) status = set.value().commit();
  if (status.ok() && picture) status = picture->commit(options.sync);
  if (!status.ok()) return status.error();
  return report;
}

}  // namespace tazmel
