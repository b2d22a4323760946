/*
 * Builds the list of outputs for the patch files present: new copies plus removals of stale ones,
 * or cuts that replace the inputs. The same order then serves to find the outputs again:
 * copiesAmong goes by position alone, so the targets for present files must come first and in the
 * order of in.names.
 */
#include "patch_targets.h"

#include <utility>

#include "text.h"

namespace tazmel {

std::vector<OutputTarget> copyTargets(const Folder& folder, const PatchFiles& in,
                                      CopyNames copyNames) {
  // Removals wait in a list of their own so that the present files take the indexes from 0 without
  // gaps. With the sta group alone, its copies are at 0 to 2 and the removals follow.
  std::vector<OutputTarget> targets, removals;
  const std::vector<std::string>& names = in.names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    OutputTarget target;
    target.folder = &folder;
    target.final = copyNames == CopyNames::kWithSuffix ? outputFileName(names[i]) : names[i];
    const bool present = in.has(groupOfFile(i));
    if (present) {
      target.kind = NewCopy{};
    } else {
      target.kind = Removal{};
    }
    (present ? targets : removals).push_back(std::move(target));
  }
  targets.insert(targets.end(), removals.begin(), removals.end());
  return targets;
}

namespace {

template <class Outputs>
PatchCopies copiesAmong(Outputs& outputs, const PatchFiles& in) {
  PatchCopies copies;
  // Counts the outputs of present groups only: the sta files start at 2 beside a map group, at 0
  // without one. The pointers hold while the elements of `outputs` stay where they are.
  std::size_t next = 0;
  if (in.has(PatchGroup::kMap)) {
    copies.mapList = &outputs[next++];
    copies.mapData = &outputs[next++];
  }
  if (in.has(PatchGroup::kSta)) {
    copies.staList = &outputs[next++];
    copies.staIndex = &outputs[next++];
    copies.staData = &outputs[next++];
  }
  return copies;
}

}  // namespace

PatchCopies patchCopies(OutputSet& set, const PatchFiles& in) {
  return copiesAmong(set, in);
}

PatchCopies patchCopies(std::vector<OutputFile>& outputs, const PatchFiles& in) {
  return copiesAmong(outputs, in);
}

Result<std::vector<OutputTarget>> replacementTargets(const Folder& folder, const PatchFiles& in,
                                                     const std::string& backupSuffix) {
  const std::vector<std::string>& names = in.names;
  const std::vector<const InputFile*> inputs = in.all();
  std::vector<OutputTarget> targets;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool present = in.has(groupOfFile(i));
    if (!present) continue;
    FileStatus status;
    if (folder.status(names[i], status) == 0 && status.kind == FileKind::kSymbolicLink) {
      return fileError("cannot replace " + quote(folder.displayName(names[i])) +
                       " in place: it is a symbolic link");
    }
    // in.all() skips absent files while i counts them, so the index is the number of targets
    // pushed so far. With the map group absent, i = 2 reads inputs[0].
    const FileStatus& read = inputs[targets.size()]->status();
    // Each cut would replace the other's bytes, and backing up one changes the other.
    for (const OutputTarget& earlier : targets) {
      if (std::get<InPlaceCut>(earlier.kind).original != read.identity) continue;
      return fileError("cannot replace " + quote(folder.displayName(names[i])) +
                       " in place: it and " + quote(folder.displayName(earlier.final)) +
                       " are two names of one file; make one of them a file of its own first");
    }
    OutputTarget target;
    target.folder = &folder;
    target.final = names[i];
    target.kind = InPlaceCut{names[i] + backupSuffix, read.identity, stateOf(read)};
    targets.push_back(std::move(target));
  }
  return targets;
}

}  // namespace tazmel
