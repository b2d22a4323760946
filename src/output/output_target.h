// What one output of a set is, each kind with what it alone needs: the set's rules for a kind
// are found at its name.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "files.h"

namespace tazmel {

// A new file under the name, in place of whatever file was there: a copy.
struct NewCopy {};

// A picture of the map: it replaces nothing but a regular file, and a dry run writes it too.
struct Picture {};

// In place: the cut under the input's own name, recorded as a cut, which a restore may remove
// again. The input, the file that was read (`original`, as `read`), alone may be replaced, and
// it is kept under `keep`.
struct InPlaceCut {
  std::string keep;
  FileIdentity original;
  FileState read;
};

// No new file: the file at the name goes with the switch (a copy that an earlier run made of
// files now absent, a backup put back): `original`, or where that is not known, the file there
// when the set is created; another that takes the name later stays. Such a target has no output.
struct Removal {
  FileIdentity original;
};

// No new file either: `backup`, a file of the same folder, takes the name as a second link, with
// its identity, mode, owner and times; it must still be in the state `backupState` when it is
// linked. The file it displaces, as it was looked at, is `displaced`; where that is a cut, not
// the backup itself, the cut's record goes with it. Such a target has an output that writes
// nothing.
struct PutBack {
  std::string backup;
  FileState backupState;
  std::optional<FileState> displaced;
  bool displacesCut = false;
};

// The folder's record of cuts, which the set writes as its other targets say; it replaces the
// record there, `original`, if there is one. Once it records nothing, the set makes it a Removal.
struct RecordOfCuts {
  FileIdentity original;
};

using OutputKind = std::variant<NewCopy, Picture, InPlaceCut, Removal, PutBack, RecordOfCuts>;

// Where one output of the set goes, and what it is.
struct OutputTarget {
  const Folder* folder = nullptr;  // outlives the set
  std::string final;               // its name there
  std::string shown;               // what messages call it, if not the folder's path and name
  OutputKind kind;
};

// The target of the record of cuts in `folder`.
OutputTarget cutRecordTarget(const Folder& folder);

}  // namespace tazmel
